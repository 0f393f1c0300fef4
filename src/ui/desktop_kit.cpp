#include "ui/desktop_kit.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace korvex {

namespace {

constexpr int pad = 12;      // margin of a dialog
constexpr int row_h = 24;    // height of a text, radio or edit row
constexpr int gap = 6;       // space between rows of edit fields and before buttons
constexpr int button_h = 28;
constexpr int edit_w = 180;  // width of an edit field

// FLTK draws "@..." as a symbol in every label, and "&x" as a shortcut in
// button labels; the program's texts are shown as they stand.
std::string label_text(const std::string& text, bool button)
{
    std::string out;
    for (char c : text) {
        if (c == '@' || (button && c == '&')) out.push_back(c);
        out.push_back(c);
    }
    return out;
}

int text_width(const std::string& text)
{
    return static_cast<int>(fl_width(text.c_str())) + 4;
}

// Enter presses the confirming button of a dialog: OK, Yes, or the only one.
bool confirming(const DialogItem& button, bool alone)
{
    return alone || button.button_id == id_ok || button.button_id == id_yes;
}

// Width of a push button: its label, and the Enter symbol on a confirming one.
int button_width(const DialogItem& button, bool alone)
{
    return std::max(90, text_width(button.text) + 24 + (confirming(button, alone) ? 24 : 0));
}

// Width of the row of push buttons that begins at item `first`; `end` is
// set to the item after the row.
int button_row_width(const std::vector<DialogItem>& items, std::size_t first, std::size_t& end)
{
    end = first;
    while (end < items.size() && items[end].kind == DialogItem::PushButton) ++end;
    int row_w = 0;
    for (std::size_t k = first; k < end; ++k) row_w += button_width(items[k], end - first == 1) + gap;
    return row_w - gap;
}

// A window's close control (and the Escape key) ends the dialog loop
// without a button.
void close_cb(Fl_Widget*, void* closed) { *static_cast<bool*>(closed) = true; }

struct ButtonSlot {
    int* pressed;
    int index;
};

void button_cb(Fl_Widget*, void* data)
{
    auto* slot = static_cast<ButtonSlot*>(data);
    *slot->pressed = slot->index;
}

} // namespace

std::string chooser_pattern(const std::string& filter_pattern)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= filter_pattern.size()) {
        std::size_t end = filter_pattern.find(';', start);
        if (end == std::string::npos) end = filter_pattern.size();
        std::string part;
        for (char c : filter_pattern.substr(start, end - start)) {
            unsigned char u = static_cast<unsigned char>(c);
            if (std::isalpha(u)) {
                part += '[';
                part += static_cast<char>(std::toupper(u));
                part += static_cast<char>(std::tolower(u));
                part += ']';
            } else if (c != ' ') {
                part += c;
            }
        }
        if (!part.empty()) parts.push_back(part);
        start = end + 1;
    }
    if (parts.size() == 1) return parts[0];
    std::string out = "{";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    return out + "}";
}

DesktopKit::DesktopKit() = default;

DesktopKit::~DesktopKit()
{
    if (main_) dump_console();
    main_.reset(); // the display lets go of the buffer
    delete buffer_;
}

bool DesktopKit::display_available()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

void DesktopKit::set_close_action(std::function<void()> action)
{
    close_action_ = std::move(action);
}

// The console must be fixed-pitch whatever face is asked for; FLTK sizes
// fonts in pixels, and a point size of 8 on a 96 dpi screen is about 11
// pixels: half as much again keeps the console readable.
int DesktopKit::select_font(const std::string&, int size)
{
    font_ = FL_COURIER;
    font_size_ = std::max(10, size * 3 / 2);
    return 1;
}

namespace {

void main_close_cb(Fl_Widget*, void* data)
{
    // Escape reaches a window's callback too; only the close control ends
    // the program.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    *static_cast<bool*>(data) = true;
}

} // namespace

int DesktopKit::create_main_window(const std::string& title, float x, float y, float w, float h,
                                   int)
{
    fl_open_display();
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_work_area(sx, sy, sw, sh, 0);
    const int ww = std::max(320, static_cast<int>(w * static_cast<float>(sw)));
    const int wh = std::max(200, static_cast<int>(h * static_cast<float>(sh)));
    const int wx = sx + static_cast<int>(x * static_cast<float>(sw));
    const int wy = sy + static_cast<int>(y * static_cast<float>(sh));

    main_ = std::make_unique<Fl_Double_Window>(wx, wy, ww, wh);
    main_->copy_label(title.c_str());
    main_->xclass("korvex06"); // the launcher's StartupWMClass
    if (!buffer_) buffer_ = new Fl_Text_Buffer;
    display_ = new Fl_Text_Display(0, 0, ww, wh);
    display_->buffer(buffer_);
    display_->textfont(font_ ? font_ : FL_COURIER);
    display_->textsize(font_size_);
    display_->hide_cursor();
    main_->resizable(display_);
    main_->end();
    main_->callback(main_close_cb, &close_requested_);
    main_->show();
    Fl::check();
    return 1;
}

