// The desktop kit on a real X display (run under scripts/with_xvfb.sh):
// the program's window, its console, its message boxes and dialogs, driven
// with xdotool as a user would, and compared with the console kit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "exports/exports.h"
#include "test_support.h"
#include "ui/console_kit.h"
#include "ui/desktop_kit.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Output of a shell command (standard error passes through).
std::string sh(const std::string& command, int* status = nullptr)
{
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// One value (X, Y, WIDTH, HEIGHT) of a window's geometry on the screen.
int window_geometry(const std::string& id, const std::string& key)
{
    std::smatch m;
    std::string geometry = sh("xdotool getwindowgeometry --shell " + id);
    if (!std::regex_search(geometry, m, std::regex(key + "=([0-9]+)"))) return 0;
    return std::stoi(m[1].str());
}

void press_return(const std::string& id)
{
    sh("xdotool windowfocus --sync " + id + " && xdotool key --clearmodifiers Return");
}

// The program started with `args` in `dir`, standard input from /dev/null,
// its console dumped to dir/console.txt by the kit's test hook.
struct Program {
    pid_t pid = -1;
    Program(const fs::path& dir, std::vector<std::string> args)
    {
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(127);
            ::setenv("KORVEX06_CONSOLE_FILE", (dir / "console.txt").c_str(), 1);
            if (!std::freopen("/dev/null", "r", stdin)) _exit(127);
            if (!std::freopen((dir / ".stdout").c_str(), "w", stdout)) _exit(127);
            std::string prog = KORVEX_BINARY;
            std::vector<char*> argv{prog.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            _exit(127);
        }
    }
    int status = -1;
    bool running()
    {
        int st = 0;
        if (pid > 0 && ::waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return pid > 0;
    }
    // Exit status, or -1 when the program has not ended within a minute.
    int wait()
    {
        for (int i = 0; i < 600 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return running() ? -1 : status;
    }
    ~Program()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Waits (at most a minute, and only while the program runs) until `count`
// visible windows have exactly this title; returns their ids.
std::vector<std::string> wait_windows(const std::string& title, std::size_t count, Program& program)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        auto ids = words(sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
        if (ids.size() >= count) return ids;
        if (!program.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// Elapsed times differ from run to run; every other character must match.
std::vector<std::string> masked(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find("TIME") != std::string::npos)
            line = std::regex_replace(line, std::regex("[0-9]"), "#");
        out.push_back(line);
    }
    return out;
}

// The lanthanum hexaboride example without its triclinic search: a run of a
// fraction of a second.
fs::path quick_input(const fs::path& dir)
{
    auto lines = test::read_lines(test::source_path("examples/ex_lab6.kvx"));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i == 1) line = "20 2 1 1 1 1 1 0";
        text += line + "\n";
    }
    test::write_file(dir / "quick.kvx", text);
    return dir / "quick.kvx";
}

fs::path artefact(const std::string& name)
{
    fs::create_directories(KORVEX_ARTEFACT_DIR);
    return fs::path(KORVEX_ARTEFACT_DIR) / name;
}

TEST(DesktopRun, WindowConsoleAndFinalDialog)
{
    // The same run through the console kit first, in the same directory
    // (the console shows it); its settings file goes.
    auto dir = test::scratch_dir("desktop_run");
    quick_input(dir);
    std::string out, err;
    ASSERT_EQ(test::run_program(dir, {"--console", "quick.kvx"}, out, err), 0) << err;
    fs::remove(dir / "redazer04.ini");

    Program program(dir, {"--gui", "quick.kvx"});
    auto main_ids = wait_windows("KORVEX06", 1, program);
    ASSERT_EQ(main_ids.size(), 1u) << "no main window titled KORVEX06";
    auto final_ids = wait_windows("KORVEX program", 1, program);
    ASSERT_EQ(final_ids.size(), 1u) << "no final dialog";

    // The console at the final dialog holds the console kit's lines.
    EXPECT_EQ(masked(test::read_file(dir / "console.txt")), masked(out));

    // A picture of the main window, with the final dialog over it, that
    // shows something.
    const fs::path shot = artefact("desktop_main_window.png");
    fs::remove(shot);
    const std::string& id = main_ids[0];
    const std::string crop = std::to_string(window_geometry(id, "WIDTH")) + "x" +
                             std::to_string(window_geometry(id, "HEIGHT")) + "+" +
                             std::to_string(window_geometry(id, "X")) + "+" +
                             std::to_string(window_geometry(id, "Y"));
    int status = 0;
    sh("import -window root -crop " + crop + " +repage '" + shot.string() + "'", &status);
    ASSERT_EQ(status, 0);
    const auto colours = std::stoi("0" + sh("convert '" + shot.string() + "' -format %k info:"));
    EXPECT_GT(colours, 2) << "blank screenshot " << shot;

    EXPECT_FALSE(fs::exists(dir / "redazer04.ini"));
    press_return(final_ids[0]);
    EXPECT_EQ(program.wait(), 0);
    const std::string settings = test::read_file(dir / "redazer04.ini");
    EXPECT_NE(settings.find("x_pos = 0.15"), std::string::npos) << settings;
    EXPECT_NE(settings.find("height = 0.45"), std::string::npos) << settings;
}

TEST(DesktopRun, WithoutAFileTheOpenFileDialogAsksForOne)
{
    auto dir = test::scratch_dir("desktop_open");
    quick_input(dir);
    // Started as a launcher starts it: no file, no terminal, no option.
    Program program(dir, {});
    auto chooser = wait_windows("Select input KVX file:", 1, program);
    ASSERT_EQ(chooser.size(), 1u) << "no open-file dialog";
    // The dialog opens in the current directory with its name field
    // selected: the name alone picks the file.
    sh("xdotool windowfocus --sync " + chooser[0] +
       " && xdotool type --delay 30 quick.kvx && xdotool key Return");
    auto final_ids = wait_windows("KORVEX program", 1, program);
    ASSERT_EQ(final_ids.size(), 1u) << "no final dialog";
    EXPECT_NE(test::read_file(dir / "console.txt").find(" . input file        : quick.kvx"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "quick.ord"));
    press_return(final_ids[0]);
    EXPECT_EQ(program.wait(), 0);
}

TEST(DesktopRun, ReadingErrorShowsItsBoxThenTheFinalDialog)
{
    auto dir = test::scratch_dir("desktop_error");
    // An options line of four values is a reading error at line 5.
    test::write_file(dir / "bad.kvx",
                     "title\n20 2 1 1 1 1 1 0\n5 5 5 50 95 90 125\n1.540598 0 0 0\n"
                     "0.015 10.0 0 1\n21.368\n");
    Program program(dir, {"--gui", "bad.kvx"});
    // The message box comes beside the main window, titled as the program.
    auto ids = wait_windows("KORVEX06", 2, program);
    ASSERT_EQ(ids.size(), 2u) << "no message box";
    const std::string box = window_geometry(ids[0], "WIDTH") < window_geometry(ids[1], "WIDTH") ? ids[0] : ids[1];
    EXPECT_TRUE(words(sh("xdotool search --onlyvisible --name '^KORVEX program$'")).empty())
        << "final dialog before the message box was closed";
    press_return(box);
    auto final_ids = wait_windows("KORVEX program", 1, program);
    ASSERT_EQ(final_ids.size(), 1u) << "no final dialog after the message box";
    press_return(final_ids[0]);
    EXPECT_EQ(program.wait(), 1); // a run that ended on an error
    EXPECT_TRUE(fs::exists(dir / "redazer04.ini"));
}

// Closes every window after a minute, so that a dialog nobody answers ends
// the test instead of hanging it.
void watchdog(void*)
{
    while (Fl_Window* w = Fl::first_window()) w->hide();
}

// Answers the diffractometer dialog with "my X-Ray diffractometer" and the
// U, V, W dialog with the given texts, through the keyboard.
void drive_dialogs(const std::string& u, const std::string& v, const std::string& w)
{
    const std::string script =
        "set -e\n"
        "d=$(timeout 60 xdotool search --sync --onlyvisible --name 'Select your diffractometer' | head -n1)\n"
        "xdotool windowfocus --sync $d\n"
        "xdotool key Down Down space Return\n"
        "e=$(timeout 60 xdotool search --sync --onlyvisible --name 'Enter U,V,W' | head -n1)\n"
        "xdotool windowfocus --sync $e\n"
        "xdotool key ctrl+a BackSpace && xdotool type '" + u + "'\n"
        "xdotool key Tab ctrl+a BackSpace && xdotool type -- '" + v + "'\n"
        "xdotool key Tab ctrl+a BackSpace && xdotool type '" + w + "'\n"
        "xdotool key Return\n";
    const std::string path = (test::scratch_dir("desktop_driver") / "drive.sh").string();
    test::write_file(path, script);
    std::system(("sh '" + path + "' >/dev/null 2>&1 &").c_str());
}

TEST(DesktopDialogs, DiffractometerGivesTheConsoleKitsUVW)
{
    ::unsetenv("VISTORAX");
    // Console kit: the third radio choice, OK, the three values, OK.
    test::TestRun console_run;
    std::FILE* in = std::tmpfile();
    std::FILE* sink = std::tmpfile();
    ASSERT_TRUE(in && sink);
    std::fputs("3\n1\n0.0123\n-0.0045\n0.0067\n1\n", in);
    std::rewind(in);
    ConsoleKit console(in, sink, sink, true);
    console_run->win.kit = &console;
    int console_kind = -9, console_choice = -9;
    dialog_box_diffractometer(*console_run, console_kind, console_choice);
    std::fclose(in);
    std::fclose(sink);

    test::TestRun desktop_run;
    DesktopKit desktop;
    desktop_run->win.kit = &desktop;
    desktop.create_main_window("KORVEX06", 0.15f, 0.05f, 0.70f, 0.45f, desktop.select_font("courier", 8));
    drive_dialogs("0.0123", "-0.0045", "0.0067");
    Fl::add_timeout(60.0, watchdog);
    int kind = -9, choice = -9;
    dialog_box_diffractometer(*desktop_run, kind, choice);
    Fl::remove_timeout(watchdog);

    // The X-ray diffractometer of the user, with the values typed.
    EXPECT_EQ(console_kind, 0);
    EXPECT_EQ(console_choice, 3);
    EXPECT_EQ(kind, console_kind);
    EXPECT_EQ(choice, console_choice);
    EXPECT_EQ(desktop_run->pcr.user_u, 0.0123f);
    EXPECT_EQ(desktop_run->pcr.user_v, -0.0045f);
    EXPECT_EQ(desktop_run->pcr.user_w, 0.0067f);
    EXPECT_EQ(desktop_run->pcr.user_u, console_run->pcr.user_u);
    EXPECT_EQ(desktop_run->pcr.user_v, console_run->pcr.user_v);
    EXPECT_EQ(desktop_run->pcr.user_w, console_run->pcr.user_w);
}

} // namespace
} // namespace korvex

