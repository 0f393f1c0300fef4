// The SVG writer: escaping, numbers, and the document it builds.
#include <gtest/gtest.h>

#include <string>

#include "exports/svg_writer.h"

namespace korvex {
namespace {

TEST(XmlEscape, SpecialAndControlCharacters)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Input that already looks escaped is escaped again, so "&amp;" gives "&amp;amp;". A tab is
    // kept, while the control byte 0x01 becomes a space. The literal is split after \x01 because
    // the hex escape would otherwise take in the "e" of "end".
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &apos;single&apos;"},
        {"&amp;", "&amp;amp;"},
        {"tab\there\x01" "end", "tab\there end"},
        {"2\xCE\xB8 (\xC3\x85)", "2\xCE\xB8 (\xC3\x85)"}, // UTF-8 passes unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

TEST(SvgNumber, TwoDecimalsWithoutTrailingZeros)
{
    struct Case {
        double v;
        const char* out;
    };
    // Values are rounded, not cut: 2.345678 gives 2.35. What rounds to zero loses its sign, so
    // -0.001 gives "0" and not "-0", and only zeros after the point are dropped, so 1000000 stays
    // whole.
    const Case cases[] = {
        {12.5, "12.5"},  {3.0, "3"},          {-7.25, "-7.25"},    {2.345678, "2.35"},
        {-0.001, "0"},   {1000000.0, "1000000"}, {0.0, "0"},       {970.004, "970"},
    };
    for (const auto& c : cases) EXPECT_EQ(svg_number(c.v), c.out) << c.v;
}

TEST(SvgWriter, ElementsGroupsAndEscapedAttributes)
{
    SvgWriter svg(200, 50.5);
    svg.style("line{stroke:#000}");
    svg.begin_group({{"class", "row"}, {"data-label", "a<b"}});
    svg.line(1, 2.5, 3, 4, {{"class", "obs"}});
    svg.text(10, 20, "M(20) & F(20)", {{"text-anchor", "end"}});
    // Ending the group takes the indent back from two spaces to one, where the circle is expected.
    svg.end_group();
    svg.circle(5, 6, 3);
    svg.rect(0, 0, 200, 50.5, {{"fill", "#fff"}});
    svg.title("x \"y\"");
    // The whole text is compared, so indent, attribute order (coordinates before the caller's
    // pairs) and the closing tag all count.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"200\" height=\"50.5\" "
        "viewBox=\"0 0 200 50.5\">\n"
        " <style>line{stroke:#000}</style>\n"
        " <g class=\"row\" data-label=\"a&lt;b\">\n"
        "  <line x1=\"1\" y1=\"2.5\" x2=\"3\" y2=\"4\" class=\"obs\"/>\n"
        "  <text x=\"10\" y=\"20\" text-anchor=\"end\">M(20) &amp; F(20)</text>\n"
        " </g>\n"
        " <circle cx=\"5\" cy=\"6\" r=\"3\"/>\n"
        " <rect x=\"0\" y=\"0\" width=\"200\" height=\"50.5\" fill=\"#fff\"/>\n"
        " <title>x &quot;y&quot;</title>\n"
        "</svg>\n";
    EXPECT_EQ(svg.str(), expected);
}

TEST(SvgWriter, GroupsLeftOpenAreClosedAndExtraEndsIgnored)
{
    SvgWriter svg(10, 10);
    svg.end_group(); // nothing open: ignored
    svg.begin_group({{"class", "a"}});
    svg.begin_group({{"class", "b"}});
    const std::string out = svg.str();
    // The inner group closes first, each end tag at its own indent. Two spaces before group b show
    // that the stray end_group left the depth unchanged.
    EXPECT_NE(out.find("  <g class=\"b\">\n  </g>\n </g>\n</svg>\n"), std::string::npos) << out;
}

} // namespace
} // namespace korvex
