// Malformed input files given to the program: each ends the run with exit
// status 1 and the reading message of its line, and leaves the input file
// and the other files of its folder as they were.  The cases are the
// classes the fuzz targets (tests/fuzz) explore, and the inputs they found
// faults with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/text_records.h"
#include "test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

const std::string header = "malformed input\n"
                           "15 2 1 1 1 1 1 1\n"
                           "7.0 7.0 7.0 110.0 210.0 90.0 125.0\n"
                           "1.540598 0.0 0.0 0.0\n"
                           "0.020 10.0\n";
const std::string lines = "28.555\n33.082\n47.479\n56.335\n59.087\n69.402\n76.700\n79.070\n";

// A message about line `n` of the input file in.kvx of `dir`.
std::string at_line(const fs::path& dir, const char* n)
{
    return " ! ERROR READING THE " + (dir / "in.kvx").string() + " FILE AT LINE " + n + "!";
}

std::string opening(const fs::path& path)
{
    return " ! ERROR OPENING THE " + path.string() + " FILE !";
}

enum class Made { Text, Missing, Directory, Oversized };

struct Case {
    const char* name;
    Made made;
    std::string text;     // the input file's bytes (Made::Text)
    const char* line_no;  // the line of the reading error; nullptr: an opening error
};

std::string replaced_line(int index, const std::string& by)
{
    std::vector<std::string> all;
    std::string text = header + lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        all.push_back(text.substr(start, nl - start));
    all[static_cast<std::size_t>(index - 1)] = by;
    std::string out;
    for (const auto& l : all) out += l + "\n";
    return out;
}

TEST(MalformedInput, EndsWithItsMessageAndStatusOne)
{
    const std::string binary("\x00\xff\x80\x01\x7f\n\xfe\xfd\x00\x07\x1b\n\x00\x00\n", 15);
    std::string long_options = "0.02 10.0";
    for (int i = 0; i < 50000; ++i) long_options += " 0";
    const std::vector<Case> cases = {
        {"empty file", Made::Text, "", " 1"},
        {"truncated after the limits line", Made::Text, header.substr(0, header.find("1.54")), " 4"},
        {"binary bytes", Made::Text, binary, " 2"},
        {"line count beyond 4-byte integers", Made::Text, replaced_line(2, "99999999999 2 1 1 1 1 1 1"), " 2"},
        {"edge beyond 4-byte reals", Made::Text, replaced_line(3, "1e39 7 7 110 210 90 125"), " 3"},
        {"NaN wavelength", Made::Text, replaced_line(4, "NaN 0 0 0"), " 4"},
        {"Inf position", Made::Text, replaced_line(8, "Inf"), " 8"},
        {"options line of 50002 values", Made::Text, replaced_line(5, long_options), " 5"},
        {"missing file", Made::Missing, "", nullptr},
        {"a directory as the input", Made::Directory, "", nullptr},
        {"a file beyond the readable size", Made::Oversized, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = test::scratch_dir("malformed");
        const fs::path input = dir / "in.kvx";
        switch (c.made) {
        case Made::Text: test::write_file(input, c.text); break;
        case Made::Missing: break;
        case Made::Directory: fs::create_directory(input); break;
        case Made::Oversized:
            test::write_file(input, header + lines);
            fs::resize_file(input, max_text_file + 1);
            break;
        }
        test::write_file(dir / "other.kvx", header + lines);
        std::string out, err;
        int status = test::run_program(dir, {"in.kvx"}, out, err);
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.line_no ? at_line(dir, c.line_no) : opening(input)), std::string::npos)
            << err;
        if (c.made == Made::Text) {
            EXPECT_EQ(test::read_file(input), c.text);
        }
        EXPECT_EQ(test::read_file(dir / "other.kvx"), header + lines);
    }
}

// A device that never ends is refused at opening, not read until memory
// runs out.
TEST(MalformedInput, EndlessFileIsRefused)
{
    auto dir = test::scratch_dir("endless");
    std::string out, err;
    int status = test::run_program(dir, {"/dev/zero"}, out, err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find(opening("/dev/zero")), std::string::npos) << err;
}

} // namespace
} // namespace korvex
