/*
 * Turns results of the search into window lines and brings the run to its end. The writers format
 * their values and pass every line through mess, which hands it to the kit held in the run. Errors
 * and normal ends meet in stop_box, which leaves by throwing ProgramEnd with the exit status kept
 * in the run, so callers get no control back from it.
 */
#include "ui/windows_module.h"

#include <chrono>
#include <string>

#include "exports/settings.h"
#include "run/run_state.h"
#include "run/stop.h"
#include "ui/window_kit.h"

namespace korvex {

namespace {

// Drops trailing blanks only: leading blanks and tabs stay, and an all-blank text becomes empty.
std::string trimmed(std::string_view text)
{
    auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// Both counts must be non-negative, since a negative one would convert to a huge length.
std::string repeat_literal(int blanks, char ch, int n)
{
    return std::string(static_cast<std::size_t>(blanks), ' ') +
           std::string(static_cast<std::size_t>(n), ch);
}

} // namespace

void mess(Run& run, std::string_view text)
{
    // The cut to 256 characters comes before the trim, so blanks exposed at the cut go too.
    std::string line = trimmed(text.substr(0, 256));
    // An empty line reaches the kit as two blanks; callers pass "" for a spacer.
    if (line.empty()) line = "  ";
    run.progress.erase(); // the progress line never mixes with window lines
    if (run.win.kit) run.win.kit->write_scroll_line(run.win.main_window, line);
}

void mess_format(Run& run, std::string_view format, const FmtArgs& values)
{
    for (const auto& record : format_records(format, values)) mess(run, record);
}

void write_search_solution(Run& run, std::string_view system_name)
{
    std::string name = trimmed(system_name);
    mess(run, "");
    mess_format(run, "(18X,3A)", {"SEARCH OF ", name, " SOLUTION(S)"});
    mess(run, "");
    // The fixed words take 10 + 12 = 22 characters, so a name of 5 gets 27 stars, starting under
    // the S of SEARCH.
    mess(run, repeat_literal(18, '*', static_cast<int>(name.size()) + 22));
}

void write_system(Run& run, std::string_view system_name)
{
    std::string name = trimmed(system_name);
    mess_format(run, "(8X,2A)", {name, " SYSTEM"});
    // " SYSTEM" adds 7 to the name: 5 letters give 12 dashes.
    mess(run, repeat_literal(8, '-', static_cast<int>(name.size()) + 7));
}

void write_time(Run& run, float seconds, std::string_view system_name)
{
    mess(run, "");
    mess_format(run, "(2X,3A,F10.3,A)",
                {"--- TIME FOR SEARCH DOWN TO ", trimmed(system_name), " SYMMETRY:", seconds,
                 " SEC."});
    mess(run, "");
}

void write_scanned_volume(Run& run, float lower, float upper)
{
    mess(run, "");
    mess(run, "  VOLUME DOMAIN BEING SCANNED :");
    // Underlines the 27 characters of the heading, without its " :".
    mess(run, repeat_literal(2, '=', 27));
    mess(run, "");
    mess_format(run, "(15X,A,F10.2,A,5X,A,F10.2,A)",
                {"LOWER BOUND = ", lower, " A**3", "HIGHER BOUND = ", upper, " A**3"});
    mess(run, "");
}

void write_texte_format_808(Run& run, float a, float b, float c)
{
    mess(run, "");
    mess(run, "   SEARCH OF MONOCLINIC SOLUTION(S) WITHIN THE LIMITS ON LINEAR PARAMETERS");
    mess(run, repeat_literal(3, '*', 71));
    mess_format(run, "(3X,A,F7.3,A,F7.3,A,F7.3)",
                {"(SLIGHT TOLERANCE ACCEPTED): A MAX=", a, "   B MAX=", b, "   C MAX=", c});
}

void write_texte_format_809(Run& run, float a, float b, float c)
{
    mess(run, "");
    mess_format(run, "(12X,A)", {"====> EXTENSION OF THE SEARCH OF MONOCLINIC SOLUTIONS(S)"});
    mess(run, "");
    mess_format(run, "(20X,A)", {"WITHIN THE LIMITS ON LINEAR PARAMETERS :"});
    mess(run, "");
    mess_format(run, "(14X,A,F8.3,6X,A,F8.3,6X,A,F8.3)",
                {"A MAX =", a, "B MAX =", b, "C MAX =", c});
}

void write_texte_format_10(Run& run, const int* counts, int first, int last)
{
    mess_format(run, "(16X,A)", {"ITERATION NUMBER AT EACH DICHOTOMY LEVEL:"});
    FmtArgs values;
    // Both bounds are inclusive, and at most seven counts are taken to fill the single 7I8 record:
    // first 1 and last 10 print counts[1] to counts[7].
    for (int i = first; i <= last && i < first + 7; ++i) values.emplace_back(counts[i]);
    mess_format(run, "(7I8)", values);
}

// The one n labels both figures: 20 gives M(20)= and F(20)=.
void write_cell_volume(Run& run, float volume, int n, float m, float, float f, float mean,
                       int n_calc)
{
    mess_format(run, "(2X,A,F9.1,A,A,I2,A,F6.1,A,I2,A,F6.1,A,F6.4,A,I3,A)",
                {"=====>  CELL VOLUME = ", volume, " A**3", "   M(", n, ")=", m, "  F(", n, ")=",
                 f, "(", mean, ";", n_calc, ")"});
}

void reading_error(Run& run, std::string_view file_name, int line_no, std::string_view line_text,
                   bool with_line)
{
    // Set before stop_box, which keeps a nonzero status instead of replacing it with that of a
    // signal.
    run.win.exit_status = 1;
    std::string message;
    // Line number 0 means that the file could not be opened.
    if (line_no == 0)
        message = format_text("(3A)", {" ! ERROR OPENING THE ", trimmed(file_name), " FILE !"});
    else
        message = format_text("(3A,I2,A)",
                              {" ! ERROR READING THE ", trimmed(file_name), " FILE AT LINE ",
                               line_no, "!"});
    if (run.win.kit) run.win.kit->message_box(message);
    if (with_line && run.win.kit)
        run.win.kit->message_box(" The content of the line is: " + trimmed(line_text));
    stop_box(run);
}

void stop_box(Run& run)
{
    // A run stopped by a signal ends with the signal's status (130, 143),
    // unless an error gave it one already.
    if (run.win.exit_status == 0) run.win.exit_status = stop_exit_status(stop_cause());
    Dialog dialog;
    dialog.title = "KORVEX program";
    DialogItem text;
    text.kind = DialogItem::StaticText;
    text.text = "Normal end of KORVEX";
    dialog.items.push_back(text);
    DialogItem empty;
    empty.kind = DialogItem::StaticText;
    dialog.items.push_back(empty);
    DialogItem bye;
    bye.kind = DialogItem::PushButton;
    bye.text = "Kenavo !";
    bye.button_id = id_ok;
    // Holding the run by reference is enough, as the dialog does not outlive this call. The action
    // throws out of dialog_box, so a pressed button skips the statements after it.
    bye.action = [&run] { click_on_bye(run); };
    dialog.items.push_back(bye);
    if (run.win.kit) {
        run.win.kit->dialog_box(dialog);
        run.win.kit->destroy_window(0);
    }
    // Closed without its button: the program ends all the same.
    throw ProgramEnd{run.win.exit_status};
}

// The settings are written first because the throw ends this function.
void click_on_bye(Run& run)
{
    write_settings_file(run);
    throw ProgramEnd{run.win.exit_status};
}

// Hundredths of a second on a steady clock with an arbitrary start, so only differences between
// two calls mean anything; the division truncates, 1239 ms giving 123.
long long timer()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 10;
}

} // namespace korvex
