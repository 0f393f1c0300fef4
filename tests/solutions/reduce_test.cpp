// Reduced cell (reduimai) and comparison of two cells (cmp_cel).
#include <gtest/gtest.h>

#include <cmath>

#include "run/run_state.h"
#include "solutions/solutions.h"
#include "test_support.h"

using namespace korvex;

namespace {

// Edges in angstrom-like units of length and angles in degrees: al lies between b and c, be
// between a and c, ga between a and b. Exchanging two edges therefore also exchanges the two
// angles opposite them in this naming.
struct Cell {
    double a, b, c, al, be, ga;
};

// Volume of a cell, from first principles, in double.
double cell_volume(const Cell& x)
{
    // The cosines need radians. The root is real just for angles that can close a cell; 90, 95, 90
    // with edges 5, 6, 7 gives 210 * sin 95° = 209.2.
    const double r = std::acos(-1.0) / 180.0;
    double ca = std::cos(x.al * r), cb = std::cos(x.be * r), cg = std::cos(x.ga * r);
    return x.a * x.b * x.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

class ReduceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        korvex::Run& run = *t;
        run.vpi = 4.0f * std::atan(1.0f);
        run.err.tol_angle = 0.15f;
        run.err.tol_length = 0.03f;
    }

    // The inputs are copied to named floats because reduimai can rewrite them in place; after,
    // when given, receives them as the call left them. The returned cell is the reduced one.
    Cell reduce(Cell in, float& V, Cell* after = nullptr)
    {
        float a = float(in.a), b = float(in.b), c = float(in.c);
        float al = float(in.al), be = float(in.be), ga = float(in.ga);
        float A = 0, B = 0, C = 0, AL = 0, BE = 0, GA = 0;
        reduimai(*t, a, b, c, al, be, ga, A, B, C, AL, BE, GA, V);
        if (after) *after = {a, b, c, al, be, ga};
        return {A, B, C, AL, BE, GA};
    }

    // Besides returning the verdict, this checks that cmp_cel leaves its twelve cell arguments
    // exactly as they were. The start value -1 is neither verdict, so a result that was not set
    // fails the caller's check.
    int compare(Cell x, Cell y)
    {
        float v[12] = {float(x.a), float(x.b), float(x.c), float(x.al), float(x.be), float(x.ga),
                       float(y.a), float(y.b), float(y.c), float(y.al), float(y.be), float(y.ga)};
        float keep[12];
        for (int i = 0; i < 12; ++i) keep[i] = v[i];
        int same = -1;
        cmp_cel(*t, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                same);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], keep[i]) << "argument " << i + 1;
        return same;
    }

    // GoogleTest builds a new fixture for each test, so tolerances changed in one test do not
    // reach another.
    test::TestRun t;
};

void expect_cell(const Cell& got, const Cell& want, const char* what)
{
    EXPECT_NEAR(got.a, want.a, 2e-4) << what;
    EXPECT_NEAR(got.b, want.b, 2e-4) << what;
    EXPECT_NEAR(got.c, want.c, 2e-4) << what;
    EXPECT_NEAR(got.al, want.al, 2e-3) << what;
    EXPECT_NEAR(got.be, want.be, 2e-3) << what;
    EXPECT_NEAR(got.ga, want.ga, 2e-3) << what;
}

