// Judgement of candidate cells: figures of merit, acceptance, recording,
// the pass over all lines, the unrefined report and the hundredth solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "run/header.h"
#include "run/run_state.h"
#include "solutions/solutions.h"
#include "test_support.h"
#include "ui/window_kit.h"

using namespace std::string_literals;

namespace korvex {
namespace {

const double pi = 3.14159265358979323846;
const double wave = 1.5406;

struct Line {
    int h, k, l;       // the reflection of a cubic cell of edge a that gives the line
    double offset;     // added to its 2-theta (degrees)
};

// The 2-theta tolerance and the Q limits that follow from it.
void set_tolerance(Run& run, float tolerance)
{
    const auto& b = run.blnk;
    run.jcount.tth_tolerance = tolerance;
    auto limit = [&](int k) {
        return 2 * b.q_obs[k] * tolerance * b.rad_per_deg /
               std::tan(b.tth_obs[k] / 2 * b.rad_per_deg);
    };
    run.jcount.dq_limit_n = limit(b.n_lines);
    run.jcount.dq_limit_last = limit(b.n_read);
}

// A cubic pattern of edge a: observed lines at the 2-theta of the listed
// reflections plus their offsets; the search's level-7 list of each line
// holds that reflection.  The first n_merit lines are the search's lines.
void cubic_pattern(Run& run, double a, const std::vector<Line>& lines, int n_merit)
{
    run.vpi = 4.0f * std::atan(1.0f);
    auto& b = run.blnk;
    b.rad_per_deg = 0.0055555557f * run.vpi;
    b.deg_per_rad = 180.0f / run.vpi;
    b.half_wave = static_cast<float>(wave / 2);
    b.density_mode = 1;
    const int n = static_cast<int>(lines.size());
    for (int i = 1; i <= n; ++i) {
        const Line& x = lines[i - 1];
        const double q = (x.h * x.h + x.k * x.k + x.l * x.l) / (a * a);
        const double tth = 2 * std::asin(wave / 2 * std::sqrt(q)) * 180 / pi + x.offset;
        const double s = std::sin(tth / 2 * pi / 180);
        b.tth_obs[i] = static_cast<float>(tth);
        b.d_obs[i] = static_cast<float>(wave / (2 * s));
        b.q_obs[i] = static_cast<float>(4 * s * s / (wave * wave));
        b.dq_obs[i] = static_cast<float>(2 * std::sin(tth * pi / 180) / (wave * wave) * 0.02 * pi / 180);
        run.baf.n_cand[7][i] = 1;
        run.baf.h_cand[7][i][1] = static_cast<std::int16_t>(x.h);
        run.baf.k_cand[7][i][1] = static_cast<std::int16_t>(x.k);
        run.baf.l_cand[7][i][1] = static_cast<std::int16_t>(x.l);
    }
    b.n_read = n;
    b.n_lines = n_merit;
    run.jcount.n_merit = n_merit;
    b.n_tolerated = 1;
    b.vol_limit = 1000.0f;
    b.cell_a = static_cast<float>(a + 0.004);
    set_tolerance(run, 0.05f);
    b.h_max_second = b.h_max_first = static_cast<int>((a + 0.1) / b.d_obs[n_merit]);
    b.h_max_all = static_cast<int>((a + 0.1) / b.d_obs[n]);
    run.jcount.fom_min = 5.0f;
}

void open_files(Run& run, const std::string& name)
{
    const auto dir = test::scratch_dir(name);
    run.namfil = (dir / "x.kvx").string();
    ASSERT_EQ(run.report.open((dir / "x.ind").string()), 0);
    ASSERT_EQ(run.summary.open((dir / "x.ucp").string()), 0);
    run.win.settings_path = (dir / "redazer04.ini").string();
}

const std::vector<Line> six_lines = {{1, 0, 0, 0.004}, {1, 1, 0, -0.006}, {1, 1, 1, 0.003},
                                     {2, 0, 0, 0.008}, {2, 1, 0, -0.002}, {2, 1, 1, -0.007}};

// M and F from their definitions for a cubic cell of edge a indexing the
// first n lines with the given reflections.
void figures_by_definition(const Run& run, double a, const std::vector<Line>& lines, int n,
                           double& m, double& f, int& n_calc)
{
    const auto& b = run.blnk;
    double sum_q = 0, sum_t = 0;
    for (int i = 1; i <= n; ++i) {
        const Line& x = lines[i - 1];
        const double qc = (x.h * x.h + x.k * x.k + x.l * x.l) / (a * a);
        const double tth_c = 2 * std::asin(wave / 2 * std::sqrt(qc)) * 180 / pi;
        const double s = std::sin(b.tth_obs[i] / 2 * pi / 180);
        sum_q += std::fabs(4 * s * s / (wave * wave) - qc);
        sum_t += std::fabs(b.tth_obs[i] - tth_c);
    }
    // Calculated lines: reflections h >= k >= l >= 0, h >= 1, up to the last
    // indexed line's Q plus its error.
    const double q_max = b.q_obs[n] + b.dq_obs[n];
    n_calc = 0;
    for (int h = 1; h <= 20; ++h)
        for (int k = 0; k <= h; ++k)
            for (int l = 0; l <= k; ++l)
                if ((h * h + k * k + l * l) / (a * a) <= q_max) ++n_calc;
    m = b.q_obs[n] / (2.0 * n_calc * (sum_q / n));
    f = n / ((sum_t / n) * n_calc);
}

TEST(Affpar, FiguresOfMeritFollowTheirDefinitions)
{
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 4.0, six_lines, 6);
    run.jcount.fom_min = 1.0e6f; // judged, then rejected before anything is written
    affpar(run, 1, 1);
    EXPECT_EQ(run.baf.merit, -1000.0f);
    EXPECT_EQ(run.jcount.accepted_count, 0);
    EXPECT_EQ(run.jcomp.kept_count, 0);
    EXPECT_EQ(run.nbre_sol.n_solutions, 0);

