// The dialogs that ask whether PCR files are wanted and on which instrument
// the pattern was measured, and the reader of instrument resolution (IRF)
// files.
#include <cstdlib>
#include <string>

#include "exports/exports.h"
#include "run/macros.h"
#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/window_kit.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

const char dir_sep = '/';

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

DialogItem static_text(const std::string& text)
{
    DialogItem item;
    item.kind = DialogItem::StaticText;
    item.text = text;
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

// An edit field with its label (the static text in front of it).
DialogItem edit_field(const std::string& label, const std::string& value)
{
    DialogItem item;
    item.kind = DialogItem::EditField;
    item.text = label;
    item.value = value;
    return item;
}

// The dialog is passed by reference because callers read the user's entries back from its items
// afterwards. Without a window kit nothing is shown and the answer is 0.
int run_dialog(Run& run, Dialog& dialog)
{
    if (!run.win.kit) return 0;
    return run.win.kit->dialog_box(dialog);
}

// Default U, V, W from the plotting program's settings file; false when
// they cannot be had.
bool user_uvw_from_vistorax(Run& run)
{
    // The variable names the directory of the settings file. Unset and empty are treated alike,
    // since a null pointer must not be turned into a string.
    const char* env = std::getenv("VISTORAX");
    std::string dir = env ? env : "";
    if (dir.empty()) return false;
    // One trailing separator is dropped before another is added: both /opt/vis and /opt/vis/ lead
    // to /opt/vis/vistorax.set.
    if (dir.back() == dir_sep || dir.back() == '\\') dir.pop_back();
    TextIn in;
    if (in.open(dir + dir_sep + "vistorax.set") != 0) return false;
    int found = 0;
    std::string line;
    recherche(in, "MY RESOLUTION PARAMETERS (U,V,W", found, line);
    if (found != 1) return false;
    std::string record;
    // Skips the lines that start with an exclamation mark between the heading and the values;
    // running out of lines ends the search with false.
    for (;;) {
        if (in.read_line(record, 256) != 0) return false;
        if (record[0] != '!') break;
    }
    // Read into locals first, so user_u, user_v and user_w change only when all three numbers
    // could be read.
    float u = 0, v = 0, w = 0;
    if (list_read_text(record, {u, v, w}) != 0) return false;
    run.pcr.user_u = u;
    run.pcr.user_v = v;
    run.pcr.user_w = w;
    return true;
}

// Reads the first real of `text` after its first `skip` characters.
bool read_real_after(const std::string& text, std::size_t skip, float& value)
{
    // A substr that starts beyond the end would throw, so a text that is too short is turned away
    // here.
    if (skip > text.size()) return false;
    float v = 0;
    if (list_read_text(std::string_view(text).substr(skip), {v}) != 0) return false;
    // Stored only after a good read; on failure the caller's value keeps what it had.
    value = v;
    return true;
}

} // namespace

void dialog_box_rietlane_files(Run& run)
{
    Dialog dialog;
    dialog.title = "REDAZER04";
    dialog.items.push_back(static_text(" Create PCR input files for Rietlane ?"));
    dialog.items.push_back(push_button("Yes", id_yes));
    dialog.items.push_back(push_button("No", id_no));
    run.win.create_pcr = run_dialog(run, dialog) == id_yes ? 1 : 0;
}

