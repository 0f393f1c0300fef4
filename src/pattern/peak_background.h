// Background of a measured pattern, and the width of its peaks in points.
#pragma once

#include <vector>

namespace korvex {

// The background under the peaks of `y` by SNIP (statistics-sensitive
// non-linear iterative peak clipping; C. G. Ryan et al., Nucl. Instr. Meth.
// B 34 (1988) 396; M. Morhac et al., Nucl. Instr. Meth. A 401 (1997) 113):
// the counts are taken through the LLS transform log(log(sqrt(y + 1) + 1) + 1),
// which evens out their counting statistics, then clipped at each point to
// the mean of its neighbours p points away, for p = 1 .. `half_width`, and
// transformed back.  A peak narrower than about `half_width` points is
// clipped away; a slope or a curve wider than that stays.
std::vector<double> snip_background(const std::vector<double>& y, int half_width);

// The full width at half maximum of the strongest peaks of `y`, in points
// (their median), measured above a coarse background.  At least 2.
double typical_fwhm_points(const std::vector<double>& y);

} // namespace korvex