    // The refined edge is the weighted least-squares solution for a*^2.
    const auto& b = run.blnk;
    double num = 0, den = 0;
    for (int i = 1; i <= 6; ++i) {
        const Line& x = six_lines[i - 1];
        const double s = x.h * x.h + x.k * x.k + x.l * x.l;
        const double w2 = 1.0 / (double(b.dq_obs[i]) * b.dq_obs[i]);
        const double sn = std::sin(b.tth_obs[i] / 2 * pi / 180);
        num += w2 * s * 4 * sn * sn / (wave * wave);
        den += w2 * s * s;
    }
    const double a = 1 / std::sqrt(num / den);
    EXPECT_NEAR(run.aff.P0[1], a, 2e-5);

    double m = 0, f = 0;
    int n_calc = 0;
    figures_by_definition(run, run.aff.P0[1], six_lines, 6, m, f, n_calc);
    EXPECT_EQ(n_calc, 6);
    EXPECT_EQ(run.aff.fig.n_calc, n_calc);
    EXPECT_EQ(run.aff.fig.n_ind, 6);
    EXPECT_EQ(run.aff.fig.last_line, 6);
    EXPECT_NEAR(run.aff.fig.m, m, 2e-3 * m);
    EXPECT_NEAR(run.aff.fig.f, f, 2e-3 * f);
}

TEST(Affpar, AcceptedCellIsRecordedReportedAndLimitsTheVolume)
{
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 4.0, six_lines, 6);
    open_files(run, "affpar_accept");
    run.zero_w = 0.01f;
    affpar(run, 1, 1);
    ASSERT_NE(run.baf.merit, -1000.0f);
    EXPECT_EQ(run.nbre_sol.n_solutions, 1);
    EXPECT_EQ(run.jcount.accepted_count, 1);
    EXPECT_EQ(run.jcomp.kept_count, 1);
    EXPECT_EQ(run.solut.sol_system[1], 1);
    EXPECT_FLOAT_EQ(run.solut.sol_a[1], run.aff.P0[1]);
    EXPECT_FLOAT_EQ(run.solut.sol_c[1], run.aff.P0[1]);
    EXPECT_EQ(run.solut.sol_gamma[1], 90.0f);
    EXPECT_FLOAT_EQ(run.solut.sol_merit[1], run.baf.merit);
    const float v = run.aff.P0[1] * run.aff.P0[1] * run.aff.P0[1];
    EXPECT_FLOAT_EQ(run.blnk.vol_limit, v);
    run.report.close();
    run.summary.close();

