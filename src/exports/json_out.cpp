// Results of a run as JSON, built from the solution list and the records
// kept for the result files (solutions/solution_record.h).
#include "exports/json_out.h"

#include <charconv>
#include <cmath>

#include "lattice/lattice_results.h"
#include "run/options.h"
#include "run/run_state.h"
#include "solutions/solutions.h"

namespace korvex {

using nlohmann::json;

namespace {

// A 4-byte real as the shortest decimal that reads back as the same float
// (5.431f gives 5.431, not 5.4310002326965332); null when not finite.
json real(float v)
{
    // JSON has no way to write NaN or infinity as a number.
    if (!std::isfinite(v)) return nullptr;
    char buf[40];
    // Without a precision, to_chars gives the shortest text that reads back as the same float.
    // Forty characters are more than such a text can need, so the error code is not looked at.
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    double d = 0;
    // Reading the text back as a double is what keeps the output short: 0.1f becomes "0.1" and
    // then the double 0.1, where a plain conversion would print as 0.10000000149011612.
    std::from_chars(buf, end, d);
    return d;
}

const char* system_name(int system)
{
    static const char* const names[7] = {"",           "cubic",      "tetragonal", "hexagonal",
                                         "orthorhombic", "monoclinic", "triclinic"};
    // The range test guards the table; a code outside 1 to 6 is named triclinic, in step with the
    // default case of parameter_names.
    return system >= 1 && system <= 6 ? names[system] : "triclinic";
}

// Names of the refined parameters of a system, in the order of P0.
std::vector<const char*> parameter_names(int system)
{
    // Lists only the cell parameters that are free in the system, so tetragonal and hexagonal
    // share a and c. The order matters, because block_json pairs the names with the standard
    // deviations by position.
    switch (system) {
    case 1: return {"a"};
    case 2:
    case 3: return {"a", "c"};
    case 4: return {"a", "b", "c"};
    case 5: return {"a", "b", "c", "beta"};
    default: return {"a", "b", "c", "alpha", "beta", "gamma"};
    }
}

// The array counts from 1: elements 1 to 3 are the lengths and 4 to 6 the angles, so it must have
// at least seven elements.
json cell_json(const float* c)
{
    return {{"a", real(c[1])},     {"b", real(c[2])},    {"c", real(c[3])},
            {"alpha", real(c[4])}, {"beta", real(c[5])}, {"gamma", real(c[6])}};
}

std::string trimmed_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

} // namespace

// The JSON library finds this function and the next through the namespace of their argument types,
// so they stand outside the unnamed namespace. This is what lets whole lists of reflections and
// lines be assigned to a JSON value.
void to_json(json& j, const RecordedReflection& r)
{
    j = {{"h", r.h},
         {"k", r.k},
         {"l", r.l},
         {"d_cal", real(r.d_cal)},
         {"q_cal", real(r.q_cal)},
         {"two_theta_cal", real(r.tth_cal)},
         {"delta_d", real(r.dd)},
         {"delta_q", real(r.dq)},
         {"delta_2theta", real(r.dtth)}};
}

void to_json(json& j, const RecordedLine& l)
{
    j = {{"line", l.line},
         {"d_obs", real(l.d_obs)},
         {"q_obs", real(l.q_obs)},
         {"two_theta_obs", real(l.tth_obs)},
         {"indexed", !l.refl.empty()},
         {"star", l.star},
         {"reflections", l.refl}};
    // Only a line without reflections gets this key; for an indexed line it is absent and not
    // null.
    if (l.refl.empty())
        j["nearest"] = {{"h", l.near_h},
                        {"k", l.near_k},
                        {"l", l.near_l},
                        {"calc_minus_obs_2theta", real(l.near_diff)}};
}

namespace {

// Serves both the search lines and the pass over all lines. The block k holds the results of one
// of them, while s gives what they share: the crystal system and the zero shift already applied.
json block_json(const Run& run, const SolutionRecord& s, const SolutionBlock& k)
{
    json j;
    j["cell"] = cell_json(k.cell);
    json sigma = json::object();
    const auto names = parameter_names(s.system);
    // Names count from 0 and sigma from 1. For a tetragonal cell, sigma[1] goes to "a" and
    // sigma[2] to "c".
    for (std::size_t i = 0; i < names.size(); ++i) sigma[names[i]] = real(k.sigma[i + 1]);
    j["standard_deviations"] = sigma;
    j["volume"] = real(k.volume);
    // Only monoclinic and triclinic solutions, codes 5 and 6, report a reduced cell. The others
    // write null, so the key is there in either case.
    if (s.system >= 5) {
        json red = cell_json(k.red);
        red["volume"] = real(k.vol_red);
        j["reduced_cell"] = red;
    } else {
        j["reduced_cell"] = nullptr;
    }
    // The refined part is null when no refinement was asked for, which differs from a refined
    // shift of 0. The total adds both parts: 0.02 applied and 0.01 refined give 0.03.
    const bool refined = run.jcount.zero_ref == 1;
    j["zero_shift"] = {{"applied", real(s.zero_w)},
                       {"refined", refined ? real(k.zero2th) : json(nullptr)},
                       {"total", real(s.zero_w + k.zero2th)}};
    j["lines_considered"] = k.n_c;
    j["lines_indexed"] = k.n_ind;
    j["lines_unindexed"] = k.n_unindexed;
    j["reflections_calculated"] = k.n_calc;
    j["mean_delta_q"] = real(k.mean_q);
    j["mean_abs_delta_2theta"] = real(k.mean_abs);
    j["mean_delta_2theta"] = real(k.mean_signed);
    j["M"] = {{"N", k.n_ind}, {"value", real(k.m)}};
    j["F"] = {{"N", k.n_ind},
              {"value", real(k.f)},
              {"mean_abs_delta_2theta", real(k.mean_abs)},
              {"reflections_calculated", k.n_calc}};
    // The figures for twenty lines exist only when this flag is set; otherwise both keys are
    // written as null.
    if (k.twenty) {
        j["M20"] = {{"N", 20}, {"value", real(k.m20)}, {"reflections_calculated", k.n_calc20}};
        j["F20"] = {{"N", 20},
                    {"value", real(k.f20)},
                    {"mean_abs_delta_2theta", real(k.mean_abs20)},
                    {"reflections_calculated", k.n_calc20}};
    } else {
        j["M20"] = nullptr;
        j["F20"] = nullptr;
    }
    j["lines"] = k.lines;
    return j;
}

json input_json(const Run& run)
{
    const auto& in = run.run_input;
    const auto& w = run.win;
    const auto& r = run.results;
    static const char* const kinds[5] = {"", "theta", "2-theta", "d", "Q"};
    json j;
    // The dot is added only when there is an extension, so a bare name does not end in one.
    j["file"] = w.file_ext.empty() ? w.file_base : w.file_base + "." + w.file_ext;
    j["title"] = trimmed_right(in.title);
    j["wavelength"] = real(in.wave);
    j["wavelengths"] = {{"wave1", real(w.wave1)}, {"wave2", real(w.wave2)}, {"ratio", real(w.wave_ratio)}};
    // A kind outside 1 to 4 is reported as 2-theta, and the test also keeps the index inside the
    // table.
    j["data_kind"] = in.data_kind >= 1 && in.data_kind <= 4 ? kinds[in.data_kind] : "2-theta";
    json systems = json::array();
    // Slot 0 is a filler, so that each position equals the system code which system_name expects.
    // With only slots 1 and 5 set, the list is cubic and monoclinic.
    const int searched[7] = {0,
                             in.search_cubic,
                             in.search_tetragonal,
                             in.search_hexagonal,
                             in.search_orthorhombic,
                             in.search_monoclinic,
                             in.search_triclinic};
    for (int i = 1; i <= 6; ++i)
        if (searched[i] != 0) systems.push_back(system_name(i));
    j["systems"] = systems;
    j["limits"] = {{"a_max", real(r.a_max)},       {"b_max", real(r.b_max)},
                   {"c_max", real(r.c_max)},       {"vol_min", real(in.vol_min)},
                   {"vol_max", real(in.vol_max)},  {"beta_min", real(r.beta_min)},
                   {"beta_max", real(r.beta_max)}};
    // The flag errors_per_line is true when the pos_error given in the input is 1 to within
    // 0.00001, whereas the pos_error written here is the one kept in the results.
    j["options"] = {{"n_lines", run.jcount.n_merit},
                    {"pos_error", real(r.pos_error)},
                    {"errors_per_line", std::fabs(in.pos_error - 1.0f) <= 0.00001f},
                    {"fom_min", real(run.jcount.fom_min)},
                    {"n_impurity", in.n_impurity},
                    {"zero_option", real(in.zero_option)},
                    {"zero_ref", run.jcount.zero_ref == 1},
                    {"extended_search", run.blnk.extended_search == 1},
                    {"data_columns", in.data_columns},
                    {"two_theta_tolerance", real(r.tth_tolerance)}};
    // One product tests all three inputs: a zero in any of them makes it 0, and the density is
    // then null.
    if (in.mol_weight * in.density * in.density_error > 0.0001f)
        j["density"] = {{"mol_weight", real(in.mol_weight)},
                        {"density", real(in.density)},
                        {"density_error", real(in.density_error)}};
    else
        j["density"] = nullptr;
    // A negative code stands for no instrument and becomes null; 0 is a valid code and is written.
    j["instrument"] = w.instrm >= 0 ? json(w.instrm) : json(nullptr);
    json lines = json::array();
    // The arrays of lines read count from 1, so the index doubles as the line number in the
    // output.
    for (int i = 1; i <= r.n_read; ++i) {
        const auto k = static_cast<std::size_t>(i);
        lines.push_back({{"line", i}, {"position", real(r.x_read[k])}, {"error", real(r.e_read[k])}});
    }
    j["lines"] = lines;
    return j;
}

json passes_json(const Run& run)
{
    json out = json::array();
    for (const auto& p : run.results.passes) {
        json lines = json::array();
        // The arrays of a pass count from 1 as well, and p.n is the last index used.
        for (int i = 1; i <= p.n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            lines.push_back({{"line", i},
                             {"d", real(p.d[k])},
                             {"d_error", real(p.dd[k])},
                             {"q", real(p.q[k])},
                             {"q_error", real(p.dq[k])},
                             {"two_theta", real(p.tth[k])}});
        }
        out.push_back({{"pass", p.pass}, {"zero_shift", real(p.zero_w)}, {"lines", lines}});
    }
    return out;
}

} // namespace

json results_json(const Run& run)
{
    json j;
    j["program"] = {{"name", "KORVEX06"}, {"version", program_version}};
    j["input"] = input_json(run);
    j["passes"] = passes_json(run);

    // Keeps the count within idx below, which has max_solutions + 1 slots.
    int n = std::clamp(run.nbre_sol.n_solutions, 0, max_solutions);
    // Records also start at index 1, so n solutions need n + 1 elements. A count of 5 with only 4
    // elements is cut to 3; an empty list gives -1, which the test below turns into no solutions.
    if (static_cast<std::size_t>(n) + 1 > run.results.solutions.size())
        n = static_cast<int>(run.results.solutions.size()) - 1;
    json sols = json::array();
    if (n > 0) {
        int idx[max_solutions + 1];
        // Fills idx from 1 to n with solution numbers in ranking order. The output keeps both: the
        // rank is the place in that order, the number is the index of the record.
        ord_order(run, idx, n);
        const bool all_lines_pass = run.blnk.n_read > run.jcount.n_merit;
        // Two ways of counting meet in this loop: records are looked up by solution number, while
        // run.lattice is ordered by rank and starts at 0, so rank 1 takes its first element.
        for (int rank = 1; rank <= n; ++rank) {
            const SolutionRecord& s = run.results.solutions[static_cast<std::size_t>(idx[rank])];
            json js;
            js["rank"] = rank;
            js["number"] = idx[rank];
            js["pass"] = s.pass;
            js["system"] = system_name(s.system);
            js["merit"] = real(s.merit);
            js["search_lines"] = block_json(run, s, s.first);
            // Null when the block was never written; all_lines_stopped then tells a pass that was
            // given up from one that was not needed because no lines lay beyond the search lines.
            js["all_lines"] = s.all.written ? block_json(run, s, s.all) : json(nullptr);
            // The pass over all lines began but its refinement was given up.
            js["all_lines_stopped"] = all_lines_pass && !s.all.written;
            // The lattice of the solution (NAME.lat), unless --no-lattice.
            if (static_cast<std::size_t>(rank) <= run.lattice.size())
                js["lattice"] = run.lattice[static_cast<std::size_t>(rank) - 1];
            sols.push_back(js);
        }
    }
    // Without solutions this is an empty array, so a reader can loop over it without a special
    // case.
    j["solutions"] = sols;
    return j;
}

} // namespace korvex
