// Console window kit: window lines on standard output (flushed per line),
// message boxes on standard error, dialogs as text prompts when standard
// input is a terminal.  Without a terminal every dialog answers as if closed
// without OK (Cancel or No), except a dialog whose only choice is one push
// button with an action (the final dialog), which acts as that button.
#pragma once

#include <cstdio>

#include "ui/window_kit.h"

namespace korvex {

class ConsoleKit : public WindowKit {
public:
    // `in`/`out`/`err` default to the standard streams; `interactive`
    // defaults to whether standard input is a terminal.
    ConsoleKit();
    ConsoleKit(std::FILE* in, std::FILE* out, std::FILE* err, bool interactive);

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

private:
    bool read_answer(std::string& answer);
    std::FILE* in_;
    std::FILE* out_;
    std::FILE* err_;
    bool interactive_;
};

} // namespace korvex
