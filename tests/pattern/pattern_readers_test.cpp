// The pattern readers on small hand-made files and on real ones
// (tests/pattern/data, MIT licence beside them), and on their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pattern/pattern_readers.h"
#include "test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// `n` lines "x y [e]" from 2-theta 10 in steps of 0.02, counts 100 + i.
std::string columns(int n, const char* sep = " ", bool with_sigma = true, double x0 = 10.0, double step = 0.02)
{
    std::string s;
    // Point i has position x0 + step * i, count 100 + i and uncertainty 10 + 0.1 * i, so a test
    // can work out any value from its index. With the defaults, point 11 is 10.22, 111 and 11.10.
    for (int i = 0; i < n; ++i) {
        char buf[96];
        if (with_sigma)
            std::snprintf(buf, sizeof buf, "%.3f%s%d%s%.2f\n", x0 + step * i, sep, 100 + i, sep, 10.0 + 0.1 * i);
        else
            std::snprintf(buf, sizeof buf, "%.3f%s%d\n", x0 + step * i, sep, 100 + i);
        s += buf;
    }
    return s;
}

// What one read leaves behind. The pattern starts out default-constructed, so the error tests can
// check that a refused file has put no points in it.
struct Read {
    // Has no initial value: both ways of filling a Read assign it from read_pattern before it is
    // tested. 0 is success, 1 a refused file.
    int status;
    Pattern p;
    std::string error;
};

// Writes the text to a real file and reads that back, since read_pattern takes a path. The name
// matters as much as the text: its extension takes part in choosing the reader, and the error
// tests look for it in the message.
Read read_text(const std::string& name, const std::string& text, const PatternReadOptions& o = {})
{
    const fs::path dir = test::scratch_dir("pattern_readers");
    test::write_file(dir / name, text);
    Read r;
    r.status = read_pattern((dir / name).string(), o, r.p, r.error);
    return r;
}

// Options as if only a wavelength had been given on the command line; everything else keeps its
// default.
PatternReadOptions with_wave(double w)
{
    PatternReadOptions o;
    o.wavelength = w;
    return o;
}

// The cases hold the same 12 points in different layouts, so one set of checks serves them all.
// Only the wavelength and the presence of uncertainties differ from case to case.
TEST(PatternReaders, ColumnTextAsPeopleWriteIt)
{
    struct Case {
        const char* what;
        std::string name, text;
        double wave;     // expected wave1
        bool sigma;      // uncertainties read
    };
    const std::vector<Case> cases = {
        {"wavelength alone on the first line", "a.xye", "1.5406\n" + columns(12), 1.5406, true},
        {"comments, a text header, tabs, 2 columns", "b.xy",
         "# made by hand\n! another comment\n; and a third\n2Theta\tIntensity\n" + columns(12, "\t", false), 0.7,
         false},
        {"commas", "c.csv", "angle,counts,esd\n" + columns(12, ","), 0.7, true},
        {"semicolons with decimal commas", "d.txt",
         [] {
             // The fields are already split by semicolons, so swapping each point for a comma
             // leaves commas with one meaning: "10.000;100;10.00" becomes "10,000;100;10,00".
             std::string s = columns(12, ";");
             for (auto& c : s)
                 if (c == '.') c = ',';
             return s;
         }(),
         0.7, true},
        {"lines of separators only, blank lines and CR LF ends", "e.xy",
         [] {
             std::string s;
             // Every line end becomes two CR LF pairs, which puts a blank line after each row. The
             // line of separators is then inserted just behind the first row.
             for (char c : columns(12, "  ", false)) s += c == '\n' ? std::string("\r\n\r\n") : std::string(1, c);
             return s.insert(s.find('\n') + 1, " ,, \r\n");
         }(),
         0.7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets 0.7 from the options. The first case must still report 1.5406, because a
        // wavelength in the file takes precedence.
        Read r = read_text(c.name, c.text, with_wave(0.7));
        ASSERT_EQ(r.status, 0) << r.error;
        ASSERT_EQ(r.p.x.size(), 12u);
        EXPECT_NEAR(r.p.x[0], 10.0, 1e-9);
        EXPECT_NEAR(r.p.x[11], 10.22, 1e-9);
        EXPECT_DOUBLE_EQ(r.p.y[11], 111);
        // Without a third column sigma stays empty; the reader does not fill in counting
        // uncertainties here.
        EXPECT_EQ(r.p.sigma.size(), c.sigma ? 12u : 0u);
        if (c.sigma) {
            EXPECT_NEAR(r.p.sigma[1], 10.1, 1e-9);
        }
        EXPECT_DOUBLE_EQ(r.p.wave1, c.wave);
        // A zero second wavelength means that there is a single line and no doublet.
        EXPECT_EQ(r.p.wave2, 0);
        EXPECT_FALSE(r.p.x_is_d);
    }
}

TEST(PatternReaders, OrderZeroAnglesAndUncertainties)
{
    // A scan written downwards is turned round.
    std::string down;
    // Written from "31 11" down to "20 0". After the reversal the count 0 must still belong to
    // position 20, so x and y have to be turned round together.
    for (int i = 11; i >= 0; --i) down += std::to_string(20 + i) + " " + std::to_string(i) + "\n";
    Read r = read_text("down.xy", down, with_wave(1.0));
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.p.x.front(), 20);
    EXPECT_EQ(r.p.y.front(), 0);
    EXPECT_EQ(r.p.x.back(), 31);

    // Points at 2-theta 0 are left out; a zero uncertainty becomes the
    // counting one (at least 1).
    r = read_text("zero.xye", "0.8\n0 0 0\n" + columns(12), {});
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.p.x.size(), 12u);
    EXPECT_EQ(r.p.x.front(), 10.0);
    // Eleven ordinary points plus one with count 0 and uncertainty 0. The square root of that
    // count would again be 0, so the lower bound of 1 decides the result.
    r = read_text("zerosig.xye", "0.8\n" + columns(11) + "30 0 0\n", {});
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.p.sigma.back(), 1.0);
}

