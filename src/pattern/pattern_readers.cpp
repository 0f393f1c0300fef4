// The entry of the pattern readers (see pattern_readers.h): the format from
// the extension and the first bytes, the reader of that format, then the
// checks every pattern passes whatever its format.
#include "pattern/pattern_readers.h"

#include <xylib/xylib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "pattern/pattern_formats.h"

namespace korvex {

using namespace pattern_io;

namespace {

// Fewest points a peak search can work on.
constexpr std::size_t min_points = 10;
// Largest file read (bytes): far above any measured pattern.
constexpr std::size_t max_bytes = 256u << 20;

std::string lower(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extension_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower(path.substr(dot + 1));
}

bool begins_with(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

// xylib's own check of a format on the bytes.
bool xylib_accepts(const char* name, std::string_view bytes)
{
    const auto* fi = static_cast<const xylib::FormatInfo*>(xylib_get_format_by_name(name));
    if (!fi) return false;
    std::istringstream in{std::string(bytes)};
    try {
        return xylib::check_format(fi, in, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

// A BANK line among the first lines: a GSAS raw file.
bool has_bank_line(std::string_view bytes)
{
    const auto lines = split_lines(bytes.substr(0, 8192));
    for (std::size_t k = 1; k < lines.size() && k < 40; ++k)
        if (trim(lines[k]).substr(0, 5) == "BANK ") return true;
    return false;
}

// The reader of a file: "text", "gsas", "ras", an xylib format name, or ""
// for no pattern.  `head` is the beginning of the file (may be empty).
std::string choose_format(const std::string& ext, std::string_view head)
{
    if (ext == "kvx" || ext == "kvx04" || ext == "in") return {};
    if (ext == "xy" || ext == "xye" || ext == "csv" || ext == "txt" || ext == "tsv") return "text";
    if (ext == "gsa" || ext == "gsas" || ext == "gda" || ext == "fxye") return "gsas";
    if (ext == "ras") return "ras";
    if (ext == "xrdml") return "xrdml";
    if (ext == "uxd") return "uxd";
    if (ext == "udf") return "philips_udf";
    if (ext == "rd" || ext == "sd") return "philips_rd";
    if (ext == "cif") return "pdcif";
    if (ext == "vms") return "vamas";
    if (ext == "cpi") return "cpi";
    if (ext == "dbw" || ext == "rit" || ext == "neu") return "dbws";
    if (ext == "raw") return begins_with(head, "RAW") || !has_bank_line(head) ? "bruker_raw" : "gsas";
    if (ext == "chi") return xylib_accepts("chiplot", head) ? "chiplot" : "text";
    if (ext == "dat") {
        if (xylib_accepts("rigaku_dat", head)) return "rigaku_dat";
        if (xylib_accepts("riet7", head)) return "riet7";
        return "text";
    }
    // Another extension: only first bytes that no input file has.
    if (begins_with(head, "RAW1.01") || begins_with(head, "RAW2") || begins_with(head, "RAW ")) return "bruker_raw";
    if (begins_with(head, "*RAS_")) return "ras";
    if (head.find("<xrdMeasurements") != std::string_view::npos) return "xrdml";
    return {};
}

bool read_bytes(const std::string& path, std::size_t limit, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.clear();
    char buf[65536];
    while (bytes.size() < limit && in.read(buf, sizeof buf).gcount() > 0)
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

// Time of flight to d: TOF = DIFC*d + DIFA*d^2 + ZERO, solved for d > 0.
double d_of_tof(double t, const PatternReadOptions& o)
{
    const double u = t - o.zero;
    if (o.difa == 0) return u / o.difc;
    const double disc = o.difc * o.difc + 4 * o.difa * u;
    if (!(disc >= 0)) return -1;
    return (-o.difc + std::sqrt(disc)) / (2 * o.difa);
}

template <typename T>
void reverse_if(std::vector<T>& v)
{
    std::reverse(v.begin(), v.end());
}

// The checks every pattern passes: positions converted and strictly
// increasing, usable uncertainties, enough points, a wavelength.
bool finish(Raw& raw, const PatternReadOptions& o, Failure& fail)
{
    Pattern& p = raw.p;
    auto line_of = [&](std::size_t i) { return raw.line.empty() ? 0 : raw.line[i]; };
    auto point_name = [&](std::size_t i) {
        return raw.line.empty() ? "point " + std::to_string(i + 1) + ": " : std::string();
    };
    if (raw.time_of_flight) {
        if (!o.tof) {
            fail = {0, "a time-of-flight bank: give --tof DIFC,DIFA,ZERO (the diffractometer constants)"};
            return false;
        }
        for (std::size_t i = 0; i < p.x.size(); ++i) {
            const double d = d_of_tof(p.x[i], o);
            if (!(d > 0) || !std::isfinite(d)) {
                fail = {line_of(i), point_name(i) + "the time of flight " + std::to_string(p.x[i]) +
                                        " gives no positive d with --tof " + std::to_string(o.difc) + "," +
                                        std::to_string(o.difa) + "," + std::to_string(o.zero)};
                return false;
            }
            p.x[i] = d;
        }
        p.x_is_d = true;
        p.wave2 = p.ratio = 0;
    }

    // A scan written from high to low positions is turned round; any other
    // disorder is refused, naming the first point out of order.
    if (p.x.size() >= 2 && p.x[0] > p.x[1]) {
        reverse_if(p.x);
        reverse_if(p.y);
        reverse_if(p.sigma);
        reverse_if(raw.line);
    }
    for (std::size_t i = 1; i < p.x.size(); ++i)
        if (!(p.x[i] > p.x[i - 1])) {
            fail = {line_of(i), point_name(i) + "the positions do not increase (" + std::to_string(p.x[i]) +
                                    " after " + std::to_string(p.x[i - 1]) + ")"};
            return false;
        }

    if (!p.x_is_d) {
        // 2-theta: points at or below 0 have no d and are left out; a
        // position at or beyond 180 degrees is no 2-theta.
        std::size_t first = 0;
        while (first < p.x.size() && p.x[first] <= 0) ++first;
        if (!p.x.empty() && p.x.back() >= 180) {
            std::size_t i = p.x.size() - 1;
            fail = {line_of(i), point_name(i) + "2-theta " + std::to_string(p.x.back()) +
                                    " is not below 180 degrees" +
                                    (p.format.rfind("GSAS", 0) == 0 ? " (a time-of-flight bank needs --tof)" : "")};
            return false;
        }
        if (first > 0) {
            p.x.erase(p.x.begin(), p.x.begin() + static_cast<std::ptrdiff_t>(first));
            p.y.erase(p.y.begin(), p.y.begin() + static_cast<std::ptrdiff_t>(first));
            if (!p.sigma.empty()) p.sigma.erase(p.sigma.begin(), p.sigma.begin() + static_cast<std::ptrdiff_t>(first));
        }
    }
    if (p.x.size() < min_points) {
        fail = {0, "only " + std::to_string(p.x.size()) + " points (at least " + std::to_string(min_points) +
                       " are needed)"};
        return false;
    }
    // An uncertainty that is not positive (a point of zero counts written
    // with a zero uncertainty) would give the point an infinite weight: it
    // takes the counting uncertainty instead.
    for (std::size_t i = 0; i < p.sigma.size(); ++i)
        if (!(p.sigma[i] > 0)) p.sigma[i] = std::sqrt(std::max(p.y[i], 1.0));

    if (p.x_is_d) {
        // Lines along d need no wavelength, but the input file carries one,
        // through which the program computes its 2-theta tolerances: the
        // copper one, or a shorter one under which every d of the pattern
        // still has a 2-theta (d > wavelength / 2).
        p.wave1 = std::clamp(std::floor(1.9 * p.x.front() * 1e4) * 1e-4, 0.1, 1.5406);
        p.format += "; nominal wavelength " + std::to_string(p.wave1).substr(0, 6) + " A for the 2-theta tolerances";
        return true;
    }
    if (p.wave1 > 0) {
        if (o.wavelength > 0 || !o.anode.empty())
            p.format += "; the wavelength of the file is used, not the one of the command line";
        return true;
    }
    if (o.wavelength > 0) {
        p.wave1 = o.wavelength;
        p.format += "; wavelength from --wavelength";
        return true;
    }
    if (!o.anode.empty()) {
        if (!anode_wavelengths(o.anode, p.wave1, p.wave2, p.ratio)) {
            fail = {0, "unknown anode " + o.anode + " (Cu, Co, Fe, Cr, Mo or Ag)"};
            return false;
        }
        p.format += "; K-alpha1 and K-alpha2 of --anode " + o.anode;
        return true;
    }
    fail = {0, "the file holds no wavelength: give --wavelength LAMBDA (angstrom) or --anode "
               "Cu|Co|Fe|Cr|Mo|Ag"};
    return false;
}

} // namespace

bool anode_wavelengths(const std::string& anode, double& wave1, double& wave2, double& ratio)
{
    // K-alpha1 and K-alpha2 in angstrom, International Tables for
    // Crystallography Vol. C, Table 4.2.2.1.
    struct Line {
        const char* name;
        double a1, a2;
    };
    static const Line lines[] = {
        {"cu", 1.540598, 1.544426}, {"co", 1.788996, 1.792835}, {"fe", 1.936042, 1.939980},
        {"cr", 2.289760, 2.293663}, {"mo", 0.709317, 0.713607}, {"ag", 0.559421, 0.563813},
    };
    const std::string name = lower(anode);
    for (const Line& l : lines)
        if (name == l.name) {
            wave1 = l.a1;
            wave2 = l.a2;
            ratio = 0.5;
            return true;
        }
    return false;
}

bool is_pattern_file(const std::string& path)
{
    const std::string ext = extension_of(path);
    if (ext == "kvx" || ext == "kvx04" || ext == "in") return false;
    std::string head;
    read_bytes(path, 8192, head);
    return !choose_format(ext, head).empty();
}

int read_pattern(const std::string& path, const PatternReadOptions& options, Pattern& out,
                 std::string& error)
{
    out = Pattern{};
    error.clear();
    auto refuse = [&](const Failure& f) {
        error = "pattern file " + path + (f.line > 0 ? ", line " + std::to_string(f.line) : "") + ": " + f.what;
        out = Pattern{};
        return 1;
    };
    std::string bytes;
    if (!read_bytes(path, max_bytes + 1, bytes)) return refuse({0, "cannot be opened"});
    if (bytes.size() > max_bytes) return refuse({0, "larger than 256 MB"});
    const std::string format = choose_format(extension_of(path), bytes);
    if (format.empty()) return refuse({0, "not a pattern format this program reads"});

    Raw raw;
    Failure fail;
    bool ok = false;
    if (format == "text")
        ok = read_column_text(bytes, raw, fail);
    else if (format == "gsas")
        ok = read_gsas(bytes, options, raw, fail);
    else if (format == "ras")
        ok = read_ras(bytes, raw, fail);
    else
        ok = read_with_xylib(format, bytes, raw, fail);
    if (!ok || !finish(raw, options, fail)) return refuse(fail);
    out = std::move(raw.p);
    out.path = path;
    return 0;
}

} // namespace korvex
