// Desktop window kit over FLTK: the main window is a titled window holding a
// read-only scrolling text console in a fixed-pitch font; message boxes,
// the open-file dialog and the modal dialogs are FLTK windows.
//
// The program has one thread.  The toolkit handles its pending events
// (repainting, scrolling, the window's close control) after every appended
// console line and while a dialog is shown; the searches never call it.
//
// Closing the main window ends the program: the kit runs its close action
// (the final dialog's button action, which writes the settings file and
// ends the run) at the next console line or dialog, outside the toolkit's
// event handling.  A push button's action also runs after its dialog has
// been taken down, so an action that ends the program leaves no window.
//
// Test hook: when the environment variable KORVEX06_CONSOLE_FILE names a
// file, the console's text is written to it (one line a record) each time a
// message box or a dialog appears and when the main window is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/window_kit.h"

class Fl_Double_Window;
class Fl_Text_Buffer;
class Fl_Text_Display;

namespace korvex {

class DesktopKit : public WindowKit {
public:
    DesktopKit();
    ~DesktopKit() override;
    DesktopKit(const DesktopKit&) = delete;
    DesktopKit& operator=(const DesktopKit&) = delete;

    // Whether an X display can be opened (FLTK 1.3 draws through X11, which
    // a Wayland desktop offers through XWayland).
    static bool display_available();

    // What closing the main window does.  Without an action the close is
    // ignored.
    void set_close_action(std::function<void()> action);

    int select_font(const std::string& face, int size) override;
    int create_main_window(const std::string& title, float x, float y, float w, float h,
                           int font) override;
    void write_scroll_line(int window, std::string_view text) override;
    bool get_open_file_name(std::string& result, const std::string& title,
                            const std::string& initial_dir, const std::string& filter_desc,
                            const std::string& filter_pattern) override;
    void message_box(std::string_view text) override;
    int dialog_box(Dialog& dialog) override;
    void destroy_window(int window) override;

    // The console's text, one window line a record.
    std::string console_text() const;

private:
    void handle_events();
    void check_close();
    void dump_console() const;

    std::unique_ptr<Fl_Double_Window> main_;
    Fl_Text_Buffer* buffer_ = nullptr;   // owned here; the display only shows it
    Fl_Text_Display* display_ = nullptr; // child of main_
    int font_ = 0;
    int font_size_ = 12;
    int n_lines_ = 0;
    bool close_requested_ = false;
    std::function<void()> close_action_;
};

// Pattern of the FLTK file chooser for a filter such as "*.KVX;*.KVX04;*.in",
// every letter matched without regard to case:
// "{*.[Kk][Vv][Xx],*.[Kk][Vv][Xx]04,*.[Ii][Nn]}".
std::string chooser_pattern(const std::string& filter_pattern);

} // namespace korvex
