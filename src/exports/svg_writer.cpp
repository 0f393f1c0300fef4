// SVG writer (see svg_writer.h).
#include "exports/svg_writer.h"

#include <cmath>
#include <cstdio>

namespace korvex {

// Builds an SVG document as text, in drawing order. Each drawing call turns its coordinates into
// short decimal strings, escapes attribute values and text, and appends the finished element to
// one shared body string. Opening and closing groups moves a depth counter that sets the
// indentation and records how many groups are still open. The header and root element are added
// only when the document is asked for, around a copy of the body.
std::string xml_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // The unsigned cast below keeps UTF-8 bytes from 0x80 up, which are negative where char is
        // signed, from being blanked as control characters.
        default:
            // Control characters other than tab and line ends are not
            // allowed in XML 1.0 text.
            if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')
                out += ' ';
            else
                out += ch;
        }
    }
    return out;
}

std::string svg_number(double v)
{
    // NaN and infinities have no SVG number form, so they become 0 and the attribute stays
    // parseable.
    if (!std::isfinite(v)) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    // The two forced decimals stop the zero stripping at the point: 10.00 becomes "10." and then
    // "10", not "1".
    if (s.back() == '.') s.pop_back();
    // A small negative such as -0.001 prints as "-0.00" and is trimmed to "-0".
    if (s == "-0") s = "0";
    return s;
}

SvgWriter::SvgWriter(double width, double height) : width_(width), height_(height) {}

// Leaves the tag unfinished: the caller must append "/>" or ">" itself.
void SvgWriter::open_tag(std::string_view tag, Attrs geometry, Attrs attrs)
{
    body_ += std::string(static_cast<std::size_t>(depth_ + 1), ' ');
    body_ += '<';
    body_ += tag;
    for (const Attrs* list : {&geometry, &attrs})
        for (const auto& [name, value] : *list) {
            body_ += ' ';
            body_ += name;
            body_ += "=\"";
            body_ += xml_escape(value);
            body_ += '"';
        }
}

void SvgWriter::text_element(std::string_view tag, Attrs geometry, Attrs attrs,
                             std::string_view content)
{
    open_tag(tag, geometry, attrs);
    body_ += '>';
    body_ += xml_escape(content);
    body_ += "</";
    body_ += tag;
    body_ += ">\n";
}

void SvgWriter::style(std::string_view css) { text_element("style", {}, {}, css); }

void SvgWriter::begin_group(Attrs attrs)
{
    open_tag("g", {}, attrs);
    body_ += ">\n";
    ++depth_;
}

void SvgWriter::end_group()
{
    // An unmatched call is ignored, so the depth never goes negative and the cast to size_t below
    // stays valid.
    if (depth_ == 0) return;
    // Lowered before indenting, so the closing tag lines up with its opening one.
    --depth_;
    body_ += std::string(static_cast<std::size_t>(depth_ + 1), ' ');
    body_ += "</g>\n";
}

void SvgWriter::line(double x1, double y1, double x2, double y2, Attrs attrs)
{
    open_tag("line", {{"x1", svg_number(x1)}, {"y1", svg_number(y1)},
                      {"x2", svg_number(x2)}, {"y2", svg_number(y2)}},
             attrs);
    body_ += "/>\n";
}

void SvgWriter::polyline(const std::vector<std::pair<double, double>>& points, Attrs attrs)
{
    std::string list;
    for (const auto& [x, y] : points) {
        if (!list.empty()) list += ' ';
        list += svg_number(x) + "," + svg_number(y);
    }
    open_tag("polyline", {{"points", list}}, attrs);
    body_ += "/>\n";
}

void SvgWriter::rect(double x, double y, double w, double h, Attrs attrs)
{
    open_tag("rect", {{"x", svg_number(x)}, {"y", svg_number(y)},
                      {"width", svg_number(w)}, {"height", svg_number(h)}},
             attrs);
    body_ += "/>\n";
}

void SvgWriter::circle(double cx, double cy, double r, Attrs attrs)
{
    open_tag("circle", {{"cx", svg_number(cx)}, {"cy", svg_number(cy)}, {"r", svg_number(r)}}, attrs);
    body_ += "/>\n";
}

void SvgWriter::text(double x, double y, std::string_view content, Attrs attrs)
{
    text_element("text", {{"x", svg_number(x)}, {"y", svg_number(y)}}, attrs, content);
}

void SvgWriter::title(std::string_view content) { text_element("title", {}, {}, content); }

std::string SvgWriter::str() const
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + svg_number(width_) +
           "\" height=\"" + svg_number(height_) + "\" viewBox=\"0 0 " + svg_number(width_) + " " +
           svg_number(height_) + "\">\n";
    out += body_;
    // Closes open groups in the copy only, innermost first; depth_ and body_ stay unchanged, so
    // drawing can go on afterwards.
    for (int d = depth_; d > 0; --d) out += std::string(static_cast<std::size_t>(d), ' ') + "</g>\n";
    out += "</svg>\n";
    return out;
}

} // namespace korvex