TEST(PatternReaders, ErrorsNameTheFileAndTheLine)
{
    struct Case {
        const char* what;
        std::string name, text;
        PatternReadOptions options;
        // Each part is searched for on its own, so the wording between the parts may change
        // without breaking the test.
        std::vector<std::string> expect; // parts of the message
    };
    // Passed wherever the missing wavelength is not the subject, so that the read does not stop
    // for want of one before it reaches the error under test.
    const auto w = with_wave(1.5);
    // Each text should break one rule only. In the first case the rows after the odd one start
    // again at 11, so the positions keep increasing and just the column count is at odds. In the
    // case beyond 180, the steps of 1 from 170 reach 180 at the eleventh point.
    const std::vector<Case> cases = {
        {"wrong column count", "a.xy", columns(4, " ", false) + "10.1 5 6\n" + columns(8, " ", false, 11), w,
         {"a.xy, line 5:", "3 columns where the lines above have 2"}},
        {"four columns", "b.xy", "1 2 3 4\n", w, {"b.xy, line 1:", "4 columns"}},
        {"a non-number inside the data", "c.xy", columns(3) + "10.5 12x 3\n" + columns(9, " ", true, 11), w,
         {"c.xy, line 4:", "not a number: \"12x\""}},
        {"not a number (nan)", "c2.xy", columns(3) + "10.5 nan 3\n", w, {"line 4", "\"nan\""}},
        {"truncated: too few points", "d.xye", "1.54\n" + columns(5), {}, {"d.xye:", "only 5 points"}},
        {"no data at all", "e.xy", "# nothing\nangle counts\n", w, {"e.xy:", "no lines of 2 or 3 numbers"}},
        {"no wavelength", "f.xy", columns(12), {}, {"f.xy:", "--wavelength", "--anode"}},
        {"a lone value that is no wavelength", "g.xy", "500\n" + columns(12), {}, {"line 1", "no wavelength"}},
        {"a lone value inside the data", "h.xy", columns(3) + "11\n" + columns(9, " ", true, 11), w,
         {"line 4", "1 column"}},
        {"positions out of order", "i.xy", "10 1\n11 1\n10.5 1\n" + columns(12, " ", false, 12), w,
         {"i.xy, line 3:", "do not increase"}},
        {"2-theta beyond 180", "j.xy", columns(12, " ", false, 170, 1), w, {"not below 180"}},
        {"missing file", "", "", w, {"cannot be opened"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Read r;
        // An empty name marks the case that needs a path with no file behind it, so nothing is
        // written for it.
        if (c.name.empty()) {
            r.status = read_pattern("/nonexistent/x.xy", c.options, r.p, r.error);
        } else {
            r = read_text(c.name, c.text, c.options);
        }
        EXPECT_EQ(r.status, 1);
        // A failed read must not hand over the points it had parsed before the error, as in the
        // cases where good rows come first.
        EXPECT_TRUE(r.p.x.empty());
        EXPECT_NE(r.error.find("pattern file "), std::string::npos) << r.error;
        for (const auto& part : c.expect) EXPECT_NE(r.error.find(part), std::string::npos) << r.error;
    }
}

TEST(PatternReaders, WavelengthFromTheOptions)
{
    // --anode gives the K-alpha doublet of the International Tables.
    Read r = read_text("a.xy", columns(12), [] {
        // The anode is given in lower case here and as "Co" in the loop below; both spellings have
        // to be accepted.
        PatternReadOptions o;
        o.anode = "co";
        return o;
    }());
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_NEAR(r.p.wave1, 1.789, 1e-3);
    EXPECT_NEAR(r.p.wave2, 1.7928, 1e-3);
    EXPECT_EQ(r.p.ratio, 0.5);
    // The file's own wavelength wins over the command line's.
    r = read_text("b.xye", "0.8\n" + columns(12), with_wave(1.5));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.p.wave1, 0.8);
    // The format text also carries notes for the user, here that the wavelength of the options was
    // overruled.
    EXPECT_NE(r.p.format.find("not the one of the command line"), std::string::npos);

    double w1 = 0, w2 = 0, ratio = 0;
    for (const char* anode : {"Cu", "Co", "Fe", "Cr", "Mo", "Ag"}) {
        // The three results are shared by all turns of the loop. Stopping at a failure keeps the
        // ratio checks from running on the values of the anode before.
        ASSERT_TRUE(anode_wavelengths(anode, w1, w2, ratio)) << anode;
        // K-alpha2 lies a little above K-alpha1 (0.15 to 0.8 per cent).
        EXPECT_GT(w2 / w1, 1.0015) << anode;
        EXPECT_LT(w2 / w1, 1.008) << anode;
    }
    // w1 still holds the result of the last turn, so Ag must stay at the end of the list.
    EXPECT_NEAR(w1, 0.5594, 1e-3); // Ag
    EXPECT_FALSE(anode_wavelengths("W", w1, w2, ratio));
}

// GSAS raw files: a title, a BANK line, records.
std::string gsas_std()
{
    // 12 points from 1000 centidegrees in steps of 2; STD records of ten
    // (I2 averaged points, F6.0 counts).
    std::string s = "made by hand\nBANK 1 12 2 CONST 1000.0 2.0 0 0 STD\n";
    for (int i = 0; i < 12; ++i) {
        char buf[16];
        // Fixed columns with no separator: 2 for the number of averaged points and 6 for the
        // count, so ten points fill a record of 80. The first point is " 4   400", the next " 0
        // 401".
        std::snprintf(buf, sizeof buf, "%2d%6d", i == 0 ? 4 : 0, 400 + i);
        s += buf;
        // Ten points and then two make the 2 records that the BANK line announces for its 12
        // points.
        if (i == 9 || i == 11) s += "\n";
    }
    return s;
}

// One bank for each record type: STD, ESD, ALT and FXYE. They differ in where position and
// uncertainty come from, while the positions are in hundredths of a degree throughout.
TEST(PatternReaders, GsasBanks)
{
    const auto w = with_wave(1.5);
    Read r = read_text("std.gsa", gsas_std(), w);
    ASSERT_EQ(r.status, 0) << r.error;
    ASSERT_EQ(r.p.x.size(), 12u);
    // Start 1000 and step 2 come from the BANK line: 1000 / 100 = 10.0, and point 11 is (1000 + 11
    // * 2) / 100 = 10.22.
    EXPECT_NEAR(r.p.x[0], 10.0, 1e-9);
    EXPECT_NEAR(r.p.x[11], 10.22, 1e-9);
    EXPECT_EQ(r.p.y[11], 411);
    EXPECT_NEAR(r.p.sigma[0], std::sqrt(400.0 / 4), 1e-9); // four points averaged
    // A leading 0 counts as a single measurement, so the uncertainty is the plain square root of
    // the count.
    EXPECT_NEAR(r.p.sigma[1], std::sqrt(401.0), 1e-9);

    std::string esd = "title\nBANK 1 12 3 CONST 1000 2 0 0 ESD\n";
    for (int i = 0; i < 12; ++i) {
        char buf[20];
        // Count and uncertainty take 8 columns each, five pairs to a record; 12 points therefore
        // need records of 5, 5 and 2.
        std::snprintf(buf, sizeof buf, "%8.1f%8.2f", 50.0 + i, 7.0);
        esd += buf;
        if (i % 5 == 4 || i == 11) esd += "\n";
    }
    r = read_text("esd.gsas", esd, w);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.p.y[11], 61);
    EXPECT_EQ(r.p.sigma[5], 7);

    std::string alt = "title\nBANK 1 12 3 CONST 1000 2 0 0 ALT\n";
    for (int i = 0; i < 12; ++i) {
        char buf[24];
        // Each point carries its own position, in 20 columns, four points to a record. The
        // positions begin at 2000 in steps of 4, unlike the BANK line's 1000 and 2, so the
        // expected 20.04 shows that the records are used.
        std::snprintf(buf, sizeof buf, "%8.2f%7.1f%5.1f", 2000.0 + 4 * i, 30.0 + i, 5.0);
        alt += buf;
        if (i % 4 == 3) alt += "\n";
    }
    r = read_text("alt.gda", alt, w);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_NEAR(r.p.x[1], 20.04, 1e-9);
    EXPECT_EQ(r.p.y[2], 32);

    // A .raw with a BANK line is a GSAS file, FXYE in centidegrees.
    std::string fxye = "title\n# a comment\nBANK 1 12 12 CONST 500 5 0 0 FXYE\n";
    // One point to a record, hence 12 and 12 in the BANK line. The last position is 500 + 55 =
    // 555, or 5.55 degrees.
    for (int i = 0; i < 12; ++i) fxye += std::to_string(500 + 5 * i) + " " + std::to_string(9 + i) + " 3\n";
    r = read_text("f.raw", fxye, w);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_NEAR(r.p.x[11], 5.55, 1e-9);
    EXPECT_NE(r.p.format.find("FXYE"), std::string::npos);
}

