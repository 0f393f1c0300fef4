/*
 * Builds the run state, handing sole ownership to the caller.
 */
#include "run/run_state.h"

namespace korvex {

std::unique_ptr<Run> make_run()
{
    auto run = std::make_unique<Run>();
    run->blnk.unit_in = 7;
    run->blnk.unit_out = 8;
    // Already zero from `BLNK`-style brace initialisation; restated as start-up values.
    run->nbre_sol.n_solutions = 0;
    run->jcount.accepted_count = 0;
    run->npos_ref.copy_lists = 1;
    run->jcount.unrefined_flag = 0;
    return run;
}

} // namespace korvex