    const std::string ind = test::read_file(run.report.path());
    EXPECT_EQ(run.solut.sol_start[1], 0);
    EXPECT_EQ(run.solut.sol_end[1], static_cast<long long>(ind.size()));
    const auto lines = test::read_lines(run.report.path());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "                     C U B I C    S Y S T E M ");
    ASSERT_EQ(lines[2].size(), 60u); // 6X, 19, 4X, 2, F9.5, 4X, 7, F9.2
    EXPECT_EQ(lines[2].substr(0, 31), "      DIRECT PARAMETERS :    A=");
    EXPECT_NEAR(std::stod(lines[2].substr(31, 9)), run.aff.P0[1], 1.1e-5);
    EXPECT_EQ(lines[2].substr(40), "    VOLUME=    64.00");
    EXPECT_EQ(lines[3].substr(0, 27), "      STANDARD DEVIATIONS :");
    // No density, no zero refinement: no Z line, no zero-shift line.
    EXPECT_EQ(ind.find("Z="), std::string::npos);
    EXPECT_EQ(ind.find("ZERO-POINT"), std::string::npos);
    EXPECT_EQ(ind.find("THE SOLUTION IS NOW USED"), std::string::npos);

    // Summary line: cell, label, volume, zero shift, M, F, N, IMP.
    const auto ucp = test::read_lines(run.summary.path());
    ASSERT_EQ(ucp.size(), 1u);
    // Columns: 3F8.4, 3F8.3, 4X, A, F11.2, 5X, F8.4, 2(1X,F10.1), 2I8.
    const std::string& u = ucp[0];
    ASSERT_EQ(u.size(), 122u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::stod(u.substr(8 * i, 8)), run.aff.P0[1], 6e-5);
    EXPECT_EQ(u.substr(24, 24), "  90.000  90.000  90.000");
    EXPECT_EQ(u.substr(48, 12), "    Cubic   ");
    EXPECT_NEAR(std::stod(u.substr(60, 11)), v, 0.006);
    EXPECT_EQ(u.substr(71, 13), "          0.0100"s.substr(3));
    EXPECT_NEAR(std::stod(u.substr(84, 11)), run.aff.fig.m, 0.06);
    EXPECT_NEAR(std::stod(u.substr(95, 11)), run.aff.fig.f, 0.06);
    EXPECT_EQ(u.substr(106), "       6       0");

    // Window line.
    ASSERT_FALSE(t.kit.lines.empty());
    EXPECT_NE(t.kit.lines.back().find("CELL VOLUME"), std::string::npos);
}

TEST(Affpar, PassOverAllLinesFollowsWhenMoreLinesWereRead)
{
    std::vector<Line> ten = six_lines;
    ten.push_back({2, 2, 0, 0.005});
    ten.push_back({3, 0, 0, -0.004}); // also 2 2 1
    ten.push_back({3, 1, 0, 0.002});
    ten.push_back({3, 1, 1, -0.003});
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 4.0, ten, 6);
    open_files(run, "affpar_all_lines");
    affpar(run, 1, 1);
    ASSERT_NE(run.baf.merit, -1000.0f);
    EXPECT_EQ(run.nbre_sol.n_solutions, 1);
    EXPECT_EQ(run.rec.all_lines_pass, 1);
    EXPECT_EQ(run.aff.fig.n_c, 10);
    EXPECT_EQ(run.aff.fig.n_ind, 10);
    EXPECT_EQ(run.baf.n_cand[8][8], 2); // 3 0 0 and 2 2 1
    EXPECT_EQ(run.aff.fig.last_line, 10);
    run.report.close();
    const std::string ind = test::read_file(run.report.path());
    const auto header = ind.find("   THE SOLUTION IS NOW USED TO TRY TO INDEX ALL INPUT  10 LINES :");
    ASSERT_NE(header, std::string::npos);
    EXPECT_EQ(run.solut.sol_end[1], static_cast<long long>(ind.size()));
    EXPECT_NE(ind.find("* AVERAGE 2-Theta DIFFERENCE FOR INDEXED LINES ="), std::string::npos);
    // The row of line 8: two reflections, a full row and a continuation row.
    const auto lines = test::read_lines(run.report.path());
    int full = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind("    2   2   1", 0) == 0 || lines[i].rfind("    3   0   0", 0) == 0) ++full;
    EXPECT_EQ(full, 2); // once in the block of the all-lines pass only
}

