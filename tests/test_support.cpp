/*
 * Gives the tests a scripted user interface, scratch files and a way to run the built program. A
 * TestRun ties a fresh run to its own RecordingKit, which logs the dialogs and answers them from a
 * queue or by fixed rules. The file helpers work on raw bytes, and read_lines alone drops line-end
 * characters. A program started with start_program must be passed to finish_program, which waits
 * for it, collects the output from two hidden files in its directory and deletes them; run_program
 * does both steps.
 */
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>

namespace korvex::test {

int RecordingKit::dialog_box(Dialog& dialog)
{
    dialogs.push_back(dialog);
    // These pointers lead into dialog.items, so a button's action must not add or remove items
    // while they are in use.
    std::vector<DialogItem*> buttons;
    for (auto& item : dialog.items)
        if (item.kind == DialogItem::PushButton) buttons.push_back(&item);
    if (!answers.empty()) {
        // A queued answer is used up and returned even if no button has that id; an action runs
        // only where one matches.
        int id = answers.front();
        answers.erase(answers.begin());
        for (auto* b : buttons)
            if (b->button_id == id && b->action) b->action();
        return id;
    }
    // With no answer queued, a sole button that has an action is pressed, since there is nothing
    // to choose.
    if (buttons.size() == 1 && buttons[0]->action) {
        buttons[0]->action();
        return buttons[0]->button_id;
    }
    // Otherwise the dialog is declined: the first cancel or no button gives its id, but its action
    // does not run.
    for (auto* b : buttons)
        if (b->button_id == id_cancel || b->button_id == id_no) return b->button_id;
    return 0;
}

// The run keeps a pointer to this object's kit, so it must not use it after the TestRun is gone.
TestRun::TestRun() : run(make_run()) { run->win.kit = &kit; }

std::filesystem::path scratch_dir(const std::string& name)
{
    auto base = std::filesystem::temp_directory_path() /
                ("korvex_test_" + std::to_string(::getpid()) + "_" + name);
    // The process id keeps parallel test processes apart; a second call with the same name in one
    // process deletes what the first one left.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    return base;
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> read_lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        // Lines ending in CR LF and in LF compare alike, so "a\r\nb\r\n" gives a and b, with no
        // empty line at the end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::filesystem::path source_path(const std::string& relative)
{
    return std::filesystem::path(KORVEX_SOURCE_DIR) / relative;
}

[[maybe_unused]] static std::string slurp(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

Started start_program(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    auto out_path = dir / ".stdout";
    auto err_path = dir / ".stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        // A program that reads its input meets end of file at once instead of waiting for the
        // terminal.
        std::FILE* in = std::freopen("/dev/null", "r", stdin);
        std::FILE* o = std::freopen(out_path.c_str(), "w", stdout);
        std::FILE* e = std::freopen(err_path.c_str(), "w", stderr);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process; exit would run them twice.
        if (!in || !o || !e) _exit(127);
        std::vector<char*> argv;
        std::string prog = KORVEX_BINARY;
        argv.push_back(prog.data());
        // execv wants writable char pointers, so the constant arguments are copied first.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(prog.c_str(), argv.data());
        // Reached only when execv fails; 127 is the shell's code for a command that cannot be run.
        _exit(127);
    }
    return Started{dir, pid};
}

int finish_program(Started& child, std::string& out, std::string& err, double timeout_s)
{
    int status = 0;
    bool ended = true;
    if (timeout_s <= 0) {
        ::waitpid(child.pid, &status, 0);
    } else {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        // With WNOHANG waitpid returns 0 while the child runs, so this checks every 20 ms until
        // the child ends or time is up. A killed child is still waited for, or it would remain as
        // a zombie.
        while (::waitpid(child.pid, &status, WNOHANG) != child.pid) {
            if (std::chrono::steady_clock::now() >= end) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                ended = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    child.pid = -1;
    out = read_file(child.dir / ".stdout");
    err = read_file(child.dir / ".stderr");
    std::filesystem::remove(child.dir / ".stdout");
    std::filesystem::remove(child.dir / ".stderr");
    if (!ended) return -1;
    // A timeout has already returned -1; death by a signal gives 128 plus its number, as in a
    // shell, so signal 11 yields 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_program(const std::filesystem::path& dir, const std::vector<std::string>& args,
                std::string& out, std::string& err)
{
    Started child = start_program(dir, args);
    // A timeout of 0 means waiting without limit.
    return finish_program(child, out, err, 0);
}

} // namespace korvex::test