void dialog_box_diffractometer(Run& run, int& kind, int& choice)
{
    // Set before the dialog is shown, so that a cancelled dialog leaves choice 0, which asks for
    // no PCR file.
    kind = 0;
    choice = 0;
    static const char* const labels[9] = {
        "  conventionnal powder diffractometer",
        "  synchrotron radiation",
        "  my X-Ray diffractometer",
        "  G42 (LLB) l=2.343A",
        "  G41 (LLB) l=2.42A",
        "  3T2 (LLB) l=1.225A",
        "  D2B (ILL) l=1.59A",
        "  my neutron diffractometer",
        "  Read IRF file",
    };
    // The nine radio buttons form one group, so they are one group item of
    // the kit; each heading stands above its first button.
    Dialog dialog;
    dialog.title = "      Select your diffractometer:      ";
    DialogItem group;
    group.kind = DialogItem::RadioGroup;
    for (const char* l : labels) group.choices.emplace_back(l);
    // There is one heading slot for each radio button, and an empty one shows no heading. The
    // filled slots, 0 and 3, must move along with the labels if a button is added.
    group.headings.assign(9, "");
    group.headings[0] = "X-Rays diffractometer:";
    group.headings[3] = "Neutron diffractometer:";
    // When an IRF file name is already known, the last button, which reads such a file, is
    // selected beforehand.
    group.selected = is_blank(run.win.irf_file) ? 0 : 8;
    dialog.items.push_back(group);
    // The dialog holds its own copy of the group, so the answer has to be read from this item and
    // not from the local variable.
    const std::size_t group_index = dialog.items.size() - 1;
    dialog.items.push_back(push_button("OK", id_ok));
    dialog.items.push_back(push_button("Cancel", id_cancel));

    if (run_dialog(run, dialog) != id_ok) return;
    const int selected = dialog.items[group_index].selected;
    // Turns the button position into a kind and a place within that kind's instruments. Positions
    // 0 to 2 become X-ray choices 1 to 3, and positions 3 to 7 become neutron choices 1 to 5;
    // position 6, for example, gives kind 1 and choice 4. The order of the cases must match the
    // labels.
    switch (selected) {
    case 0: kind = 0; choice = 1; break;
    case 1: kind = 0; choice = 2; break;
    case 2:
        dialog_box_u_v_w(run);
        kind = 0;
        // The user's own diffractometer needs U, V and W, so giving up that second dialog also
        // gives up the PCR file.
        choice = run.pcr.dialog_ok == 1 ? 3 : 0;
        break;
    case 3: kind = 1; choice = 1; break;
    case 4: kind = 1; choice = 2; break;
    case 5: kind = 1; choice = 3; break;
    case 6: kind = 1; choice = 4; break;
    case 7:
        dialog_box_u_v_w(run);
        kind = 1;
        choice = run.pcr.dialog_ok == 1 ? 5 : 0;
        break;
    case 8:
        select_irf_file(run);
        kind = 0;
        // Choice -1 is handed out only when irf_read_ok says that the IRF values are filled in.
        choice = run.pcr.irf_read_ok == 1 ? -1 : 0;
        break;
    default: break; // no selection: no answer
    }
}

void dialog_box_u_v_w(Run& run)
{
    auto& p = run.pcr;
    // The starting values come from the settings file when it can be read, and otherwise are 0, 0
    // and 0.02. They are stored in the run before the dialog opens and only serve to fill its
    // fields.
    if (!user_uvw_from_vistorax(run)) {
        p.user_u = 0.0f;
        p.user_v = 0.0f;
        p.user_w = 0.02f;
    }
    std::string tu, tv, tw;
    transf_variable_text_formate(p.user_u, tu);
    transf_variable_text_formate(p.user_v, tv);
    transf_variable_text_formate(p.user_w, tw);

    Dialog dialog;
    dialog.title = "Enter U,V,W instrumental resolution parameters:";
    dialog.items.push_back(edit_field("U:", tu));
    dialog.items.push_back(edit_field("V:", tv));
    dialog.items.push_back(edit_field("W:", tw));
    dialog.items.push_back(push_button("OK", id_ok));
    dialog.items.push_back(push_button("Cancel", id_cancel));
    const int id = run_dialog(run, dialog);

    std::string text[3];
    for (int i = 0; i < 3; ++i) {
        // Items 0 to 2 are the U, V and W fields, in the order they were pushed.
        text[i] = trim_right(dialog.items[i].value);
        if (is_blank(text[i])) text[i] = "0.0";
    }
    // Keeps the three parameters from all being zero: three empty fields become 0.0, 0.0 and 0.05.
    // The comparison is made on the text and not on the number.
    if (text[0] == "0.0" && text[1] == "0.0" && text[2] == "0.0") text[2] = "0.05";

    // Stays 0 until all three texts have been read as numbers. The values are stored one after the
    // other, so callers must go by dialog_ok and not by the values themselves.
    p.dialog_ok = 0;
    if (id != id_ok) return;
    float u = 0, v = 0, w = 0;
    if (list_read_text(text[0], {u}) != 0) return;
    p.user_u = u;
    if (list_read_text(text[1], {v}) != 0) return;
    p.user_v = v;
    if (list_read_text(text[2], {w}) != 0) return;
    p.user_w = w;
    p.dialog_ok = 1;
}