TEST(PatternReaders, GsasTimeOfFlight)
{
    // TOF = DIFC d + DIFA d^2 + ZERO with 1000, 10 and 5: d = 2 at 2045 us.
    std::string fxye = "title\nBANK 1 12 12 SLOG 2000 3000 0.001 0 FXYE\n";
    for (int i = 0; i < 12; ++i) fxye += std::to_string(2045 + 10 * i) + " " + std::to_string(9 + i) + " 3\n";
    // The first read has no calibration, so the times cannot be turned into d-spacings and the
    // message must name the option that supplies it.
    Read r = read_text("tof.fxye", fxye, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.error.find("--tof DIFC,DIFA,ZERO"), std::string::npos) << r.error;
    PatternReadOptions o;
    o.tof = true;
    o.difc = 1000;
    o.difa = 10;
    o.zero = 5;
    r = read_text("tof.fxye", fxye, o);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_TRUE(r.p.x_is_d);
    // 1000 * 2 + 10 * 2^2 + 5 = 2045, so the first time must solve back to d = 2.
    EXPECT_NEAR(r.p.x[0], 2.0, 1e-9);
    EXPECT_GT(r.p.x[1], r.p.x[0]);
    // Along d, only a nominal wavelength under which every d has a 2-theta.
    EXPECT_GT(r.p.wave1, 0);
    // Bragg's law gives sin(theta) = wave / (2 d), which must stay below 1. The smallest d is the
    // strictest and comes first, so with d = 2 the wavelength has to be under 4.
    EXPECT_LT(r.p.wave1, 2 * r.p.x.front());
    EXPECT_EQ(r.p.wave2, 0);
}