TEST(Affpar, TwoLinesWithTheSameSingleReflectionCountAsOneUnindexed)
{
    // Lines 5 and 6 are both 2 1 0.
    std::vector<Line> lines = {{1, 0, 0, 0.004}, {1, 1, 0, -0.006}, {1, 1, 1, 0.003},
                               {2, 0, 0, 0.008}, {2, 1, 0, -0.012}, {2, 1, 0, 0.012},
                               {2, 1, 1, -0.007}};
    for (int tolerated : {1, 2}) {
        SCOPED_TRACE(tolerated);
        test::TestRun t;
        korvex::Run& run = *t;
        cubic_pattern(run, 4.0, lines, 7);
        open_files(run, "affpar_pair");
        run.blnk.n_tolerated = tolerated;
        affpar(run, 1, 1);
        if (tolerated == 1) {
            EXPECT_EQ(run.baf.merit, -1000.0f);
            EXPECT_EQ(run.nbre_sol.n_solutions, 0);
            EXPECT_EQ(run.jcomp.kept_count, 0);
            continue;
        }
        ASSERT_NE(run.baf.merit, -1000.0f);
        EXPECT_EQ(run.aff.fig.n_ind, 6);
        EXPECT_EQ(run.baf.h_cand[8][5][2], -808);
        EXPECT_EQ(run.baf.h_cand[8][6][2], -808);
        EXPECT_EQ(run.baf.h_cand[8][7][2], 808);
        run.report.close();
        int starred = 0;
        for (const auto& l : test::read_lines(run.report.path()))
            if (l.rfind(" *  2   1   0", 0) == 0 && l.size() > 2 && l.substr(l.size() - 2) == " *")
                ++starred;
        EXPECT_EQ(starred, 2);
    }
}

TEST(Affpar, ACellEqualToARecordedOneIsRejected)
{
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 4.0, six_lines, 6);
    open_files(run, "affpar_duplicate");
    run.nbre_sol.n_solutions = 1;
    run.solut.sol_a[1] = run.solut.sol_b[1] = run.solut.sol_c[1] = 4.01f;
    run.solut.sol_alpha[1] = run.solut.sol_beta[1] = run.solut.sol_gamma[1] = 90.0f;
    run.solut.sol_system[1] = 1;
    affpar(run, 1, 1);
    EXPECT_EQ(run.baf.merit, -1000.0f);
    EXPECT_EQ(run.nbre_sol.n_solutions, 1);
    EXPECT_EQ(run.jcount.accepted_count, 0);

    // 0.05 A away: a new solution.
    run.solut.sol_a[1] = run.solut.sol_b[1] = run.solut.sol_c[1] = 4.05f;
    affpar(run, 1, 1);
    EXPECT_NE(run.baf.merit, -1000.0f);
    EXPECT_EQ(run.nbre_sol.n_solutions, 2);
}

