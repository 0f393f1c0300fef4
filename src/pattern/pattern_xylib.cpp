// The formats that xylib reads (see pattern_formats.h).  xylib gives the
// points; the wavelengths come from its meta-data where it exposes them
// (laboratory .raw: ALPHA1, ALPHA2, ALPHA_RATIO; .uxd: WL1, WL2, WLRATIO;
// pdCIF: diffrn_radiation_wavelength).  For .xrdml it exposes none, so the
// <usedWavelength> element of the file is read here.
#include <xylib/xylib.h>

#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include "pattern/pattern_formats.h"

namespace korvex::pattern_io {

namespace {

// The first of `keys` found in the block's meta-data, then the data set's,
// that holds a positive number.
double meta_number(const xylib::DataSet& ds, const xylib::Block& block,
                   std::initializer_list<const char*> keys)
{
    for (const xylib::MetaData* meta : {&block.meta, &ds.meta})
        for (const char* key : keys) {
            if (!meta->has_key(key)) continue;
            double v = 0;
            if (parse_number(trim(meta->get(key)), v) && v > 0) return v;
        }
    return 0;
}

// The text of the first element <tag ...>text</tag> inside `within`.
std::string_view element_text(std::string_view within, std::string_view tag)
{
    std::string open(1, '<');
    open += tag;
    std::size_t at = within.find(open);
    while (at != std::string_view::npos) {
        const std::size_t after = at + open.size();
        if (after < within.size() && (within[after] == '>' || within[after] == ' ')) break;
        at = within.find(open, after);
    }
    if (at == std::string_view::npos) return {};
    const std::size_t start = within.find('>', at);
    if (start == std::string_view::npos) return {};
    const std::size_t end = within.find('<', start + 1);
    if (end == std::string_view::npos) return {};
    return trim(within.substr(start + 1, end - start - 1));
}

// K-alpha1, K-alpha2 and their ratio from <usedWavelength intended="...">.
// A measurement that intends K-alpha1 alone (a primary monochromator) has a
// single wavelength.
void xrdml_wavelengths(std::string_view bytes, Pattern& p)
{
    const std::size_t at = bytes.find("<usedWavelength");
    if (at == std::string_view::npos) return;
    const std::size_t end = bytes.find("</usedWavelength>", at);
    if (end == std::string_view::npos) return;
    const std::string_view used = bytes.substr(at, end - at);
    const std::string_view head = used.substr(0, used.find('>'));
    double a1 = 0, a2 = 0, ratio = 0;
    if (!parse_number(element_text(used, "kAlpha1"), a1) || !(a1 > 0)) return;
    p.wave1 = a1;
    const bool alpha1_only = head.find("K-Alpha 1") != std::string_view::npos;
    if (!alpha1_only && parse_number(element_text(used, "kAlpha2"), a2) && a2 > a1 &&
        parse_number(element_text(used, "ratioKAlpha2KAlpha1"), ratio) && ratio > 0 && ratio < 1) {
        p.wave2 = a2;
        p.ratio = ratio;
    }
}

// xylib 1.6 frees the positions of a UXD range twice when the range holds
// two data sections (a line beginning _COUNTS, _CPS, _2THETACOUNTS, ...)
// without a _DRIVE line between them; such a file is refused before xylib
// sees it.  Returns the line of the second section, or 0.
int uxd_section_without_drive(std::string_view bytes)
{
    const auto lines = split_lines(bytes);
    bool open_section = false;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string_view line = trim(lines[k]);
        if (line.empty() || line.front() != '_') continue;
        if (line.substr(0, 6) == "_DRIVE") {
            open_section = false;
        } else if (line.find('=') == std::string_view::npos || line.substr(0, 7) == "_COUNTS" ||
                   line.substr(0, 4) == "_CPS" || line.substr(0, 13) == "_2THETACOUNTS" ||
                   line.substr(0, 10) == "_2THETACPS") {
            if (open_section) return static_cast<int>(k) + 1;
            open_section = true;
        }
    }
    return 0;
}

} // namespace

bool read_with_xylib(const std::string& format, std::string_view bytes, Raw& raw, Failure& fail)
{
    auto& p = raw.p;
    if (format == "uxd") {
        if (int line = uxd_section_without_drive(bytes)) {
            fail = {line, "a second data section of one range (each range begins with _DRIVE)"};
            return false;
        }
    }
    std::unique_ptr<xylib::DataSet> ds;
    try {
        ds.reset(xylib::load_string(std::string(bytes), format));
    } catch (const std::exception& e) {
        fail = {0, std::string(e.what())};
        return false;
    }
    // Should another shape of UXD file make xylib share a column between
    // two blocks, its data set is not deleted (a small leak of one file
    // rather than a double free); every other format's is.
    struct KeepUxd {
        std::unique_ptr<xylib::DataSet>& ds;
        bool keep;
        ~KeepUxd()
        {
            if (keep) (void)ds.release();
        }
    } keep_uxd{ds, format == "uxd"};
    if (!ds || ds->get_block_count() < 1) {
        fail = {0, "no data in the file"};
        return false;
    }
    const xylib::Block* block = nullptr;
    int index = 0;
    for (int b = 0; b < ds->get_block_count() && !block; ++b) {
        const xylib::Block* cand = ds->get_block(b);
        if (cand && cand->get_column_count() >= 2 && cand->get_point_count() > 0) {
            block = cand;
            index = b;
        }
    }
    if (!block) {
        fail = {0, "no block of positions and counts in the file"};
        return false;
    }
    const int n = block->get_point_count();
    const xylib::Column& cx = block->get_column(1);
    const xylib::Column& cy = block->get_column(2);
    p.format = std::string(ds->fi && ds->fi->desc ? ds->fi->desc : format) + " (read by xylib)";
    if (ds->get_block_count() > 1)
        p.format += ", block " + std::to_string(index + 1) + " of " + std::to_string(ds->get_block_count());
    p.x.reserve(static_cast<std::size_t>(n));
    p.y.reserve(static_cast<std::size_t>(n));
    try {
        for (int i = 0; i < n; ++i) {
            const double x = cx.get_value(i), y = cy.get_value(i);
            if (!std::isfinite(x) || !std::isfinite(y)) {
                fail = {0, "point " + std::to_string(i + 1) + " is not a pair of numbers"};
                return false;
            }
            p.x.push_back(x);
            p.y.push_back(y);
        }
    } catch (const std::exception& e) {
        fail = {0, std::string(e.what())};
        return false;
    }

    if (format == "xrdml") {
        xrdml_wavelengths(bytes, p);
    } else {
        p.wave1 = meta_number(*ds, *block, {"ALPHA1", "WL1", "diffrn_radiation_wavelength", "USED_LAMBDA"});
        const double a2 = meta_number(*ds, *block, {"ALPHA2", "WL2"});
        const double ratio = meta_number(*ds, *block, {"ALPHA_RATIO", "WLRATIO"});
        if (p.wave1 > 0 && a2 > p.wave1 && ratio > 0 && ratio < 1) {
            p.wave2 = a2;
            p.ratio = ratio;
        }
    }
    return true;
}

} // namespace korvex::pattern_io