TEST(PatternReaders, GsasErrors)
{
    const auto w = with_wave(1.5);
    std::string truncated = gsas_std();
    // The search starts before the final newline and so finds the one that ends the first record.
    // Keeping that newline leaves the first ten points complete.
    truncated.resize(truncated.rfind('\n', truncated.size() - 2) + 1); // last record gone
    Read r = read_text("t.gsa", truncated, w);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.error.find("ends after 10 of its 12 points"), std::string::npos) << r.error;
    r = read_text("n.gsa", "title\nBANK 1 12 2 CONST 1000 2 0 0 STD\n 0 4x0\n", w);
    EXPECT_NE(r.error.find("line 3: not a number"), std::string::npos) << r.error;
    r = read_text("b.gsa", "title\nno bank here\n", w);
    EXPECT_NE(r.error.find("no BANK line"), std::string::npos) << r.error;
    r = read_text("k.gsa", "title\nBANK 1 12 2 CONST 1000 2 0 0 XYZ\n", w);
    EXPECT_NE(r.error.find("line 2: record type"), std::string::npos) << r.error;
    // Centidegrees past 180 degrees: a time-of-flight bank read without --tof.
    std::string far = "title\nBANK 1 12 2 CONST 20000 200 0 0 ESD\n";
    // Each pair is two fields of 8 columns. The values are plain ones, since the positions alone
    // are to be refused: the start of 20000 is already 200 degrees.
    for (int i = 0; i < 12; ++i) far += std::string("     1.0     1.0") + (i % 5 == 4 || i == 11 ? "\n" : "");
    r = read_text("c.gsa", far, w);
    EXPECT_NE(r.error.find("needs --tof"), std::string::npos) << r.error;
}