TEST(Affpar, FirstCellOfASearchWithTooFewObservationsIsReportedUnrefined)
{
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 4.0, six_lines, 6);
    open_files(run, "affpar_unrefined");
    // Only line 1 has a single reflection in the search's lists.
    for (int i = 2; i <= 6; ++i) {
        run.baf.n_cand[7][i] = 2;
        run.baf.h_cand[7][i][2] = 4;
        run.baf.k_cand[7][i][2] = 4;
        run.baf.l_cand[7][i][2] = 4;
    }
    run.aff.zero2th = 0.3f; // left by an earlier call
    affpar(run, 1, 1);
    EXPECT_EQ(run.jcount.unrefined_flag, 1);
    EXPECT_EQ(run.baf.merit, -1000.0f);
    EXPECT_EQ(run.nbre_sol.n_solutions, 0);  // removed from the solution list
    EXPECT_EQ(run.jcount.accepted_count, 0);
    EXPECT_EQ(run.jcomp.kept_count, 1);      // but it stays kept for the search
    EXPECT_EQ(run.aff.zero2th, 0.0f);
    EXPECT_FLOAT_EQ(run.aff.P0[1], 4.004f);  // the candidate itself
    run.report.close();
    run.summary.close();
    const std::string ind = test::read_file(run.report.path());
    EXPECT_EQ(ind.find("\r\n          WARNING ! THE FOLLOWING SOLUTION IS NOT REFINED !\r\n"), 0u);
    EXPECT_EQ(test::read_lines(run.summary.path()).size(), 1u);

    // The second cell of the same search with too few observations is
    // rejected.
    test::TestRun t2;
    korvex::Run& run2 = *t2;
    cubic_pattern(run2, 4.0, six_lines, 6);
    for (int i = 2; i <= 6; ++i) run2.baf.n_cand[7][i] = 2;
    run2.jcomp.kept_count = 1;
    affpar(run2, 1, 1);
    EXPECT_EQ(run2.baf.merit, -1000.0f);
    EXPECT_EQ(run2.jcomp.kept_count, 1);
    EXPECT_EQ(run2.jcount.accepted_count, 0);
}

TEST(Affpar, TheHundredthSolutionStopsTheRun)
{
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 4.0, six_lines, 6);
    open_files(run, "affpar_hundred");
    run.report.write("(A)", {"HEADER"});
    run.solut.sol_start[0] = run.report.size();
    run.nbre_sol.n_solutions = 99;
    for (int i = 1; i <= 99; ++i) {
        run.solut.sol_a[i] = run.solut.sol_b[i] = run.solut.sol_c[i] = 10.0f + 0.1f * i;
        run.solut.sol_alpha[i] = run.solut.sol_beta[i] = run.solut.sol_gamma[i] = 90.0f;
        run.solut.sol_system[i] = 1;
        run.solut.sol_merit[i] = 1.0f;
        run.solut.sol_start[i] = run.solut.sol_end[i] = run.solut.sol_start[0];
    }
    run.jcount.fom_min = 5.0f;
    bool ended = false;
    try {
        affpar(run, 1, 1);
    } catch (const ProgramEnd&) {
        ended = true;
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(run.nbre_sol.n_solutions, 100);
    run.report.close();
    const std::string ind = test::read_file(run.report.path());
    const auto block = ind.find("C U B I C");
    const auto total = ind.find("  --- T O T A L   CALCULATION TIME : ");
    const auto warn = ind.find("          W A R N I N G   :\r\n      THE NUMBER OF SOLUTIONS FOUND,WITH M( 6) .GT. 5.00, IS GREATER THAN 100\r\n");
    const auto refs = ind.find("        KORVEX04 : USEFUL REFERENCES\r\n        --------\r\n          * ");
    ASSERT_NE(block, std::string::npos);
    ASSERT_NE(total, std::string::npos);
    ASSERT_NE(warn, std::string::npos);
    ASSERT_NE(refs, std::string::npos);
    EXPECT_LT(block, total);
    EXPECT_LT(total, warn);
    EXPECT_LT(warn, refs);
    EXPECT_NE(ind.find("de Wolff, J. Appl. Cryst. 1 (1968) 108-113"), std::string::npos);
    EXPECT_NE(ind.find("J. Appl. Cryst. 12 (1979) 60-65"), std::string::npos);
    EXPECT_EQ(run.solut.closing_end, static_cast<long long>(ind.size()));
    EXPECT_GT(run.solut.closing_start, static_cast<long long>(total));
    // The final report was made.
    const auto ord = std::filesystem::path(run.namfil).replace_extension(".ord");
    EXPECT_TRUE(std::filesystem::exists(ord));

    // The three reference lines are those of the normal closing lines.
    const auto ind_lines = test::read_lines(run.report.path());
    const auto at = std::find(ind_lines.begin(), ind_lines.end(), "        KORVEX04 : USEFUL REFERENCES");
    ASSERT_GE(ind_lines.end() - at, 5);
    test::TestRun t2;
    korvex::Run& closing = *t2;
    open_files(closing, "affpar_hundred_closing");
    try {
        write_closing_lines(closing);
    } catch (const ProgramEnd&) {
    }
    closing.report.close();
    const auto end_lines = test::read_lines(closing.report.path());
    const auto at2 = std::find(end_lines.begin(), end_lines.end(), "        KORVEX04 : USEFUL REFERENCES");
    ASSERT_GE(end_lines.end() - at2, 5);
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(at[i], at2[i]) << i;
}

} // namespace
} // namespace korvex

