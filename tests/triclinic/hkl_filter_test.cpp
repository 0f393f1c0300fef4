// Pre-test of whole index sets against a plain 64-bit evaluation of each
// reflection's Q range, on the vector path and without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "triclinic/hkl_filter.h"

namespace korvex {
namespace {

using i64 = long long;

// Lower and upper end of c * X over [lo, hi], from the two products.
i64 end_min(i64 c, i64 lo, i64 hi) { return std::min(c * lo, c * hi); }
i64 end_max(i64 c, i64 lo, i64 hi) { return std::max(c * lo, c * hi); }

struct Table {
    std::vector<i64> base_min, base_max, c1, c2;
};

// n reflections: index products in -81..81 (zero among them), base ranges
// around `centre` whose sums with the terms pass 2^31 when `large`.
Table random_table(std::mt19937& rng, int n, i64 centre, i64 spread)
{
    std::uniform_int_distribution<int> coef(-81, 81);
    std::uniform_int_distribution<i64> off(-spread, spread), width(0, spread / 4);
    Table t;
    for (int i = 0; i < n; ++i) {
        const i64 lo = centre + off(rng);
        t.base_min.push_back(lo);
        t.base_max.push_back(lo + width(rng));
        t.c1.push_back(i % 7 == 0 ? 0 : coef(rng));
        t.c2.push_back(coef(rng));
    }
    return t;
}

TEST(HklFilter, PositionsAndAnyEqualThePlainTestOnEveryPath)
{
    std::mt19937 rng(12345);
    const struct {
        i64 centre, spread;
        int x_lo, x_hi; // bounds of both parameters
    } cases[] = {
        {50'000'000, 40'000'000, -2'000'000, 3'000'000},            // small sums, cross terms of both signs
        {3'000'000'000LL, 2'000'000'000, 20'000'000, 26'000'000},   // sums beyond 2^31
        {-1'000'000'000, 500'000'000, -26'000'000, -20'000'000},    // negative bounds
    };
    int some_pass = 0, none_pass = 0;
    for (const auto& c : cases) {
        for (int n : {0, 1, 3, 4, 7, 37, 600}) {
            const Table t = random_table(rng, n, c.centre, c.spread);
            for (int two = 0; two < 2; ++two) {
                for (int w = 0; w < 8; ++w) {
                    // Spans from narrow to wide around the table's centre;
                    // the last lies beyond every range.
                    const i64 half = w == 7 ? 1 : (c.spread >> (7 - w));
                    const i64 mid = w == 7 ? c.centre + 1000 * c.spread : c.centre;
                    HklFilter f{t.base_min.data(), t.base_max.data(), t.c1.data(), c.x_lo, c.x_hi,
                                two ? t.c2.data() : nullptr, c.x_lo, c.x_lo + (c.x_hi - c.x_lo) / 2,
                                mid - half, mid + half};
                    std::vector<int> want;
                    for (int i = 0; i < n; ++i) {
                        i64 qmin = t.base_min[i] + end_min(t.c1[i], f.x1_lo, f.x1_hi);
                        i64 qmax = t.base_max[i] + end_max(t.c1[i], f.x1_lo, f.x1_hi);
                        if (two) {
                            qmin += end_min(t.c2[i], f.x2_lo, f.x2_hi);
                            qmax += end_max(t.c2[i], f.x2_lo, f.x2_hi);
                        }
                        if (qmin <= f.w_hi && f.w_lo <= qmax) want.push_back(i);
                    }
                    (want.empty() ? none_pass : some_pass)++;
                    for (bool scalar : {false, true}) {
                        std::vector<int> out(n + 1);
                        const int m = hkl_filter(f, n, out.data(), scalar);
                        out.resize(m);
                        EXPECT_EQ(out, want) << "n " << n << " span " << w << " scalar " << scalar;
                        EXPECT_EQ(hkl_filter_any(f, n, scalar), !want.empty())
                            << "n " << n << " span " << w << " scalar " << scalar;
                    }
                }
            }
        }
    }
    EXPECT_GT(some_pass, 0);
    EXPECT_GT(none_pass, 0);
}

} // namespace
} // namespace korvex
