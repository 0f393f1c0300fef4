// Shared state of one indexing run.
//
// Every record below exists once per run, is zero-filled at start-up and
// lives until the program ends.  The records are owned by one `Run` object
// that is passed explicitly to every routine.  Arrays are indexed from 1, as
// the routines use them (slot 0 is unused unless a comment says otherwise).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "exports/pcr_module.h"
#include "lattice/lattice_results.h"
#include "pattern/pattern_run.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/text_records.h"
#include "solutions/affpar_state.h"
#include "triclinic/slice_sweep.h"
#include "solutions/solution_record.h"
#include "triclinic/tric_state.h"

namespace korvex {

class WindowKit;

inline constexpr int max_lines = 150;      // observed-line table
inline constexpr int max_search_lines = 50; // lines used by the searches
inline constexpr int max_cand = 200;        // candidate reflections per line and level
inline constexpr int n_levels = 8;          // 7 search levels + the refinement's level
inline constexpr int max_solutions = 100;   // recorded solutions
inline constexpr int max_read = 500;        // positions kept exactly as read

// Observed-line table and run scalars.
struct BLNK {
    float d_obs[max_lines + 1];
    float q_obs[max_lines + 1];
    int iq_obs[max_lines + 1];
    float tth_obs[max_lines + 1];
    float dd_obs[max_lines + 1];
    float dq_obs[max_lines + 1];
    int idq_obs[max_lines + 1];

    float vol_limit;
    float vol_low, vol_high;
    float step0;
    float step_by_level[7]; // entries 1..6
    float q_scale;
    float mass_factor;
    float half_wave;
    float deg_per_rad;
    float rad_per_deg;
    int n_lines;
    int density_mode;
    int domain_index;
    int unit_in;
    int unit_out;
    int n_tolerated;
    int n_read;
    int extended_search;

    // Candidate cell slots (also the proximity reference of the searches).
    float cell_a, cell_b, cell_c, cell_beta;

    // Index bounds set per level-1 box by the searches.
    int h_max_first, k_max_first, l_max_first;
    int h_max_second, k_max_second, l_max_second;
    int h_max_all, k_max_all, l_max_all;