TEST_F(ReduceTest, ReducedCellsOfTheListedCells)
{
    const double r = std::acos(-1.0) / 180.0;
    // a + b of the hexagonal-like cell (10, 6, 120°): sqrt(100 + 36 - 60).
    const double ab = std::sqrt(76.0);
    // The edge of 6 times the sum vector gives 36 - 60/2 = 6, so the cosine is 6 / (6 * ab) = 1 /
    // ab. Reversing the sum makes it negative and the angle obtuse, about 96.59°.
    const double be_ab = std::acos(-1.0 / ab) / r; // angle between b and -(a + b)
    struct Case {
        const char* what;
        // Reversing one edge replaces two angles by their supplements, so the sign of the product
        // of the three cosines is fixed. Angles 100, 85, 95 have a positive product and become 80,
        // 85, 85; with a negative one all become obtuse.
        Cell in, out;
        double V; // 0: only the volume of the lattice is checked
    } cases[] = {
        {"monoclinic stays", {5, 6, 7, 90, 95, 90}, {5, 6, 7, 90, 95, 90}, 209.2},
        {"obtuse triclinic stays", {5, 6, 7, 100, 95, 95}, {5, 6, 7, 100, 95, 95}, 0},
        {"acute triclinic stays", {5, 6, 7, 80, 85, 88}, {5, 6, 7, 80, 85, 88}, 0},
        {"mixed angles made acute", {5, 6, 7, 100, 85, 95}, {5, 6, 7, 80, 85, 85}, 0},
        {"edge of length 6 found as second vector",
         {5, 7, 6, 80, 85, 95},
         {5, 6, 7, 100, 95, 95},
         0},
        {"third vector a + c", {10, 5, 6, 90, 120, 90}, {6, 5, ab, 90, be_ab, 90}, 0},
        {"two nearly equal edges", {4, 4.01, 12, 90, 90, 90}, {4, 4.01, 12, 90, 90, 90}, 192.48},
        {"hexagonal presented with beta 120",
         {5, 5, 8, 90, 90, 120},
         {5, 8, 5, 90, 120, 90},
         0},
        {"cubic stays", {5, 5, 5, 90, 90, 90}, {5, 5, 5, 90, 90, 90}, 125},
    };
    for (const auto& c : cases) {
        float V = 0;
        Cell got = reduce(c.in, V);
        expect_cell(got, c.out, c.what);
        // Reduction picks another cell of the same lattice, so the volume must equal that of the
        // input cell.
        EXPECT_NEAR(V, cell_volume(c.in), 0.02) << c.what;
        if (c.V > 0) {
            EXPECT_NEAR(V, c.V, 0.01) << c.what;
        }
    }
    // These pin the derived expectations of the table to plain numbers, so a slip in their
    // formulas shows up here.
    EXPECT_NEAR(ab, 8.7178, 1e-4);
    EXPECT_NEAR(be_ab, 96.587, 1e-3);
}

TEST_F(ReduceTest, InputCellIsOrientedInPlace)
{
    float V = 0;
    Cell after{};
    // Exchanging b and c takes the 95° between edges 5 and 7 from beta to gamma.
    reduce({5, 6, 7, 90, 95, 90}, V, &after);
    expect_cell(after, {5, 7, 6, 90, 90, 95}, "beta moved to gamma");
    reduce({5, 6, 7, 100, 90, 90}, V, &after);
    expect_cell(after, {7, 6, 5, 90, 90, 100}, "alpha moved to gamma");
    reduce({5, 6, 7, 100, 95, 95}, V, &after);
    expect_cell(after, {5, 6, 7, 100, 95, 95}, "triclinic left as it is");
}

TEST_F(ReduceTest, MonoclinicDescriptionOfAnOrthorhombicLatticeIsReduced)
{
    // Edges a = 5, b = 6 and c' = c + a with c = 7 perpendicular to a and b.
    const double r = std::acos(-1.0) / 180.0;
    const double cp = std::sqrt(25.0 + 49.0);
    // With c perpendicular to a, the product of a and c + a is 25, so beta is about 54.46° and c'
    // about 8.602.
    const double beta = std::acos(25.0 / (5.0 * cp)) / r;
    float V = 0;
    Cell got = reduce({5, 6, cp, 90, beta, 90}, V);
    expect_cell(got, {5, 6, 7, 90, 90, 90}, "c + a back to c");
    EXPECT_NEAR(V, 210.0, 0.02);

    // The same with the obtuse choice c' = c - a.
    Cell got2 = reduce({5, 6, cp, 90, 180 - beta, 90}, V);
    expect_cell(got2, {5, 6, 7, 90, 90, 90}, "c - a back to c");
}