TEST(PatternReaders, RigakuRas)
{
    std::string ras =
        "*RAS_DATA_START\n*RAS_HEADER_START\n*FILE_COMMENT \"\"\n"
        "*HW_XG_WAVE_LENGTH_ALPHA1 \"1.540593\"\n*HW_XG_WAVE_LENGTH_ALPHA2 \"1.544414\"\n"
        "*RAS_HEADER_END\n*RAS_INT_START\n";
    // The third column is the attenuator factor, 2 in every row, so the second point's 101 counts
    // become 202.
    for (int i = 0; i < 12; ++i) ras += std::to_string(10 + i) + ".000 " + std::to_string(100 + i) + " 2.0000\n";
    ras += "*RAS_INT_END\n*RAS_DATA_END\n";
    Read r = read_text("a.ras", ras);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.p.x.size(), 12u);
    EXPECT_EQ(r.p.y[1], 202); // counts times the attenuator factor
    EXPECT_EQ(r.p.wave1, 1.540593);
    EXPECT_EQ(r.p.wave2, 1.544414);
    // The header gives two wavelengths and no intensity ratio; 0.5 is filled in for the doublet.
    EXPECT_EQ(r.p.ratio, 0.5);

    // There is no header here, so the wavelength comes from the options. The line number counts
    // from the top of the file, markers included.
    r = read_text("b.ras", "*RAS_DATA_START\n*RAS_INT_START\n10 5 1\n10.02 abc 1\n", with_wave(1));
    EXPECT_NE(r.error.find("b.ras, line 4: not a number"), std::string::npos) << r.error;
    r = read_text("c.ras", "*RAS_DATA_START\n*RAS_HEADER_START\n", with_wave(1));
    EXPECT_NE(r.error.find("no *RAS_INT_START"), std::string::npos) << r.error;
}