namespace korvex {
namespace {

// The main window's close control, as a window manager delivers it: a
// WM_DELETE_WINDOW message.
void close_main_window(void* window)
{
    auto* w = static_cast<Fl_Window*>(window);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = fl_xid(w);
    ev.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(fl_display, fl_xid(w), False, NoEventMask, &ev);
    XSync(fl_display, False);
}

TEST(DesktopClose, ClosingTheMainWindowRunsTheCloseAction)
{
    DesktopKit kit;
    int closes = 0;
    kit.set_close_action([&closes] {
        ++closes;
        throw ProgramEnd{0};
    });
    kit.create_main_window("KORVEX06", 0.15f, 0.05f, 0.70f, 0.45f, kit.select_font("courier", 8));
    Fl_Window* main_window = Fl::first_window();
    ASSERT_NE(main_window, nullptr);

    // During the run: at the next console line.
    kit.write_scroll_line(1, "first line");
    close_main_window(main_window);
    EXPECT_EQ(closes, 0); // the message is handled with the next line
    EXPECT_THROW(kit.write_scroll_line(1, "second line"), ProgramEnd);
    EXPECT_EQ(closes, 1);

    // While a dialog waits: the dialog goes and the action runs.
    Dialog final_dialog;
    final_dialog.title = "KORVEX program";
    DialogItem button;
    button.kind = DialogItem::PushButton;
    button.text = "Kenavo !";
    button.button_id = id_ok;
    final_dialog.items.push_back(button);
    Fl::add_timeout(0.3, close_main_window, main_window);
    Fl::add_timeout(60.0, watchdog);
    EXPECT_THROW(kit.dialog_box(final_dialog), ProgramEnd);
    Fl::remove_timeout(watchdog);
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(Fl::first_window(), main_window); // the dialog's window is gone
    EXPECT_EQ(kit.console_text(), "first line\nsecond line\n");
}

} // namespace
} // namespace korvex
