// Set-up shared by the search tests: dichotomy widths, an open volume window,
// a stand-in for the refinement and a working report in a scratch directory.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace korvex::test {

// Returns the path of the opened working report.
inline std::filesystem::path prepare_search_run(Run& run, const std::string& name,
                                                void (*hook)(Run&, int, int))
{
    run.blnk.step0 = 0.4f;
    for (int k = 1; k <= 6; ++k) run.blnk.step_by_level[k] = 0.4f * std::pow(0.5f, k);
    run.blnk.vol_low = 0.0f;
    run.blnk.vol_high = 5000.0f;
    run.blnk.vol_limit = 5000.0f;
    run.blnk.extended_search = 0;
    run.affpar_hook = hook;
    auto path = scratch_dir(name) / "run.ind";
    EXPECT_EQ(run.report.open(path.string()), 0);
    return path;
}

} // namespace korvex::test
