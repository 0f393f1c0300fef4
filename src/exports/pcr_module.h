// Module data of the export writers: the PCR parameter set, the background
// table, the values read from an instrument resolution (IRF) file, the flags
// of the export dialogs and the wavelength of the EXPO file.  Everything is
// zero at start-up and lives for the whole run.
#pragma once

#include <string>

namespace korvex {

inline constexpr int max_bkg = 500; // rows of the background table

// Values read by read_irf_file (all 0 at start-up; a value changes only when
// its record is read successfully).  Arrays are 1-based.
struct IrfModule {
    std::string irf_job_text;  // JOBT: the 32 characters after the keyword
    int irf_job = 0;           // 0 X-rays, 1 neutrons
    float irf_thrg[4]{};       // THRG: Thmin, Step, Thmax
    float irf_cthm = 0;        // CTHM
    std::string irf_geom_text; // GEOM: the first word after the keyword
    int irf_geom = 0;          // geometry code
    float irf_psd = 0;         // GEOM psd / trmf value
    int irf_npr = 0;           // PROF: profile code
    float irf_prof[4]{};       // PROF: the three values after the code
    float irf_asym[4]{};       // ASYM
    float irf_lambda[4]{};     // WAVE: lambda1, lambda2, ratio
    float irf_resolution[7]{}; // first other record: U, V, W, X, Y, sixth value
};

struct PcrModule {
    // Values written under the column titles of the same name.
    int Job = 0;
    int Npr = 0;
    int Ilo = 0;
    float lambda1 = 0, Lambda2 = 0, Ratio = 0;
    float Wdt = 0, Cthm = 0, AsyLim = 0, Scale = 0, Shape1 = 0;
    float U = 0, V = 0, W = 0, X = 0, Y = 0;
    float Asy3 = 0, Asy4 = 0;
    float Thmin = 0, Step = 0, Thmax = 0, PSD = 0;
    // The user's own resolution parameters (U, V, W dialog).
    float user_u = 0, user_v = 0, user_w = 0;

    // Background table, rows 1..n_bkg.
    float bkg_pos[max_bkg + 1]{};
    float bkg_value[max_bkg + 1]{};
    int n_bkg = 0;
    int bkg_present = 0;

    // Excluded angular regions (low, high), in the unit of the positions.
    float excl_low[3]{};
    float excl_high[3]{};

    // The Laue-class symbol of the current solution, 32 characters.
    std::string space_group_symbol;

    // 1 when the last parameters dialog (U, V, W or EXPO) was confirmed.
    int dialog_ok = 0;
    // 1 when read_irf_file reached the resolution record.
    int irf_read_ok = 0;
    IrfModule irf;

    // Wavelength written to the EXPO file.
    float expo_wave = 0;

    // Values of the current solution line of the summary file.
    float ucp_cell[7]{}; // a, b, c, alpha, beta, gamma (1..6)
    std::string ucp_system;
    float ucp_volume = 0;
    float ucp_zero = 0;
    float ucp_m = 0;
    float ucp_f = 0;
    int ucp_n = 0;
};

} // namespace korvex
