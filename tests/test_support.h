// Shared helpers of the tests: a window kit that records what it is asked,
// scratch directories, and running the program as a user would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "ui/window_kit.h"

namespace korvex::test {

// Records window lines, message boxes and dialogs.  Dialogs answer as the
// console kit does without a terminal, unless `answers` holds a button id
// to return for the next dialog (its action runs if that button has one).
class RecordingKit : public WindowKit {
public:
    std::vector<std::string> lines;
    std::vector<std::string> boxes;
    std::vector<Dialog> dialogs;
    std::vector<int> answers;

    int select_font(const std::string&, int) override { return 1; }
    int create_main_window(const std::string&, float, float, float, float, int) override
    {
        return 1;
    }
    void write_scroll_line(int, std::string_view text) override { lines.emplace_back(text); }
    bool get_open_file_name(std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&) override
    {
        return false;
    }
    void message_box(std::string_view text) override { boxes.emplace_back(text); }
    int dialog_box(Dialog& dialog) override;
    void destroy_window(int) override {}
};

// A run wired to a recording kit.
struct TestRun {
    RecordingKit kit;
    std::unique_ptr<Run> run;
    TestRun();
    Run& operator*() { return *run; }
    Run* operator->() { return run.get(); }
};

// A fresh empty directory under the system's temporary directory.
std::filesystem::path scratch_dir(const std::string& name);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);
std::vector<std::string> read_lines(const std::filesystem::path& path); // CR LF stripped

// Path of a file in the project (examples/...).
std::filesystem::path source_path(const std::string& relative);

// Runs the built program with `args` in `dir`, standard input from
// /dev/null; returns the exit status and fills stdout/stderr.
int run_program(const std::filesystem::path& dir, const std::vector<std::string>& args,
                std::string& out, std::string& err);

// The program started as run_program starts it, without waiting for it:
// its standard output and error go to `dir`/.stdout and `dir`/.stderr.
struct Started {
    std::filesystem::path dir;
    int pid = -1;
};
Started start_program(const std::filesystem::path& dir, const std::vector<std::string>& args);
// Waits at most `timeout_s` seconds (no limit when it is 0 or less) for the
// program to end; a program still running then is killed (SIGKILL) and -1
// returned.  Otherwise the exit
// status as a shell reports it (128 + signal number after a signal), with
// stdout/stderr filled.
int finish_program(Started& child, std::string& out, std::string& err, double timeout_s);

} // namespace korvex::test