void select_irf_file(Run& run)
{
    auto& w = run.win;
    if (!w.kit) return;
    // The picker works on a copy, so the stored name is replaced only when a file was really
    // chosen; the new file is then read at once.
    std::string result = trim_right(w.irf_file);
    if (!w.kit->get_open_file_name(result, "Select an IRF file (IRESO=1):", trim_right(w.irf_file),
                                   "IRF files (IRESO=1)", "*.IRF"))
        return;
    w.irf_file = trim_right(result);
    read_irf_file(run);
}

// After the title, keyword records are taken in whatever order they come. The first record without
// a known keyword is taken as the resolution record, and reaching it is the only way to set
// irf_read_ok to 1. A file that ends earlier leaves it 0, even though some IRF values may have
// been replaced by then.
void read_irf_file(Run& run)
{
    auto& p = run.pcr;
    auto& irf = p.irf;
    p.irf_read_ok = 0;
    TextIn in;
    // A file that cannot be opened reads as an empty one.
    if (is_blank(run.win.irf_file) || in.open(trim_right(run.win.irf_file)) != 0) return;

    std::string record;
    if (in.read_line(record, 256) != 0) return; // the title

    for (;;) {
        if (in.read_line(record, 256) != 0) return; // end of file before the resolution record
        // Moves an indented record to the left so that its keyword fills the first four
        // characters, then pads it back to 256 so that the fixed positions used below stay valid.
        auto first = record.find_first_not_of(' ');
        if (first != std::string::npos && first > 0) {
            record.erase(0, first);
            record.resize(256, ' ');
        }
        if (record[0] == '!' || record[0] == '#') continue;
        // Keywords match in capitals only. Since the key is four characters long, the three-letter
        // RKK is compared by its first three.
        const std::string key = record.substr(0, 4);
        const std::string rest = record.substr(4);

        if (key == "JOBT") {
            irf.irf_job_text = record.substr(4, 32);
            // The job word is compared from its first non-blank character:
            // IRF files write one or more blanks after the keyword.
            std::string job = irf.irf_job_text;
            auto j = job.find_first_not_of(' ');
            job = j == std::string::npos ? std::string() : job.substr(j);
            // Only the start of the word counts, all in small letters or all in capitals. Any
            // other word leaves irf_job unchanged.
            if (job.compare(0, 3, "neu") == 0 || job.compare(0, 3, "NEU") == 0)
                irf.irf_job = 1;
            else if (job.compare(0, 2, "xr") == 0 || job.compare(0, 2, "XR") == 0)
                irf.irf_job = 0;
        } else if (key == "THRG") {
            float a = 0, b = 0, c = 0;
            // The three values are stored together or not at all, so a short record cannot leave a
            // mixture of old and new ones.
            if (list_read_text(rest, {a, b, c}) == 0) {
                irf.irf_thrg[1] = a;
                irf.irf_thrg[2] = b;
                irf.irf_thrg[3] = c;
            }
        } else if (key == "CTHM") {
            float a = 0;
            if (list_read_text(rest, {a}) == 0) irf.irf_cthm = a;
        } else if (key.compare(0, 3, "RKK") == 0) {
            float a = 0;
            (void)list_read_text(rest, {a}); // not used by the PCR file
        } else if (key == "GEOM") {
            std::string word;
            if (list_read_text(rest, {word}) == 0) {
                irf.irf_geom_text = word.substr(0, 32);
                const std::string g = irf.irf_geom_text;
                // A search backwards from position 0 can match only at the start, which makes this
                // a prefix test.
                auto starts = [&g](const char* s) { return g.rfind(s, 0) == 0; };
                if (starts("brag") || starts("BRAG") || starts("deby") || starts("DEBY")) {
                    irf.irf_geom = 0;
                } else if (starts("sync") || starts("SYNC")) {
                    irf.irf_geom = 3;
                } else if (starts("psd") || starts("PSD")) {
                    irf.irf_geom = 1;
                    // The list read took only the first word, so the number behind it is fetched
                    // from the whole record. For "GEOM psd 25.0" the word is found at position 5
                    // and reading goes on from position 8, giving 25.
                    auto at = record.find("psd");
                    if (at == std::string::npos) at = record.find("PSD");
                    if (at != std::string::npos) read_real_after(record, at + 3, irf.irf_psd);
                } else if (starts("trmb") || starts("TRMB")) {
                    irf.irf_geom = 2;
                } else if (starts("trmf") || starts("TRMF")) {
                    irf.irf_geom = 4;
                    // Works like the psd case, but skips four letters; the number goes into the
                    // same irf_psd field.
                    auto at = record.find("trmf");
                    if (at == std::string::npos) at = record.find("TRMF");
                    if (at != std::string::npos) read_real_after(record, at + 4, irf.irf_psd);
                }
            }
        } else if (key == "PROF") {
            int npr = 0;
            float a = 0, b = 0, c = 0;
            if (list_read_text(rest, {npr, a, b, c}) == 0) {
                irf.irf_npr = npr;
                // For profile 7 only the number is kept, and the three values behind it are
                // dropped.
                if (npr != 7) {
                    irf.irf_prof[1] = a;
                    irf.irf_prof[2] = b;
                    irf.irf_prof[3] = c;
                }
            }
        } else if (key == "ASYM") {
            float a = 0, b = 0, c = 0;
            if (list_read_text(rest, {a, b, c}) == 0) {
                irf.irf_asym[1] = a;
                irf.irf_asym[2] = b;
                irf.irf_asym[3] = c;
            }
        } else if (key == "WAVE") {
            float a = 0, b = 0, c = 0;
            // The first value is the wavelength that create_expo_input_file writes when the choice
            // is -1.
            if (list_read_text(rest, {a, b, c}) == 0) {
                irf.irf_lambda[1] = a;
                irf.irf_lambda[2] = b;
                irf.irf_lambda[3] = c;
            }
        } else {
            // The resolution record ends the reading.
            float r[7]{};
            // Reads the whole record and not the part after the fourth character, because this
            // record has no keyword in front of its six numbers.
            if (list_read_text(record, {r[1], r[2], r[3], r[4], r[5], r[6]}) == 0)
                for (int i = 1; i <= 6; ++i) irf.irf_resolution[i] = r[i];
            // These profiles take part of their resolution from the PROF record, so this must come
            // after the six values are copied or it would be overwritten. With "PROF 6 0.1 0.2
            // 0.3", the fourth resolution value becomes 0.2 and the fifth 0.3.
            if (irf.irf_npr == 5 || irf.irf_npr == 12) {
                irf.irf_resolution[4] = irf.irf_prof[2];
            } else if (irf.irf_npr == 6) {
                irf.irf_resolution[4] = irf.irf_prof[2];
                irf.irf_resolution[5] = irf.irf_prof[3];
            }
            p.irf_read_ok = 1;
            return;
        }
    }
}

} // namespace korvex
