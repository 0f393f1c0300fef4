// Export files written after a run with solutions: Rietlane PCR files, EXPO
// input files, CELREF files and the Crysfire summary file, with the dialogs
// that ask for the instrument and the reader of instrument resolution files.
#pragma once

#include <string>

namespace korvex {

struct Run;
class TextIn;

// Rietlane PCR files (and EXPO files beside them).
void creation_fichiers_pcr(Run& run, const std::string& path_without_ext);
// CELREF files and the Crysfire summary file.
void creation_fichiers_cry(Run& run, const std::string& path_without_ext);

// --- PCR files -------------------------------------------------------------
// Fills the background table from path + "_background.xy", or from the
// observed lines when that file does not exist.
void get_background_points(Run& run, const std::string& path_without_ext);
// The space group of a system label's Laue class; any other label leaves
// `symbol` unchanged.  The symbol is padded with blanks to 32 characters.
void laue_class(const std::string& system_label, std::string& symbol);
// Writes one PCR file.  kind: 0 X-rays, 1 neutrons; choice: -1 IRF file,
// 1..5 a line of the instrument table.  The file replaces an older one
// whole; true when it was written (a failed write is reported).
bool fichier_pcr_pm(Run& run, const std::string& file_name, int kind, int choice);

// --- Instrument dialogs and IRF file ---------------------------------------
// Asks whether PCR files are wanted; sets create_pcr (1 only for Yes).
void dialog_box_rietlane_files(Run& run);
// Instrument kind (0 X-rays, 1 neutrons) and choice (0 = no PCR file).
void dialog_box_diffractometer(Run& run, int& kind, int& choice);
// Sets user_u, user_v, user_w and dialog_ok.
void dialog_box_u_v_w(Run& run);
// Lets the user pick an IRF file and reads it.
void select_irf_file(Run& run);
// Reads irf_file into the IRF values; sets irf_read_ok.
void read_irf_file(Run& run);

// --- EXPO files --------------------------------------------------------------
// Asks for the EXPO texts and writes the file when the dialog is confirmed;
// true when the file was written whole (a failed write is reported).
bool create_expo_input_file(Run& run, const std::string& file_name, int choice);
// The EXPO dialog: sets the three texts and dialog_ok.
void expo_info_box(Run& run);

// --- CELREF files ------------------------------------------------------------
// Writes one CELREF file; true when it was written whole (a failed write is
// reported).
bool create_fichier_cry(Run& run, const std::string& file_name, int n);

// --- Summary file read back by the exports -----------------------------------
// Opens the summary file `path` and passes over its header.  With
// `take_instrm`, the instrument code is read from the fourth record into
// instrm.  A file that cannot be opened or a header record that cannot be
// read ends the run through reading_error.
void open_summary_for_exports(Run& run, TextIn& in, const std::string& path, bool take_instrm);
// Reads the next solution line into the ucp_ values: 0 read, negative at the
// end of the file, positive when the line cannot be read as the values (the
// line is then passed over).  `with_merit` also reads M, F and N.
int read_summary_solution(Run& run, TextIn& in, bool with_merit);

} // namespace korvex