namespace korvex {
namespace {

// Cubic lines of every h^2 + k^2 + l^2 from 1 to 29 that a cubic lattice
// allows (7, 15, 23 and 28 are not sums of three squares): 25 lines.
std::vector<Line> twenty_five_lines()
{
    std::vector<Line> lines;
    for (int s = 1; s <= 29; ++s) {
        bool found = false;
        for (int h = 1; h <= 5 && !found; ++h)
            for (int k = 0; k <= h && !found; ++k)
                for (int l = 0; l <= k && !found; ++l)
                    if (h * h + k * k + l * l == s) {
                        lines.push_back({h, k, l, 0.004 * std::sin(2.3 * s)});
                        found = true;
                    }
    }
    return lines;
}

TEST(Affpar, TwentyFiveIndexedLinesGiveTheTwentyLineFigures)
{
    const std::vector<Line> lines = twenty_five_lines();
    ASSERT_EQ(lines.size(), 25u);
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 10.0, lines, 8);
    set_tolerance(run, 0.03f);
    open_files(run, "affpar_twenty");
    affpar(run, 1, 1);
    ASSERT_NE(run.baf.merit, -1000.0f);
    const auto& fig = run.aff.fig;
    ASSERT_EQ(fig.n_ind, 25);
    EXPECT_EQ(fig.line20, 20);

    // M20 and F20 from their definitions, with the refined edge.
    const double a = run.aff.P0[1];
    const auto& b = run.blnk;
    double sum_q = 0, sum_t = 0;
    for (int i = 1; i <= 20; ++i) {
        const Line& x = lines[i - 1];
        const double qc = (x.h * x.h + x.k * x.k + x.l * x.l) / (a * a);
        const double s = std::sin(b.tth_obs[i] / 2 * pi / 180);
        sum_q += std::fabs(4 * s * s / (wave * wave) - qc);
        sum_t += std::fabs(b.tth_obs[i] - 2 * std::asin(wave / 2 * std::sqrt(qc)) * 180 / pi);
    }
    const double q20 = b.q_obs[20] + b.dq_obs[20];
    int n20 = 0;
    for (int h = 1; h <= 20; ++h)
        for (int k = 0; k <= h; ++k)
            for (int l = 0; l <= k; ++l)
                if ((h * h + k * k + l * l) / (a * a) <= q20) ++n20;
    EXPECT_EQ(fig.n_calc20, n20);
    const double m20 = q20 / (2.0 * n20 * (sum_q / 20));
    const double f20 = 20 / ((sum_t / 20) * n20);
    EXPECT_NEAR(fig.m20, m20, 3e-3 * m20);
    EXPECT_NEAR(fig.f20, f20, 3e-3 * f20);

