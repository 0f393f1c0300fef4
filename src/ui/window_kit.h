// The window kit: the operations the program asks of its user interface.
//
// The console kit (console_kit.h) is the kit of the program: window lines go
// to standard output, message boxes to standard error, dialogs are text
// prompts on a terminal.  Tests use a kit that records what it is asked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex {

// Identifiers of the button that closed a dialog.
inline constexpr int id_ok = 1;
inline constexpr int id_cancel = 2;
inline constexpr int id_yes = 6;
inline constexpr int id_no = 7;

struct DialogItem {
    enum Kind { StaticText, PushButton, RadioGroup, EditField } kind = StaticText;
    std::string text;                  // static text, button label, field label
    int button_id = 0;                 // push buttons: identifier returned when pressed
    std::function<void()> action;      // push buttons: action routine (may be empty)
    std::vector<std::string> choices;  // radio groups
    std::vector<std::string> headings; // radio groups: static text above choice i (empty: none)
    int selected = 0;                  // radio groups: index chosen (0-based), in and out
    std::string value;                 // edit fields: initial text, in and out
};

struct Dialog {
    std::string title;
    std::vector<DialogItem> items;
};

class WindowKit {
public:
    virtual ~WindowKit() = default;

    virtual int select_font(const std::string& face, int size) = 0;
    // Returns the handle of the main window.
    virtual int create_main_window(const std::string& title, float x, float y, float w, float h,
                                   int font) = 0;
    // Appends one line (already without trailing blanks) to the console.
    virtual void write_scroll_line(int window, std::string_view text) = 0;
    // Asks for an input file; false when the user cancels.
    virtual bool get_open_file_name(std::string& result, const std::string& title,
                                    const std::string& initial_dir, const std::string& filter_desc,
                                    const std::string& filter_pattern) = 0;
    // Modal message box with an OK button.
    virtual void message_box(std::string_view text) = 0;
    // Runs a modal dialog; returns the identifier of the button that closed
    // it (0 when closed otherwise).  Radio and edit items hold the final
    // state afterwards.  A push button's action runs when it is pressed.
    virtual int dialog_box(Dialog& dialog) = 0;
    virtual void destroy_window(int window) = 0;
};

// The filters of an open-file dialog: `filter_desc` and `filter_pattern` may
// each hold several entries separated by tabs (description i goes with
// pattern i; the first is the filter shown at first).
inline std::vector<std::pair<std::string, std::string>> file_filters(const std::string& filter_desc,
                                                                     const std::string& filter_pattern)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t d = 0, p = 0;
    while (d <= filter_desc.size() && p <= filter_pattern.size()) {
        std::size_t de = filter_desc.find('\t', d), pe = filter_pattern.find('\t', p);
        if (de == std::string::npos) de = filter_desc.size();
        if (pe == std::string::npos) pe = filter_pattern.size();
        out.emplace_back(filter_desc.substr(d, de - d), filter_pattern.substr(p, pe - p));
        d = de + 1;
        p = pe + 1;
    }
    return out;
}

// Thrown by the final dialog's button to end the program: `main` catches it
// and returns `status` as the process exit status.
struct ProgramEnd {
    int status;
};

} // namespace korvex