    // Volume estimate of the triclinic domains (computed in double).
    double v_estimate;
};

struct Amaxdd {
    float a_max;
    float a_min;
    float b_min;
};

struct Jcount {
    int accepted_count;
    float tth_tolerance;
    int n_merit;
    float fom_min;
    float zero_current;
    int zero_ref;
    float dq_limit_n;
    float dq_limit_last;
    int unrefined_flag;
};

struct IOptimiz {
    int optimize_unindexed;
    int max_tolerated;
};

struct NbreEn {
    long long start_time; // hundredths of a second
};

struct Mono {
    float mono_limits[4]; // entries 1..3: a, b, c limits of the last monoclinic pass
    int mono_limited;
    float mono_a_max;
};

// Zero-point shift passes of the run.
struct ZeroPasses {
    int n_passes;        // 1 or 2
    float shift_applied; // shift added to the line table in the current pass (degrees 2-theta)
    int search_failed;   // 1 when the zero-point estimation found no shift
};

// Parameters of the input file.
struct RunInput {
    int data_kind;
    int search_cubic, search_tetragonal, search_hexagonal;
    int search_orthorhombic, search_monoclinic, search_triclinic;
    float b_max, c_max;
    float vol_min, vol_max;
    float beta_min, beta_max;
    float wave;
    float mol_weight;
    float density, density_error;
    float pos_error;
    int n_impurity;
    float zero_option;
    int data_columns;
    int zero_mode; // decoded zero option: 0 none, 2 known shift, 1 or -1 estimate
    std::string title; // the 64 title characters, padded with blanks
};

// Module data of the window and file state.
struct WindowsModule {
    WindowKit* kit = nullptr; // the window kit in use (console or test kit)
    int main_window;
    std::string file_base;
    std::string file_ext;
    std::string work_dir; // ends with the directory separator, or empty
    std::string text_line;
    std::string line_buf;
    int io_status;
    int n_read_lines;
    int line_no;
    float win_x, win_y, win_w, win_h;
    float wave;
    float wave1, wave2, wave_ratio;
    int wave_line_seen;
    float x_read[max_read + 1];
    float col4_read[max_read + 1];
    int instrm;
    // Settings flags and values.
    int create_pcr, create_cry, create_expo, pcr_key_seen;
    std::string irf_file;
    std::string expo_structure, expo_cell_content, expo_space_group;
    std::string settings_path;
    // Exit status of the process: 0 after a completed run, 1 after a run
    // that ended through an error.
    int exit_status;
};

// Candidate lists of the line-matching kernel, per level (1..8) and line.
// Each list holds at most max_cand triples; a further candidate is dropped.
struct Baf {
    int n_unindexed[n_levels + 1];
    int n_cand[n_levels + 1][max_lines + 1];
    std::int16_t h_cand[n_levels + 1][max_lines + 1][max_cand + 1];
    std::int16_t k_cand[n_levels + 1][max_lines + 1][max_cand + 1];
    std::int16_t l_cand[n_levels + 1][max_lines + 1][max_cand + 1];
    int n_calc;
    float merit;
};

struct Jcomp {
    int kept_count;
};

struct Monoc12 {
    float beta_step_fine;
    float ref_beta;
    float level6_lo[4]; // beta, a', b, c' lower ends of the current level-6 box
};

// Solution list, with the byte marks of the working report.
struct Solut {
    float sol_a[max_solutions + 1], sol_b[max_solutions + 1], sol_c[max_solutions + 1];
    float sol_alpha[max_solutions + 1], sol_beta[max_solutions + 1], sol_gamma[max_solutions + 1];
    int sol_system[max_solutions + 1];
    float sol_merit[max_solutions + 1];
    long long sol_start[max_solutions + 1]; // sol_start[0]: end of the report header
    long long sol_end[max_solutions + 1];
    long long closing_start, closing_end;
    long long stop_start, stop_end; // the line of a stopped search (0 when none)
};

struct NbreSol {
    int n_solutions;
};

// Working cell of the refinement.
struct Rec {
    float cell_out[7]; // 1..6
    float cell_par[8]; // 1..7
    int all_lines_pass;
};

struct Err {
    float tol_angle;
    float tol_length;
};

struct NposRef {
    int copy_lists;
};

struct Ddeeff {
    float cand_def[4]; // D, E, F of a triclinic candidate (1..3)
};

// Everything one run shares.  Create it with `make_run()`: the object is
// large (the candidate lists), so it lives on the heap.
struct Run {
    BLNK blnk{};
    Amaxdd amaxdd{};
    Jcount jcount{};
    IOptimiz i_optimiz{};
    float zero_w = 0;
    float vpi = 0;
    NbreEn nbre_en{};
    std::string namfil;
    int nkl = 0;
    Mono mono{};
    RunInput run_input{};
    WindowsModule win{};
    Baf baf{};
    Jcomp jcomp{};
    Monoc12 monoc12{};
    Solut solut{};
    NbreSol nbre_sol{};
    Rec rec{};
    Err err{};
    NposRef npos_ref{};
    Ddeeff ddeeff{};
    TricState tr{};      // triclinic search state
    SliceSweepPtr slice_sweep; // working storage of the final slices' sweep (made when first used)
    AffparState aff{};   // state kept by affpar between its stages and calls
    PcrModule pcr{};     // export writers: PCR parameters, background, IRF values
    RunOptions opts;     // options of the command line
    Progress progress;   // progress line and time limit of the searches
    ResultRecords results; // what the result files need (JSON, picture)
    std::vector<SolutionLattice> lattice; // lattice of each solution, final-report order (NAME.lat)
    PatternRun pattern_run; // the measured pattern and its lines, when the run started from one

    // Test hook of the searches: when set, a system search hands its
    // candidate cells to this routine instead of affpar (same arguments;
    // the routine leaves its verdict in baf.merit as affpar does).
    void (*affpar_hook)(Run& run, int system, int nparam) = nullptr;

    // Test hook of the triclinic threads: when set, the committing thread
    // searches no token itself before a worker has searched it, so that
    // every token's commit starts from a search made ahead.
    bool tric_commit_waits = false;

    // Test hook of the search driver: when set, the driver calls it in place
    // of each system search (system code 1 cubic, 2 tetragonal, 3 hexagonal,
    // 4 orthorhombic, 5 monoclinic, 6 triclinic), with vol_low and vol_high
    // holding the volume domain.  The routine may set vol_limit to act as a
    // search that found a solution.
    void (*search_hook)(Run& run, int system) = nullptr;

    // Zero-point passes: set by run_passes, read by the pass header.
    ZeroPasses zero_passes{};

    // Files with fixed roles.
    TextOut report;   // working report ".ind" (unit 8)
    TextOut summary;  // summary file ".ucp" (unit 22)
};

// Allocates a zero-filled run and applies the start-up values
// (unit numbers, copy_lists = 1, unrefined_flag = 0).
std::unique_ptr<Run> make_run();

} // namespace korvex