TEST(PatternReaders, ThroughXylib)
{
    // A laboratory RAW1.01 file: 5863 steps from 2-theta 5 (its header),
    // copper K-alpha1 and K-alpha2.
    Pattern p;
    std::string error;
    // Reads a measured file from the source tree, so the test needs the sources at hand when it
    // runs.
    ASSERT_EQ(read_pattern(test::source_path("tests/pattern/data/tutorial_06.raw").string(), {}, p, error), 0)
        << error;
    EXPECT_EQ(p.x.size(), 5863u);
    EXPECT_NEAR(p.x.front(), 5.0, 1e-6);
    EXPECT_NEAR(p.wave1, 1.5406, 1e-4);
    EXPECT_NEAR(p.wave2, 1.5444, 1e-4);
    EXPECT_EQ(p.ratio, 0.5);
    EXPECT_NE(p.format.find("xylib"), std::string::npos);

    // XRDML: the wavelengths of <usedWavelength>; "K-Alpha 1" intended
    // means K-alpha1 alone.
    auto xrdml = [](const char* intended) {
        std::string s =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<xrdMeasurements xmlns=\"http://www.xrdml.com/XRDMeasurement/1.5\" status=\"Completed\">\n"
            " <xrdMeasurement measurementType=\"Scan\" status=\"Completed\">\n"
            "  <usedWavelength intended=\"";
        s += intended;
        s += "\">\n   <kAlpha1 unit=\"Angstrom\">1.5405980</kAlpha1>\n"
             "   <kAlpha2 unit=\"Angstrom\">1.5444260</kAlpha2>\n"
             "   <kBeta unit=\"Angstrom\">1.3922500</kBeta>\n"
             "   <ratioKAlpha2KAlpha1>0.5000</ratioKAlpha2KAlpha1>\n  </usedWavelength>\n"
             "  <scan appendNumber=\"0\" mode=\"Continuous\" scanAxis=\"Gonio\" status=\"Completed\">\n"
             "   <dataPoints>\n    <positions axis=\"2Theta\" unit=\"deg\">\n"
             "     <startPosition>10.0</startPosition>\n     <endPosition>10.22</endPosition>\n"
             "    </positions>\n    <commonCountingTime unit=\"seconds\">1.0</commonCountingTime>\n"
             "    <intensities unit=\"counts\">1 2 3 4 5 6 7 8 9 10 11 12</intensities>\n"
             "   </dataPoints>\n  </scan>\n </xrdMeasurement>\n</xrdMeasurements>\n";
        return s;
    };
    Read r = read_text("a.xrdml", xrdml("K-Alpha"));
    ASSERT_EQ(r.status, 0) << r.error;
    ASSERT_EQ(r.p.x.size(), 12u);
    // The file gives only the two ends of the scan. Twelve intensities make 11 steps of 0.22 / 11
    // = 0.02.
    EXPECT_NEAR(r.p.x[11], 10.22, 1e-9);
    EXPECT_EQ(r.p.y[11], 12);
    EXPECT_EQ(r.p.wave1, 1.540598);
    EXPECT_EQ(r.p.wave2, 1.544426);
    EXPECT_EQ(r.p.ratio, 0.5);
    r = read_text("b.xrdml", xrdml("K-Alpha 1"));
    ASSERT_EQ(r.status, 0) << r.error;
    // The second wavelength and the ratio are still written in this file; the attribute alone
    // makes the reader drop them.
    EXPECT_EQ(r.p.wave2, 0);

    // UXD: the wavelengths of its _WL1, _WL2 and _WLRATIO keys.
    std::string uxd = "_FILEVERSION = 1\n_WL1 = 1.540598\n_WL2 = 1.544426\n_WLRATIO = 0.5\n"
                      "; a comment\n_DRIVE = COUPLED\n_STEPSIZE = 0.02\n_STEPCNT = 12\n_START = 10.0\n"
                      "_COUNTS\n 1 2 3 4 5 6\n 7 8 9 10 11 12\n";
    r = read_text("a.uxd", uxd);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_NEAR(r.p.x[11], 10.22, 1e-9);
    EXPECT_EQ(r.p.wave2, 1.544426);

    // Two data sections in one range: refused (xylib would free its
    // positions twice).
    std::string twice = uxd;
    twice.insert(twice.find(" 7 8"), "_COUNTS\n");
    r = read_text("b.uxd", twice);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.error.find("b.uxd, line 12: a second data section"), std::string::npos) << r.error;

    // pdCIF: the wavelength of _diffrn_radiation_wavelength.
    std::string cif = "data_x\n_diffrn_radiation_wavelength 1.2345\nloop_\n_pd_meas_2theta_scan\n"
                      "_pd_meas_intensity_total\n";
    for (int i = 0; i < 12; ++i) cif += std::to_string(10 + i) + ".0 " + std::to_string(5 + i) + "\n";
    r = read_text("a.cif", cif);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.p.x.size(), 12u);
    EXPECT_EQ(r.p.wave1, 1.2345);

    // A broken file: xylib's message, with the file named.
    r = read_text("c.raw", "RAW1.01 and nothing else");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.error.find("c.raw:"), std::string::npos) << r.error;
}

TEST(PatternReaders, RecognisedByNameAndContent)
{
    const fs::path dir = test::scratch_dir("pattern_kinds");
    struct Case {
        const char* name;
        const char* content;
        bool pattern;
    };
    // A known extension decides by itself, in either case: a.kvx is no pattern even with RAW1.01
    // inside, and a.xye is one even when empty. For a.foo the content decides.
    for (const Case& c : std::vector<Case>{{"a.kvx", "RAW1.01", false},
                                           {"a.KVX04", "", false},
                                           {"a.in", "", false},
                                           {"a.xye", "", true},
                                           {"a.XY", "", true},
                                           {"a.raw", "", true},
                                           {"a.gsas", "", true},
                                           {"a.xrdml", "", true},
                                           {"a.foo", "RAW1.01", true},
                                           {"a.foo", "*RAS_DATA_START", true},
                                           {"a.foo", "title\n 5 2 1 1 1 1 1 1\n", false},
                                           {"noext", "title\n", false}}) {
        // Several cases share the name a.foo, so each file has to be written directly before its
        // own check.
        test::write_file(dir / c.name, c.content);
        EXPECT_EQ(is_pattern_file((dir / c.name).string()), c.pattern) << c.name << " " << c.content;
    }
}

} // namespace
} // namespace korvex