    run.report.close();
    const auto rep = test::read_lines(run.report.path());
    std::size_t at = 0;
    for (std::size_t i = 0; i < rep.size(); ++i)
        if (rep[i] == "                 1.- M( 20) =" + format_text("(F7.1)", {fig.m20})) at = i;
    ASSERT_GT(at, 0u);
    EXPECT_EQ(rep[at - 1], "          * FIGURES OF MERIT");
    EXPECT_EQ(rep[at + 1].substr(0, 29), "                 2.- F( 20) =");
    EXPECT_EQ(rep[at + 2].substr(0, 29), "                 3.- F( 25) =");
}

} // namespace
} // namespace korvex

namespace korvex {
namespace {

TEST(Affpar, AFailedPassOverAllLinesKeepsTheFirstPassSolution)
{
    // Lines 1-6 shifted by -1.9 degrees, lines 7-10 by -2.9: the zero shift
    // of the first six lines is accepted, that of all ten lines exceeds 2
    // degrees.
    std::vector<Line> ten = six_lines;
    ten.push_back({2, 2, 0, -1.0});
    ten.push_back({3, 1, 0, -1.0});
    ten.push_back({2, 2, 2, -1.0});
    ten.push_back({3, 2, 0, -1.0});
    for (auto& x : ten) x.offset -= 1.9;
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 4.0, ten, 6);
    run.jcount.zero_ref = 1;
    set_tolerance(run, 1.2f);
    // Lines 7-10 weigh far more: all ten lines call for a shift near 2.9.
    for (int i = 7; i <= 10; ++i) run.blnk.dq_obs[i] *= 0.01f;
    open_files(run, "affpar_all_lines_fail");
    affpar(run, 1, 1);
    ASSERT_EQ(run.nbre_sol.n_solutions, 1); // recorded by the first pass
    EXPECT_EQ(run.baf.merit, -1000.0f);
    EXPECT_EQ(run.jcount.accepted_count, 0);
    EXPECT_EQ(run.jcomp.kept_count, 0);
    EXPECT_GT(std::fabs(run.aff.zero2th), 2.0f);
    EXPECT_EQ(run.blnk.vol_limit, 1000.0f); // no volume update after a rejection
    run.report.close();
    const auto rep = test::read_lines(run.report.path());
    ASSERT_GE(rep.size(), 4u);
    EXPECT_EQ(rep[rep.size() - 4], "   ==============================================================");
    EXPECT_EQ(rep[rep.size() - 3],
              "      The refinement of this solution has been stopped due to a divergence!");
    EXPECT_EQ(rep[rep.size() - 2], "                                    ---------");
    EXPECT_EQ(rep[rep.size() - 1], "");
    EXPECT_LT(run.solut.sol_end[1], static_cast<long long>(test::read_file(run.report.path()).size()));
}

// A cell reported unrefined whose pass over all lines is rejected: the count
// of accepted cells is raised at entry, lowered by the rejection and lowered
// again when the unrefined cell leaves the solution list.
TEST(Affpar, UnrefinedCellRejectedOverAllLinesLowersTheCountTwice)
{
    // Every line 2.2 degrees low (a zero shift beyond the 2 degrees
    // allowed); a tolerance of 2.3 degrees still gives each line its one
    // reflection when all seven lines are indexed.
    std::vector<Line> seven = six_lines;
    seven.push_back({2, 2, 0, 0.0});
    for (auto& x : seven) x.offset -= 2.2;
    test::TestRun t;
    korvex::Run& run = *t;
    cubic_pattern(run, 4.0, seven, 6);
    run.jcount.zero_ref = 1;
    run.jcount.fom_min = 0.01f;
    set_tolerance(run, 2.3f);
    // Only lines 1 and 2 have a single reflection in the search's lists:
    // with the zero shift refined there is no degree of freedom; line 7
    // gives one over all lines.
    for (int i = 3; i <= 6; ++i) {
        run.baf.n_cand[7][i] = 2;
        run.baf.h_cand[7][i][2] = 4;
        run.baf.k_cand[7][i][2] = 4;
        run.baf.l_cand[7][i][2] = 4;
    }
    open_files(run, "affpar_unrefined_rejected");
    affpar(run, 1, 1);
    EXPECT_EQ(run.jcount.unrefined_flag, 1);
    EXPECT_GT(std::fabs(run.aff.zero2th), 2.0f); // the pass over all lines was rejected
    EXPECT_EQ(run.baf.merit, -1000.0f);
    EXPECT_EQ(run.nbre_sol.n_solutions, 0);
    EXPECT_EQ(run.jcount.accepted_count, -1);
    EXPECT_EQ(run.jcomp.kept_count, 1);
}

} // namespace
} // namespace korvex

