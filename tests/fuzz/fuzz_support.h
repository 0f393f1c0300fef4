// Shared pieces of the fuzz targets: a silent window kit, one run object
// reused and reset between inputs, and a scratch folder in memory.
//
// Every target is a few lines around one reader's real entry point.  The
// final dialog throws `ProgramEnd` (window_kit.h), so a reading error ends
// the call, not the process; the target catches it and goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pattern/pattern_readers.h"
#include "run/run_state.h"
#include "ui/window_kit.h"

namespace korvex::fuzz {

// Shows nothing.  A dialog answers `answer` without running any button
// action (0: closed without a button, so the final dialog writes no
// settings file); the open-file dialog is always cancelled.
class SilentKit : public WindowKit {
public:
    int answer = 0;

    int select_font(const std::string&, int) override { return 1; }
    int create_main_window(const std::string&, float, float, float, float, int) override
    {
        return 1;
    }
    void write_scroll_line(int, std::string_view) override {}
    bool get_open_file_name(std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&) override
    {
        return false;
    }
    void message_box(std::string_view) override {}
    int dialog_box(Dialog&) override { return answer; }
    void destroy_window(int) override {}
};

// The run of this process, wired to a silent kit, back at its start-up
// state.  The candidate lists and the triclinic state (1.6 MB, untouched by
// the readers) are cleared only when `with_search_state` is set.
Run& fresh_run(bool with_search_state = false);
SilentKit& silent_kit();

// The scratch folder of this process (in /dev/shm when there is one), with
// a trailing "/".  Created on first use, removed at exit.  The current
// folder stays as it is: libFuzzer reads its corpus from relative paths.
const std::string& scratch();

// Writes the fuzzer's bytes to `path`.
void put_file(const std::string& path, const std::uint8_t* data, std::size_t size);
void put_file(const std::string& path, const std::string& text);

// Closes the run's report and summary files (what `main` does at the end).
void close_run_files(Run& run);

// The fuzzer's bytes as a pattern file PATTERN.`extension` in the scratch
// folder, read by read_pattern as the program reads a pattern.
void read_pattern_file(const std::string& extension, const std::uint8_t* data, std::size_t size,
                       const PatternReadOptions& options);

} // namespace korvex::fuzz