TEST_F(ReduceTest, FlatCellEndsWithoutHangingOrNaN)
{
    // Angles 30, 30, 60: the three edges lie in one plane.
    float V = -1;
    // Here 30 + 30 = 60 makes the exact volume zero, and rounding may fall on either side, hence a
    // bound instead of equality. The initial V of -1 would fail that bound if left unset.
    Cell got = reduce({5, 6, 7, 30, 30, 60}, V);
    EXPECT_TRUE(std::isfinite(V));
    EXPECT_LT(std::fabs(V), 1.0f);
    EXPECT_TRUE(std::isfinite(got.a) && std::isfinite(got.b) && std::isfinite(got.c));

    // Angles 30, 30, 70 belong to no cell: handed back unreduced, volume 0.
    Cell bad = reduce({5, 6, 7, 30, 30, 70}, V);
    expect_cell(bad, {5, 6, 7, 30, 30, 70}, "impossible angles");
    EXPECT_EQ(V, 0.0f);
}

TEST_F(ReduceTest, CellComparisonWithinTolerances)
{
    struct Case {
        const char* what;
        Cell x, y;
        int same;
    } cases[] = {
        {"identical", {5, 6, 7, 90, 95, 90}, {5, 6, 7, 90, 95, 90}, 1},
        {"edges in another order carry their angles",
         {6, 5, 7, 90, 95, 90},
         {5, 6, 7, 95, 90, 90},
         1},
        {"angle beyond tolerance", {5, 6, 7, 90, 95, 90}, {5, 6, 7, 90, 95.2, 90}, 0},
        {"edge beyond tolerance", {5, 6, 7, 90, 95, 90}, {5, 6, 7.04, 90, 95, 90}, 0},
        {"tetragonal within tolerance of cubic",
         {5, 5, 5, 90, 90, 90},
         {5, 5, 5.029, 90, 90, 90},
         1},
        {"tetragonal beyond tolerance of cubic",
         {5, 5, 5, 90, 90, 90},
         {5, 5, 5.031, 90, 90, 90},
         0},
        {"a and b nearly equal: exchanged",
         {5.00, 5.02, 7, 80, 85, 90},
         {5.01, 5.015, 7, 85, 80, 90},
         1},
        {"b and c nearly equal: exchanged",
         {5, 7, 7.01, 100, 80, 90},
         {5, 7, 7.01, 100, 90, 80},
         1},
        {"three equal edges: angles in any order",
         {5, 5, 5, 80, 85, 90},
         {5, 5, 5, 90, 80, 85},
         1},
        {"three equal edges: other angles", {5, 5, 5, 80, 85, 90}, {5, 5, 5, 80, 85, 95}, 0},
        {"distinct edges: no exchange", {5, 6, 7, 80, 85, 90}, {5, 6, 7, 85, 80, 90}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(compare(c.x, c.y), c.same) << c.what;
}

TEST_F(ReduceTest, EdgesDifferingByExactlyTheToleranceAreDifferent)
{
    const float a = 5.0f, c = 5.03f;
    // Tolerance set to the difference as the cells hold it.
    t->err.tol_length = c - a;
    EXPECT_EQ(compare({a, a, a, 90, 90, 90}, {a, a, c, 90, 90, 90}), 0);
    EXPECT_EQ(compare({a, a, a, 90, 90, 90}, {a, a, std::nextafter(c, 0.0f), 90, 90, 90}), 1);
    // The same on an angle.
    t->err.tol_length = 0.03f;
    // The length tolerance is back at its usual value and the edges are identical, so the angle
    // alone decides.
    t->err.tol_angle = 90.15f - 90.0f;
    EXPECT_EQ(compare({5, 6, 7, 90, 90, 90}, {5, 6, 7, 90, 90.15f, 90}), 0);
}

} // namespace