namespace korvex {
namespace {

// The first pass judged on its own (as the triclinic search's threads judge
// ahead): it calls a rejection silent exactly when affpar rejects the cell
// in its first pass, writing nothing, and it leaves the counts as affpar
// does.
struct SilentCase {
    const char* name;
    void (*setup)(korvex::Run&);
    bool silent; // affpar rejects the cell without writing anything
};

const SilentCase silent_cases[] = {
    {"accepted", [](korvex::Run&) {}, false},
    {"figure_below_minimum", [](korvex::Run& run) { run.jcount.fom_min = 1.0e6f; }, true},
    {"equal_to_a_recorded_solution",
     [](korvex::Run& run) {
         run.nbre_sol.n_solutions = 1;
         run.solut.sol_a[1] = run.solut.sol_b[1] = run.solut.sol_c[1] = 4.01f;
         run.solut.sol_alpha[1] = run.solut.sol_beta[1] = run.solut.sol_gamma[1] = 90.0f;
         run.solut.sol_system[1] = 1;
     },
     true},
    {"too_many_unindexed_lines", [](korvex::Run& run) { run.blnk.n_tolerated = 0; }, true},
    {"too_few_observations_with_a_cell_kept",
     [](korvex::Run& run) {
         for (int i = 2; i <= 6; ++i) run.baf.n_cand[7][i] = 2;
         run.jcomp.kept_count = 1;
     },
     true},
    {"too_few_observations_first_cell_reported_unrefined",
     [](korvex::Run& run) {
         for (int i = 2; i <= 6; ++i) run.baf.n_cand[7][i] = 2;
     },
     false},
};

TEST(AffparFirstPass, RejectsSilentlyExactlyWhereAffparDoes)
{
    for (const SilentCase& c : silent_cases) {
        SCOPED_TRACE(c.name);
        test::TestRun judged, alone;
        for (korvex::Run* r : {&*judged, &*alone}) {
            cubic_pattern(*r, 4.0, six_lines, 6);
            c.setup(*r);
        }
        open_files(*judged, std::string("affpar_first_pass_a_") + c.name);
        open_files(*alone, std::string("affpar_first_pass_b_") + c.name);
        const int accepted0 = alone->jcount.accepted_count, kept0 = alone->jcomp.kept_count;
        const int solutions0 = alone->nbre_sol.n_solutions;

        affpar(*judged, 1, 1);
        const bool affpar_silent = judged->baf.merit == -1000.0f && judged->report.size() == 0 &&
                                   judged->nbre_sol.n_solutions == solutions0;
        EXPECT_EQ(affpar_silent, c.silent);

        const bool silent = affpar_rejects_silently(*alone, 1, 1);
        EXPECT_EQ(silent, c.silent);
        EXPECT_EQ(alone->report.size(), 0);
        EXPECT_EQ(alone->nbre_sol.n_solutions, solutions0);
        EXPECT_EQ(alone->jcount.accepted_count, accepted0);
        EXPECT_EQ(alone->jcomp.kept_count, kept0);
        if (silent) {
            EXPECT_EQ(alone->baf.merit, -1000.0f);
            EXPECT_EQ(judged->jcount.accepted_count, accepted0);
            EXPECT_EQ(judged->jcomp.kept_count, kept0);
        }
    }
}

} // namespace
} // namespace korvex
