/*
 * Runs the program's user interface as plain text over three C streams, with no real windows or
 * fonts. Questions go to the output stream and replies come back a line at a time through
 * read_answer, which the file prompt and the dialogs share; message boxes go to the error stream.
 * The interactive flag, fixed at construction, decides whether file prompts and dialogs ask at all
 * or settle at once on a default result. Dialog replies are written straight into the caller's
 * Dialog, and the id of the chosen button is returned.
 */
#include "ui/console_kit.h"

#include <unistd.h>

#include <string>

namespace korvex {

// Only standard input is tested for a terminal, so redirecting the output alone still leaves the
// session interactive.
ConsoleKit::ConsoleKit() : ConsoleKit(stdin, stdout, stderr, isatty(STDIN_FILENO) != 0) {}

ConsoleKit::ConsoleKit(std::FILE* in, std::FILE* out, std::FILE* err, bool interactive)
    : in_(in), out_(out), err_(err), interactive_(interactive)
{
}

int ConsoleKit::select_font(const std::string&, int) { return 1; }

int ConsoleKit::create_main_window(const std::string&, float, float, float, float, int)
{
    return 1;
}

void ConsoleKit::write_scroll_line(int, std::string_view text)
{
    // Written by length because a string_view need not end in a zero byte.
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

// Returns false only when the input ends before a single character is read. A bare newline gives
// true with an empty answer, and a last line without a newline still counts. Carriage returns are
// dropped, so "ab\r\n" yields "ab".
bool ConsoleKit::read_answer(std::string& answer)
{
    answer.clear();
    std::fflush(out_);
    int ch;
    bool any = false;
    while ((ch = std::fgetc(in_)) != EOF) {
        any = true;
        if (ch == '\n') break;
        if (ch != '\r') answer.push_back(static_cast<char>(ch));
    }
    return any;
}

static std::string trim(const std::string& s)
{
    // For "  a b\t", b is 2 and e is 4, so three characters, "a b", are kept. Text of blanks alone
    // gives an empty string.
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// On false, result keeps its old value: it is assigned only after a non-blank answer.
bool ConsoleKit::get_open_file_name(std::string& result, const std::string& title,
                                    const std::string&, const std::string& filter_desc,
                                    const std::string& filter_pattern)
{
    if (!interactive_) return false;
    std::string filters;
    for (const auto& [desc, pattern] : file_filters(filter_desc, filter_pattern))
        filters += (filters.empty() ? "" : " | ") + desc + ": " + pattern;
    std::fprintf(out_, "%s (%s; empty answer cancels)\n> ", title.c_str(), filters.c_str());
    std::string answer;
    if (!read_answer(answer)) return false;
    answer = trim(answer);
    if (answer.empty()) return false;
    result = answer;
    return true;
}

void ConsoleKit::message_box(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
}

// The action runs before the id is read, so the button must outlive its own action.
static int pressed(DialogItem& button)
{
    if (button.action) button.action();
    return button.button_id;
}

int ConsoleKit::dialog_box(Dialog& dialog)
{
    // These pointers refer into dialog.items, so the list must not grow or shrink while they are
    // in use.
    std::vector<DialogItem*> buttons;
    for (auto& item : dialog.items)
        if (item.kind == DialogItem::PushButton) buttons.push_back(&item);

    // The final dialog: one button with an action and nothing to answer.
    bool only_button = buttons.size() == 1 && buttons[0]->action;
    for (auto& item : dialog.items)
        if (item.kind == DialogItem::RadioGroup || item.kind == DialogItem::EditField)
            only_button = false;

    if (!interactive_) {
        if (only_button) return pressed(*buttons[0]);
        // The first cancel or no button in item order supplies the result, and its action is not
        // run.
        for (auto* b : buttons)
            if (b->button_id == id_cancel || b->button_id == id_no) return b->button_id;
        return 0;
    }

    std::fprintf(out_, "\n==== %s ====\n", dialog.title.c_str());
    std::string answer;
    for (auto& item : dialog.items) {
        switch (item.kind) {
        case DialogItem::StaticText:
            std::fprintf(out_, "%s\n", item.text.c_str());
            break;
        case DialogItem::RadioGroup: {
            if (!item.text.empty()) std::fprintf(out_, "%s\n", item.text.c_str());
            for (std::size_t i = 0; i < item.choices.size(); ++i) {
                if (i < item.headings.size() && !item.headings[i].empty())
                    std::fprintf(out_, "%s\n", item.headings[i].c_str());
                std::fprintf(out_, "  %zu) %s%s\n", i + 1, item.choices[i].c_str(),
                             static_cast<int>(i) == item.selected ? "  [current]" : "");
            }
            for (;;) {
                std::fprintf(out_, "Choice [%d]: ", item.selected + 1);
                // End of input abandons the dialog with 0, but changes already made to earlier
                // items stay.
                if (!read_answer(answer)) return 0;
                answer = trim(answer);
                if (answer.empty()) break;
                try {
                    // stoi throws on text without a leading number or on overflow, which leads to
                    // the repeated prompt; it ignores trailing text, so "2x" selects choice 2,
                    // stored as index 1.
                    int n = std::stoi(answer);
                    if (n >= 1 && n <= static_cast<int>(item.choices.size())) {
                        item.selected = n - 1;
                        break;
                    }
                } catch (...) {
                }
                std::fprintf(out_, "Please answer a number from 1 to %zu.\n", item.choices.size());
            }
            break;
        }
        case DialogItem::EditField:
            // An empty answer keeps the text shown; a lone "-" empties the
            // field (an empty field takes the default of the dialog).
            std::fprintf(out_, "%s [%s] (- to empty): ", item.text.c_str(), item.value.c_str());
            if (!read_answer(answer)) return 0;
            answer = trim(answer);
            if (answer == "-")
                item.value.clear();
            else if (!answer.empty())
                item.value = answer;
            break;
        case DialogItem::PushButton:
            break;
        }
    }
    if (buttons.empty()) return 0;
    // The reply's content and read_answer's result are both ignored here, so end of input also
    // presses a lone button.
    if (buttons.size() == 1) {
        std::fprintf(out_, "[%s] (press Enter)", buttons[0]->text.c_str());
        read_answer(answer);
        std::fprintf(out_, "\n");
        return pressed(*buttons[0]);
    }
    for (;;) {
        for (std::size_t i = 0; i < buttons.size(); ++i)
            std::fprintf(out_, "  %zu) %s\n", i + 1, buttons[i]->text.c_str());
        std::fprintf(out_, "Button: ");
        if (!read_answer(answer)) return 0;
        answer = trim(answer);
        // Unlike a radio choice, an empty answer has no default here: stoi throws and the list is
        // shown again.
        try {
            int n = std::stoi(answer);
            if (n >= 1 && n <= static_cast<int>(buttons.size())) return pressed(*buttons[n - 1]);
        } catch (...) {
        }
        std::fprintf(out_, "Please answer a number from 1 to %zu.\n", buttons.size());
    }
}

void ConsoleKit::destroy_window(int) {}

} // namespace korvex
