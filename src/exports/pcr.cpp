// Rietlane PCR files: one starting file for a Rietveld refinement per
// solution of the summary file, with the instrument's profile parameters,
// background points and excluded regions.  EXPO files are written beside
// them when asked for.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "exports/exports.h"
#include "run/file_write.h"
#include "run/macros.h"
#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/windows_module.h"

namespace korvex {

namespace {

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// An empty string counts as blank too, because nothing is found in it. Only spaces are ignored, so
// a tab makes the text non-blank.
bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

std::string padded(std::string s, std::size_t n)
{
    // resize works both ways: a short text is filled with blanks, and a text longer than n is cut
    // to n characters.
    s.resize(n, ' ');
    return s;
}

bool file_exists(const std::string& path)
{
    // With an error code the check does not throw. A path that cannot be examined gives false, so
    // callers treat it as absent.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Name of a file without its directory, for the window lines.
std::string name_only(const std::string& path)
{
    std::string name, directory;
    get_name_directory(path, name, directory);
    return name;
}

// Excluded regions from the positions as read: 10 % of the observed range
// beyond each end, kept inside (0, 180).
void excluded_regions(Run& run)
{
    auto& w = run.win;
    auto& p = run.pcr;
    float lo = 0, hi = 0;
    // The position tables are 1-based, and the line count is capped so that the loop stays within
    // max_read entries. The first line seeds both lo and hi, since their initial 0 would otherwise
    // pass for a real position.
    const int n = std::min(w.n_read_lines, max_read);
    for (int i = 1; i <= n; ++i) {
        if (i == 1 || w.x_read[i] < lo) lo = w.x_read[i];
        if (i == 1 || w.x_read[i] > hi) hi = w.x_read[i];
    }
    // Lines from 20 to 80 give a margin of 6, so the regions become 0 to 14 and 86 to 180.
    const float margin = 0.1f * (hi - lo);
    float low = lo - margin;
    // Lines from 5 to 105 would put the limit at -5, and 0.1 is used instead. The negated
    // comparison also catches a NaN, here and for the upper limit.
    if (!(low > 0.0f)) low = 0.1f;
    float high = hi + margin;
    if (!(high < 180.0f)) high = 179.9f;
    p.excl_low[1] = 0.0f;
    p.excl_high[1] = low;
    p.excl_low[2] = high;
    p.excl_high[2] = 180.0f;
}

// The PCR parameter set for the instrument kind and choice.
void choose_parameters(Run& run, int kind, int choice)
{
    auto& w = run.win;
    auto& p = run.pcr;
    const auto& irf = p.irf;
    // Choice -1 means a named IRF file. Everything then comes from the values read_irf_file
    // stored, and kind is not consulted: the job code from the file takes its place, for example
    // when picking the scale.
    if (choice == -1) {
        p.Job = irf.irf_job;
        p.Scale = p.Job == 1 ? 1.0f : 0.0001f;
        p.Npr = irf.irf_npr;
        p.Shape1 = irf.irf_prof[1];
        if (p.Npr == 0)
            p.Wdt = 3.0f;
        else if (p.Npr == 5)
            p.Wdt = 8.0f;
        else if (p.Npr == 7)
            p.Wdt = 10.0f;
        else
            p.Wdt = 7.0f;
        p.U = irf.irf_resolution[1];
        p.V = irf.irf_resolution[2];
        p.W = irf.irf_resolution[3];
        p.X = irf.irf_resolution[4];
        p.Y = irf.irf_resolution[5];
        p.Asy3 = irf.irf_asym[1];
        p.Asy4 = irf.irf_asym[2];
        p.AsyLim = irf.irf_asym[3];
        p.lambda1 = irf.irf_lambda[1];
        p.Lambda2 = irf.irf_lambda[2];
        p.Ratio = irf.irf_lambda[3];
        p.Cthm = irf.irf_cthm;
        p.Ilo = irf.irf_geom;
        p.PSD = irf.irf_psd;
        // The angular range is set only in this branch. fichier_pcr_pm writes it only for choice
        // -1, so the two conditions must stay in step.
        p.Thmin = irf.irf_thrg[1];
        p.Step = irf.irf_thrg[2];
        p.Thmax = irf.irf_thrg[3];
        return;
    }

    // For the other choices the wavelengths come from the run, and the asymmetry and X, Y terms
    // are reset so that nothing from another parameter set stays behind.
    p.lambda1 = w.wave1;
    p.Lambda2 = w.wave2;
    p.Ratio = w.wave_ratio;
    p.Ilo = 0;
    p.PSD = 0;
    p.Asy3 = 0;
    p.Asy4 = 0;
    p.AsyLim = 30.0f;
    p.X = 0;
    p.Y = 0;
    if (kind == 0) {
        p.Job = 0;
        p.Npr = 5;
        p.Shape1 = 0.25f;
        p.Wdt = 7.0f;
        p.Scale = 0.0001f;
        // Two wavelengths that agree within 0.0001 count as a single one. With 1.5406 twice the
        // value is 0.79, with 1.5406 and 1.5444 it is 0, and choice 2 gives 0 in either case.
        p.Cthm = (choice != 2 && std::fabs(w.wave1 - w.wave2) < 0.0001f) ? 0.79f : 0.0f;
        switch (choice) {
        case 1: p.U = 0.008f; p.V = -0.008f; p.W = 0.009f; break;
        case 2: p.U = 0.0f; p.V = 0.0f; p.W = 0.002f; break;
        // A choice without its own case takes the resolution values held in user_u, user_v and
        // user_w.
        default: p.U = p.user_u; p.V = p.user_v; p.W = p.user_w; break;
        }
    } else {
        p.Job = 1;
        p.Npr = 0;
        p.Shape1 = 0.0f;
        p.Wdt = 3.0f;
        p.Scale = 1.0f;
        p.Cthm = 0.0f;
        switch (choice) {
        case 1: p.U = 0.113f; p.V = -0.208f; p.W = 0.223f; break;
        case 2: p.U = 0.81f; p.V = -0.28f; p.W = 0.08f; break;
        case 3: p.U = 0.306f; p.V = -0.468f; p.W = 0.236f; break;
        case 4: p.U = 0.086f; p.V = -0.229f; p.W = 0.254f; break;
        default: p.U = p.user_u; p.V = p.user_v; p.W = p.user_w; break;
        }
    }
}

} // namespace

void creation_fichiers_pcr(Run& run, const std::string& path_without_ext)
{
    auto& w = run.win;
    auto& p = run.pcr;

    // 1-2. Are PCR files wanted?
    if (w.pcr_key_seen == 0) dialog_box_rietlane_files(run);
    // Tested after the dialog, so that the flag as the dialog leaves it decides. Returning here
    // also skips the EXPO files, which are written in the same loop as the PCR files.
    if (w.create_pcr == 0) return;

    // 3. Instrument: a named IRF file, or the diffractometer dialog.
    int kind = 0;
    int choice = 0;
    if (is_blank(w.irf_file)) {
        dialog_box_diffractometer(run, kind, choice);
        // A choice still at 0 ends the export before the background or summary file is touched.
        if (choice == 0) return;
    } else {
        choice = -1;
    }
    // Read once before the loop; choose_parameters takes the stored values again for every
    // solution.
    if (choice == -1) read_irf_file(run);

    // 4. Background points.
    get_background_points(run, path_without_ext);

    // 5. Summary file, header passed over (the instrument code re-read).
    const std::string summary_path = path_without_ext + ".ucp";
    TextIn in;
    open_summary_for_exports(run, in, summary_path, true);

    // 6. One PCR file (and EXPO file) per solution line.
    const std::string stem = trim_right(w.work_dir) + trim_right(w.file_base) + "_";
    // n counts the lines read, not the files written. If the second line is passed over, the files
    // are numbered _1 and _3.
    for (int n = 1;; ++n) {
        int st = read_summary_solution(run, in, false);
        if (st < 0) break;
        if (st > 0) continue; // a line that is not a solution: passed over
        // Negated in place, so both the PCR record and the EXPO writer see the changed sign: 0.05
        // is written as -0.0500. Do it once per solution line, as a second pass would undo it.
        p.ucp_zero = -p.ucp_zero;
        const std::string pcr_name = stem + std::to_string(n) + ".pcr";
        const std::string expo_name = stem + std::to_string(n) + "_expo.in";
        // Must run before the writer, which prints this symbol.
        laue_class(p.ucp_system, p.space_group_symbol);
        if (fichier_pcr_pm(run, pcr_name, kind, choice)) {
            mess(run, "");
            mess(run, " ==> " + name_only(pcr_name) + " file has been created (Rietlane input file)");
        }
        if (w.create_expo == 1) {
            // dialog_ok is looked at only after the call has succeeded, so the message depends on
            // its value at that moment. A PCR file that failed does not stop the EXPO file from
            // being tried.
            if (create_expo_input_file(run, expo_name, choice) && p.dialog_ok == 1) {
                mess(run, "");
                mess(run, " ==> " + name_only(expo_name) + " file has been created (EXPO input file)");
            }
        }
    }
    in.close();
}

// Fills the background table from "_background.xy" when that file exists, otherwise from the input
// lines, pairing each position with its col4_read value. It runs once, and all solutions share the
// table.
void get_background_points(Run& run, const std::string& path_without_ext)
{
    auto& w = run.win;
    auto& p = run.pcr;
    const std::string bkg_path = path_without_ext + "_background.xy";

    if (!file_exists(bkg_path)) {
        const int n = std::min(w.n_read_lines, max_read);
        for (int i = 1; i <= n; ++i) {
            p.bkg_pos[i] = w.x_read[i];
            p.bkg_value[i] = w.col4_read[i];
        }
        p.n_bkg = n;
        p.bkg_present = 1;
        return;
    }

    TextIn in;
    std::error_code ec;
    // The existence test above is also true for a directory, and some systems let a directory be
    // opened for reading, so that case is ruled out first.
    if (std::filesystem::is_directory(bkg_path, ec) || in.open(bkg_path) != 0)
        reading_error(run, bkg_path, 0);

    // Rows are kept in file order up to the table's size; a row from which
    // two numbers cannot be read is passed over and counted.
    float pos[max_bkg + 1];
    float value[max_bkg + 1];
    int rows = 0;
    int unreadable = 0;
    int beyond = 0;
    std::string record;
    // record_no counts comments and empty records as well, so a reading error names the record's
    // true place in the file.
    for (int record_no = 1;; ++record_no) {
        int st = in.read_line(record, 256);
        if (st < 0) break;
        if (st > 0) {
            in.close();
            reading_error(run, bkg_path, record_no);
        }
        auto first = record.find_first_not_of(" \t");
        if (first == std::string::npos) continue; // an empty record
        if (record[first] == '!' || record[first] == '#') continue;
        float x = 0, y = 0;
        // Infinity and NaN count as unreadable here, which keeps them out of the numeric columns
        // of the PCR file.
        if (list_read_text(std::string_view(record).substr(first), {x, y}) != 0 ||
            !std::isfinite(x) || !std::isfinite(y)) {
            ++unreadable;
            continue;
        }
        // Checked after the row has been parsed, so only readable rows count as beyond the limit.
        // With 503 readable rows the first 500 are kept and beyond ends at 3.
        if (rows == max_bkg) {
            ++beyond;
            continue;
        }
        ++rows;
        pos[rows] = x;
        value[rows] = y;
    }
    in.close();

    const std::string name = name_only(bkg_path);
    if (unreadable > 0) {
        mess(run, "");
        mess_format(run, "(A,I6,3A)",
                    {" ==> WARNING:", unreadable, " unreadable line(s) of the ", name,
                     " file passed over"});
    }
    if (beyond > 0) {
        mess(run, "");
        mess_format(run, "(A,I6,3A,I4,A)",
                    {" ==> WARNING:", beyond, " line(s) of the ", name, " file beyond the first ",
                     max_bkg, " background points not used"});
    }
    // The shared table is replaced only after the whole file has been read. A file without a
    // usable row leaves n_bkg and bkg_present as they were; when bkg_present is still 0, the
    // writer falls back on two background coefficients.
    if (rows > 0) {
        for (int i = 1; i <= rows; ++i) {
            p.bkg_pos[i] = pos[i];
            p.bkg_value[i] = value[i];
        }
        p.n_bkg = rows;
        p.bkg_present = 1;
    }
}

// Maps the crystal system label of the summary line to the space group symbol written for it.
// Trailing blanks are dropped first, but otherwise the abbreviation must match exactly, including
// case and the final full stop.
void laue_class(const std::string& system_label, std::string& symbol)
{
    const std::string label = trim_right(system_label);
    const char* s = nullptr;
    if (label == "Cubic")
        s = "P m 3 m";
    else if (label == "Tetrag.")
        s = "P 4/m m m";
    else if (label == "Hexag.")
        s = "P 6/m m m";
    else if (label == "Orthorh.")
        s = "P m m m";
    else if (label == "Monocl.")
        s = "P 2/m";
    else if (label == "Tricl.")
        s = "P -1";
    // An unknown label leaves the symbol unchanged, so it may still be that of the previous
    // solution.
    if (s) symbol = padded(s, 32);
}

bool fichier_pcr_pm(Run& run, const std::string& file_name, int kind, int choice)
{
    auto& w = run.win;
    auto& p = run.pcr;
    // Both calls must come before the records, which print what they store in run.pcr.
    choose_parameters(run, kind, choice);
    excluded_regions(run);

    TextOut out;
    if (out.open_replacing(file_name) != 0) reading_error(run, file_name, 0);

    out.write_record("COMM REDAZER04 solution (Automatic generated PCR file)");
    out.write_record("!Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor Opt Aut");
    // The counts in this record must agree with the rows written further down: n_bkg background
    // points and 2 excluded regions. Job 0, profile 5 and 12 points begin the record with "   0
    // 5   1  12   2".
    if (p.bkg_present == 1)
        out.write("(5I4,A,I4,A)", {p.Job, p.Npr, 1, p.n_bkg, 2, "   0   1   1   0", p.Ilo,
                                   "   1   0   0   0   0   0   0   0   1"});
    else
        out.write("(5I4,A,I4,A)", {p.Job, p.Npr, 1, 0, 2, "   0   1   1   0", p.Ilo,
                                   "    1   0   0   0   0   0   0   0   1"});
    out.write_record("!");
    out.write_record("!Ipr Ppl Ioc Mat Pcr Ls1 Ls2 Ls3 Syo Prf Ins Rpa Sym Hkl Fou Sho Ana ");
    out.write("(17I4)", {0, 0, 1, 0, 1, 0, 0, 0, 0, 3, w.instrm, 0, 0, -2, 0, 0, 0});
    out.write_record("! >>> WARNING: Please check CTHM value  <<<");
    out.write_record("! lambda1 Lambda2    Ratio   Bkpos    Wdt    Cthm     muR   AsyLim   Rpolarz");
    out.write("(2F9.6,7F8.4)", {p.lambda1, p.Lambda2, p.Ratio, 40.0f, p.Wdt, p.Cthm, 0.0f,
                                p.AsyLim, 0.0f});
    out.write_record("!");
    out.write_record("!NCY  Eps R_at R_an R_pr R_gl     Thmin      Step     Thmax       PSD    Sent0");
    // Without an IRF file the record stops after the R columns, since no range or PSD value was
    // set for this choice.
    if (choice == -1)
        out.write("(I4,5(1X,F4.2),3F10.4,F10.2)", {10, 0.30f, 1.00f, 1.00f, 1.00f, 1.00f, p.Thmin,
                                                   p.Step, p.Thmax, p.PSD});
    else
        out.write("(I4,5(1X,F4.2))", {10, 0.30f, 1.00f, 1.00f, 1.00f, 1.00f});
    out.write_record("!");
    if (p.bkg_present == 1) {
        out.write_record("! >>> WARNING: Select manually background points to improve the quality "
                         "of the background <<<");
        out.write_record("!  2Theta/TOF   Background");
        for (int i = 1; i <= p.n_bkg; ++i) out.write("(2F13.3)", {p.bkg_pos[i], p.bkg_value[i]});
    }
    out.write_record("!");
    out.write_record("! >>> WARNING: Extend the angular range to the whole measured pattern <<<");
    out.write_record("! Excluded regions (LowT  HighT)");
    out.write("(2F12.2)", {p.excl_low[1], p.excl_high[1]});
    out.write("(2F12.2)", {p.excl_low[2], p.excl_high[2]});
    out.write_record("!");
    out.write("(I4,10X,A)", {0, "!Number of refined parameters"});
    out.write_record("!");
    out.write_record("!  Zero   Code   Sycos    Code   Sysin    Code  Lambda     Code");
    out.write("(F8.4,5(2X,F8.4))", {p.ucp_zero, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    // Counterpart of the point list above: the coefficients are written only when the header
    // announced 0 background points.
    if (p.bkg_present == 0) {
        out.write_record("!");
        out.write_record("! Background coefficients");
        out.write_record("   50.0");
        out.write_record("    0.0");
    }
    out.write_record("!");
    out.write_record(" phase 1:");
    out.write_record("!");
    out.write_record("!Nat Dis Mom Pr1 Pr2 Pr3 Jbt Irf Isy Str Furth     ATZ   Nvk Npr More");
    out.write("(3I4,3F4.1,5I4,2X,F10.2,3I4)",
              {0, 0, 0, 0.0f, 0.0f, 0.0f, 2, 0, 0, 0, 0, 0.0f, 0, p.Npr, 0});
    // The Laue "e" with diaeresis is the single byte 0xEB (Windows-1252).
    out.write_record("! >>> WARNING: The following space group corresponds to the Lau\xEB"
                     " group     <<<");
    out.write_record("! >>> in the crystal system that has been found by ROVIZOZ06. Please check <<<");
    out.write_record("! >>> carrefully possible extinctions and Bravais lattice to find the      <<<");
    out.write_record("! >>> correct space group.                                                 <<<");
    // Padding again keeps the trailing remark in its column even when the symbol is still empty.
    out.write("(A,10X,A)", {padded(p.space_group_symbol, 32), "<--Space group symbol"});
    out.write_record("!  Scale       Shape1      Bov     Str1     Str2     Str3    Strain-Model");
    // Scale as E10.5: ".10000E-03" or ".10000E+01", which read back as the number.
    out.write("(E10.5,4X,F4.2,A)",
              {p.Scale, p.Shape1, "   0.0000   0.0000   0.0000   0.0000       0"});
    out.write_record("     0.00000    0.00     0.00     0.00     0.00     0.00");
    out.write_record("!      U       V       W         X         Y     GauSiz   LorSiz Size-Model");
    out.write("(5F8.4,A)", {p.U, p.V, p.W, p.X, p.Y, "   0.00000   0.00000   0"});
    out.write_record("   0.00    0.00    0.00      0.00      0.00      0.00      0.00");
    out.write_record("!     a          b         c        alpha      beta       gamma");
    out.write("(6F11.6)", {p.ucp_cell[1], p.ucp_cell[2], p.ucp_cell[3], p.ucp_cell[4],
                           p.ucp_cell[5], p.ucp_cell[6]});
    out.write("(6F11.2)", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    out.write_record("!  Pref1  Pref2   Asy1    Asy2    Asy3     Asy4");
    out.write("(6F8.5)", {1.0f, 0.0f, 0.0f, 0.0f, p.Asy3, p.Asy4});
    out.write("(6F8.2)", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    // The result of closing is handed back, so the caller announces the file only when this step
    // reports success.
    return close_written(run, out);
}

} // namespace korvex