void DesktopKit::write_scroll_line(int, std::string_view text)
{
    if (!buffer_) return;
    std::string line;
    if (n_lines_ > 0) line = "\n";
    line.append(text);
    buffer_->append(line.c_str());
    ++n_lines_;
    if (display_) {
        display_->insert_position(buffer_->length());
        display_->show_insert_position();
    }
    handle_events();
}

void DesktopKit::handle_events()
{
    Fl::check();
    check_close();
}

void DesktopKit::check_close()
{
    if (!close_requested_) return;
    close_requested_ = false;
    if (close_action_) close_action_();
}

std::string DesktopKit::console_text() const
{
    if (!buffer_ || n_lines_ == 0) return {};
    char* text = buffer_->text();
    std::string out = text;
    std::free(text);
    return out + "\n";
}

void DesktopKit::dump_console() const
{
    const char* path = std::getenv("KORVEX06_CONSOLE_FILE");
    if (!path || !*path) return;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return;
    const std::string text = console_text();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

bool DesktopKit::get_open_file_name(std::string& result, const std::string& title,
                                    const std::string& initial_dir, const std::string& filter_desc,
                                    const std::string& filter_pattern)
{
    namespace fs = std::filesystem;
    check_close();
    std::error_code ec;
    std::string dir = initial_dir;
    std::string file;
    while (!dir.empty() && dir.back() == ' ') dir.pop_back();
    if (!dir.empty() && fs::is_regular_file(dir, ec)) {
        file = dir;
        dir = fs::path(dir).parent_path().string();
    }
    if (dir.empty() || !fs::is_directory(dir, ec)) dir = fs::current_path(ec).string();

    std::string filter;
    for (const auto& [desc, pattern] : file_filters(filter_desc, filter_pattern))
        filter += (filter.empty() ? "" : "\t") + desc + " (" + chooser_pattern(pattern) + ")";
    Fl_File_Chooser chooser(dir.c_str(), filter.c_str(), Fl_File_Chooser::SINGLE, title.c_str());
    chooser.preview(0);
    if (!file.empty()) chooser.value(file.c_str());
    chooser.show();
    while (chooser.shown()) Fl::wait();
    const char* picked = chooser.value();
    Fl::check();
    check_close();
    if (!picked || !*picked) return false;
    result = picked;
    return true;
}

void DesktopKit::message_box(std::string_view text)
{
    dump_console();
    check_close();
    fl_message_title(main_ ? main_->label() : "KORVEX06");
    fl_message("%s", std::string(text).c_str());
    Fl::check();
    check_close();
}

int DesktopKit::dialog_box(Dialog& dialog)
{
    dump_console();
    check_close();
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);

    // Widths: the widest text or radio label, the edit rows (label and
    // field), and the rows of push buttons.
    int label_w = 0; // labels of edit fields
    int content_w = 240;
    for (std::size_t i = 0; i < dialog.items.size(); ++i) {
        const DialogItem& item = dialog.items[i];
        switch (item.kind) {
        case DialogItem::StaticText: content_w = std::max(content_w, text_width(item.text)); break;
        case DialogItem::RadioGroup:
            content_w = std::max(content_w, text_width(item.text));
            for (const auto& c : item.choices) content_w = std::max(content_w, text_width(c) + 28);
            for (const auto& h : item.headings) content_w = std::max(content_w, text_width(h));
            break;
        case DialogItem::EditField: label_w = std::max(label_w, text_width(item.text)); break;
        case DialogItem::PushButton: {
            std::size_t end = i;
            content_w = std::max(content_w, button_row_width(dialog.items, i, end));
            i = end - 1;
            break;
        }
        }
    }
    content_w = std::max(content_w, label_w + gap + edit_w);

    auto win = std::make_unique<Fl_Double_Window>(content_w + 2 * pad, 100);
    win->copy_label(dialog.title.c_str());
    win->xclass("korvex06");
    int pressed = -1;
    bool closed = false;
    std::vector<ButtonSlot> slots(dialog.items.size());
    std::vector<std::vector<Fl_Round_Button*>> radios(dialog.items.size());
    std::vector<Fl_Input*> inputs(dialog.items.size(), nullptr);
    Fl_Widget* first_input = nullptr;

    int y = pad;
    for (std::size_t i = 0; i < dialog.items.size(); ++i) {
        DialogItem& item = dialog.items[i];
        switch (item.kind) {
        case DialogItem::StaticText: {
            auto* box = new Fl_Box(pad, y, content_w, row_h);
            box->copy_label(label_text(item.text, false).c_str());
            box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
            y += row_h;
            break;
        }
        case DialogItem::RadioGroup: {
            if (!item.text.empty()) {
                auto* box = new Fl_Box(pad, y, content_w, row_h);
                box->copy_label(label_text(item.text, false).c_str());
                box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
                y += row_h;
            }
            const int n = static_cast<int>(item.choices.size());
            // A heading stands above the choice it belongs to, inside the
            // group so that the choices stay one set of radio buttons.
            int n_headings = 0;
            for (const auto& h : item.headings) n_headings += h.empty() ? 0 : 1;
            auto* group = new Fl_Group(pad, y, content_w, row_h * (n + n_headings));
            for (int j = 0; j < n; ++j) {
                const auto ju = static_cast<std::size_t>(j);
                if (ju < item.headings.size() && !item.headings[ju].empty()) {
                    auto* heading = new Fl_Box(pad, y, content_w, row_h);
                    heading->copy_label(label_text(item.headings[ju], false).c_str());
                    heading->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
                    y += row_h;
                }
                auto* b = new Fl_Round_Button(pad, y, content_w, row_h);
                b->copy_label(label_text(item.choices[static_cast<std::size_t>(j)], true).c_str());
                b->type(FL_RADIO_BUTTON);
                b->value(j == item.selected ? 1 : 0);
                radios[i].push_back(b);
                y += row_h;
            }
            group->end();
            break;
        }
        case DialogItem::EditField: {
            auto* box = new Fl_Box(pad, y, label_w, row_h);
            box->copy_label(label_text(item.text, false).c_str());
            box->align(FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
            auto* input = new Fl_Input(pad + label_w + gap, y, content_w - label_w - gap, row_h);
            input->value(item.value.c_str());
            inputs[i] = input;
            if (!first_input) first_input = input;
            y += row_h + gap;
            break;
        }
        case DialogItem::PushButton: {
            // A run of push buttons makes one row, right-aligned.
            std::size_t j = i;
            int x = pad + content_w - button_row_width(dialog.items, i, j);
            const bool alone = j - i == 1;
            y += gap;
            for (std::size_t k = i; k < j; ++k) {
                const DialogItem& b = dialog.items[k];
                const int bw = button_width(b, alone);
                Fl_Button* button = confirming(b, alone) ? new Fl_Return_Button(x, y, bw, button_h)
                                                         : new Fl_Button(x, y, bw, button_h);
                button->copy_label(label_text(b.text, true).c_str());
                slots[k] = ButtonSlot{&pressed, static_cast<int>(k)};
                button->callback(button_cb, &slots[k]);
                x += bw + gap;
            }
            y += button_h;
            i = j - 1;
            break;
        }
        }
    }
    win->end();
    win->size(content_w + 2 * pad, y + pad);
    if (main_ && main_->shown())
        win->position(main_->x() + (main_->w() - win->w()) / 2,
                      main_->y() + std::max(0, (main_->h() - win->h()) / 3));
    else
        win->position((Fl::w() - win->w()) / 2, (Fl::h() - win->h()) / 3);
    win->callback(close_cb, &closed);
    // Kept above the main window while the program waits for it; the main
    // window's close control stays live, so the program can be ended from
    // there too.
    win->set_non_modal();
    win->show();
    if (first_input) first_input->take_focus();

    while (pressed < 0 && !closed && !close_requested_ && win->shown()) Fl::wait();

    for (std::size_t i = 0; i < dialog.items.size(); ++i) {
        DialogItem& item = dialog.items[i];
        if (item.kind == DialogItem::RadioGroup)
            for (std::size_t j = 0; j < radios[i].size(); ++j)
                if (radios[i][j]->value()) item.selected = static_cast<int>(j);
        if (item.kind == DialogItem::EditField && inputs[i]) item.value = inputs[i]->value();
    }
    win->hide();
    win.reset();
    Fl::check();
    check_close();
    if (pressed < 0) return 0;
    DialogItem& button = dialog.items[static_cast<std::size_t>(pressed)];
    if (button.action) button.action();
    return button.button_id;
}

void DesktopKit::destroy_window(int window)
{
    // Dialogs are taken down by `dialog_box`; handle 1 is the main window.
    if (window != 1 || !main_) return;
    dump_console();
    main_.reset();
    display_ = nullptr;
    Fl::check();
}

} // namespace korvex
