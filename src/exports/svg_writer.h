// A small writer of SVG pictures: elements with attributes, text escaped for
// XML, coordinates with at most two decimals.  It knows nothing of powder
// patterns; svg_plot.cpp draws with it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex {

// Text with the five XML special characters replaced by their entities.
std::string xml_escape(std::string_view text);
// A coordinate or length: rounded to two decimals, without trailing zeros
// ("12.5", "3", "-0.25"; never "-0").
std::string svg_number(double v);

class SvgWriter {
public:
    using Attrs = std::initializer_list<std::pair<std::string_view, std::string>>;

    // An empty picture of width x height user units (1 unit = 1 px).
    SvgWriter(double width, double height);

    // <style> sheet of the picture.
    void style(std::string_view css);
    // <g> with attributes; every begin_group needs its end_group.
    void begin_group(Attrs attrs);
    void end_group();
    void line(double x1, double y1, double x2, double y2, Attrs attrs = {});
    // A line through `points` (x, y), as a measured profile is drawn.
    void polyline(const std::vector<std::pair<double, double>>& points, Attrs attrs = {});
    void rect(double x, double y, double w, double h, Attrs attrs = {});
    void circle(double cx, double cy, double r, Attrs attrs = {});
    void text(double x, double y, std::string_view content, Attrs attrs = {});
    // <title> of the enclosing element (shown as a tooltip by viewers).
    void title(std::string_view content);

    // The finished document; closes groups still open.
    std::string str() const;

private:
    void open_tag(std::string_view tag, Attrs geometry, Attrs attrs);
    // <tag ...>escaped content</tag>
    void text_element(std::string_view tag, Attrs geometry, Attrs attrs, std::string_view content);
    std::string body_;
    int depth_ = 0;
    double width_, height_;
};

} // namespace korvex
