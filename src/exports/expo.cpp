// EXPO input file: a short keyword file beside each PCR file, with the
// structure name, cell contents and space group asked of the user.
#include <string>

#include "exports/exports.h"
#include "run/file_write.h"
#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/window_kit.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// True for an empty string as well as for one made up only of spaces; a tab counts as text.
bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

DialogItem edit_field(const std::string& label, const std::string& value)
{
    DialogItem item;
    item.kind = DialogItem::EditField;
    item.text = label;
    item.value = value;
    return item;
}

DialogItem push_button(const std::string& label, int id)
{
    DialogItem item;
    item.kind = DialogItem::PushButton;
    item.text = label;
    item.button_id = id;
    return item;
}

} // namespace

// Runs the dialog first and writes afterwards, so the texts in run.win are already trimmed and
// filled in when the keyword lines use them. The cell comes from the ucp_ values, which must hold
// the wanted solution at the time of the call.
bool create_expo_input_file(Run& run, const std::string& file_name, int choice)
{
    auto& w = run.win;
    auto& p = run.pcr;
    // Choice -1 means an IRF file was read, so the first value of its WAVE record is used; any
    // other choice takes wave1.
    p.expo_wave = choice == -1 ? p.irf.irf_lambda[1] : w.wave1;

    expo_info_box(run);
    // Leaving before the file is opened means a cancelled dialog neither creates nor replaces a
    // file.
    if (p.dialog_ok == 0) return false;

    TextOut out;
    if (out.open_replacing(file_name) != 0) reading_error(run, file_name, 0);
    out.write("(2A)", {"%struct  ", trim_right(w.expo_structure)});
    out.write("(2A)", {"%job     ", trim_right(w.expo_structure)});
    out.write_record("%init");
    out.write_record("%data");
    out.write("(2A)", {"   cont  ", trim_right(w.expo_cell_content)});
    out.write("(A,F9.6)", {"   wave  ", p.expo_wave});
    out.write("(A,6F11.6)", {"   cell  ", p.ucp_cell[1], p.ucp_cell[2], p.ucp_cell[3],
                             p.ucp_cell[4], p.ucp_cell[5], p.ucp_cell[6]});
    out.write("(2A)", {"   space ", trim_right(w.expo_space_group)});
    out.write_record("   ref2  expo.hkl");
    out.write_record("%continue");
    return close_written(run, out);
}

void expo_info_box(Run& run)
{
    auto& w = run.win;
    auto& p = run.pcr;
    // Only a blank space group is filled from the solution's symbol; a text that is already there
    // is offered again unchanged.
    if (is_blank(w.expo_space_group)) w.expo_space_group = trim_right(p.space_group_symbol);

    Dialog dialog;
    dialog.title = "Enter parameters for EXPO input file:";
    dialog.items.push_back(edit_field(" Name of the structure:", trim_right(w.expo_structure)));
    dialog.items.push_back(edit_field(" Space group:", trim_right(w.expo_space_group)));
    dialog.items.push_back(edit_field(" Cell contents:", trim_right(w.expo_cell_content)));
    dialog.items.push_back(push_button("OK", id_ok));
    dialog.items.push_back(push_button("Cancel", id_cancel));
    const int id = w.kit ? w.kit->dialog_box(dialog) : 0;

    // Cleared before the answer is tested, so that the early return reads as not confirmed.
    p.dialog_ok = 0;
    if (id != id_ok) return;
    // The indexes follow the order in which the edit fields were pushed above; a field inserted
    // before them shifts all three.
    std::string structure = trim_right(dialog.items[0].value);
    std::string space_group = trim_right(dialog.items[1].value);
    std::string contents = trim_right(dialog.items[2].value);
    // Each blank answer gets a default, so no keyword line is written without its value.
    w.expo_structure = is_blank(structure) ? "expo structure" : structure;
    w.expo_space_group = is_blank(space_group) ? "P 21 21 21" : space_group;
    w.expo_cell_content = is_blank(contents) ? "C4 O6 H9 N1" : contents;
    p.dialog_ok = 1;
}

} // namespace korvex
