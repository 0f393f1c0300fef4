// Fixed-column text records: the field-notation formatter, the output and
// input text files, and the three read forms (whole line, Iw field, list).
//
// Choices made here:
// - F, E and EN fields round the decimal digits the value stands for, halves
//   away from zero: the shortest decimal form that reads back as the same
//   real of its own precision (a 4-byte real as a float) is rounded, so
//   0.125 gives 0.13 in F4.2 and the 4-byte 0.0012345 gives 0.1235E-02 in
//   E10.4 (no half-even rounding of the C library leaks through).
// - A value that prints as zero (including -0.0 and small negatives that
//   round to zero) is written without a minus sign.
// - NaN and infinities are written as "NaN", "Inf" and "-Inf", right-aligned,
//   or as asterisks when the field is too narrow.
// - A real given to an I field is truncated toward zero; an integer given to
//   an F, E or EN field is converted to a real; a text given to a numeric
//   field is written as asterisks; a number given to an A field is written
//   as its decimal text.
// - Iw.m, Ew.dEe, ":" (stop when no value is left), nX, n/ and apostrophe
//   literals are accepted besides the descriptors of the reports.
#include "run/text_records.h"

#include "run/file_write.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace korvex {

namespace {

// ---------------------------------------------------------------------------
// Format text parsing.

struct Node {
    // Only some fields matter for a given kind: `text` belongs to Lit, `kids` to Group, and `w`,
    // `d` and `e` to the descriptors that take a value. A literal keeps `rep` at 1, because the
    // parser accepts no count in front of a quote.
    enum Kind { Lit, Blank, Slash, Colon, IntD, FixD, ExpD, EngD, TextD, Group } kind = Lit;
    int rep = 1;
    int w = 0; // field width (0 for I0/F0.d: minimal width; for A: whole text)
    int d = 0; // decimals, or minimum digits of Iw.m (-1 for plain Iw)
    int e = 0; // exponent digits of Ew.dEe (0: default)
    bool has_w = false;
    std::string text;
    std::vector<Node> kids;
};

// Ends the process, so the parser and the formatter have no error path to pass back. The format
// goes through `%.*s` because a string_view need not end in a null character.
[[noreturn]] void bad_format(std::string_view format, const char* why)
{
    std::fprintf(stderr, "korvex06: invalid format text %.*s (%s)\n", static_cast<int>(format.size()),
                 format.data(), why);
    std::abort();
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Recursive-descent parser with one cursor, `p_`, that only moves forward. Each routine leaves it
// just past what it consumed. The parser holds a view, so the format text must outlive it.
class FormatParser {
public:
    explicit FormatParser(std::string_view f) : f_(f) {}

    std::vector<Node> parse()
    {
        skip_blanks();
        if (p_ >= f_.size() || f_[p_] != '(') bad_format(f_, "does not begin with '('");
        ++p_;
        // The outermost parentheses get no Group node of their own: the list returned is their
        // content. format_records relies on this when it looks for the group to go back to.
        std::vector<Node> top = parse_list();
        skip_blanks();
        if (p_ != f_.size()) bad_format(f_, "text after the closing ')'");
        return top;
    }

private:
    void skip_blanks()
    {
        while (p_ < f_.size() && (f_[p_] == ' ' || f_[p_] == '\t')) ++p_;
    }
    bool at_digit() const { return p_ < f_.size() && is_digit(f_[p_]); }
    int number()
    {
        if (!at_digit()) bad_format(f_, "number expected");
        long v = 0;
        while (at_digit()) {
            v = v * 10 + (f_[p_] - '0');
            // Checked after each digit, so `v` stays below about a million and cannot overflow. It
            // also bounds every width, decimal count and repeat count taken from a format.
            if (v > 100000) bad_format(f_, "number too large");
            ++p_;
        }
        return static_cast<int>(v);
    }

    // Parses items up to and including the matching ')'.
    std::vector<Node> parse_list()
    {
        std::vector<Node> out;
        for (;;) {
            skip_blanks();
            if (p_ >= f_.size()) bad_format(f_, "missing ')'");
            char c = f_[p_];
            if (c == ')') {
                ++p_;
                return out;
            }
            // Commas are skipped wherever they stand between items, so they are optional and a run
            // of them has no effect.
            if (c == ',') {
                ++p_;
                continue;
            }
            if (c == '/' || c == ':') {
                ++p_;
                Node n;
                n.kind = c == '/' ? Node::Slash : Node::Colon;
                out.push_back(std::move(n));
                continue;
            }
            if (c == '"' || c == '\'') {
                out.push_back(literal());
                continue;
            }
            int rep = 1;
            bool has_rep = false;
            // A count is read before the item is known. It may precede a group, X, a slash or a
            // value descriptor; in front of a literal or a colon it falls through to descriptor(),
            // which rejects it.
            if (is_digit(c)) {
                rep = number();
                has_rep = true;
                if (rep <= 0) bad_format(f_, "repeat count must be positive");
                skip_blanks();
                if (p_ >= f_.size()) bad_format(f_, "missing ')'");
                c = f_[p_];
            }
            if (c == '(') {
                ++p_;
                Node n;
                n.kind = Node::Group;
                n.rep = rep;
                // The recursion stops just past the group's own ')', so this loop goes on with the
                // item that follows the group.
                n.kids = parse_list();
                out.push_back(std::move(n));
                continue;
            }
            char u = upper(c);
            if (u == 'X') {
                ++p_;
                Node n;
                n.kind = Node::Blank;
                n.rep = rep;
                out.push_back(std::move(n));
                continue;
            }
            if (c == '/' && has_rep) {
                ++p_;
                Node n;
                n.kind = Node::Slash;
                n.rep = rep;
                out.push_back(std::move(n));
                continue;
            }
            out.push_back(descriptor(rep));
        }
    }

    // Starts on the opening quote, either kind, and ends only on the same one; the other kind is
    // ordinary text. Blanks are kept, as skip_blanks is not called here. 'don''t' gives don't.
    Node literal()
    {
        char q = f_[p_++];
        Node n;
        n.kind = Node::Lit;
        for (;;) {
            if (p_ >= f_.size()) bad_format(f_, "unterminated literal text");
            char c = f_[p_++];
            if (c == q) {
                if (p_ < f_.size() && f_[p_] == q) { // doubled quote stands for one
                    n.text += q;
                    ++p_;
                    continue;
                }
                return n;
            }
            n.text += c;
        }
    }

    // Blanks are not skipped inside a descriptor, so "F 8.3" ends in "number expected". Widths and
    // decimals must follow their letter directly.
    Node descriptor(int rep)
    {
        Node n;
        n.rep = rep;
        char u = upper(f_[p_]);
        ++p_;
        switch (u) {
        case 'I':
            n.kind = Node::IntD;
            n.w = number();
            n.has_w = true;
            n.d = -1; // no minimum digit count
            if (p_ < f_.size() && f_[p_] == '.') {
                ++p_;
                n.d = number();
            }
            return n;
        case 'F':
            n.kind = Node::FixD;
            n.w = number();
            n.has_w = true;
            if (p_ >= f_.size() || f_[p_] != '.') bad_format(f_, "F needs w.d");
            ++p_;
            n.d = number();
            return n;
        case 'E':
            n.kind = Node::ExpD;
            if (p_ < f_.size() && upper(f_[p_]) == 'N') {
                n.kind = Node::EngD;
                ++p_;
            }
            n.w = number();
            n.has_w = true;
            if (n.w == 0) bad_format(f_, "E and EN need a positive width");
            if (p_ >= f_.size() || f_[p_] != '.') bad_format(f_, "E and EN need w.d");
            ++p_;
            n.d = number();
            // An E right after the decimals is taken as the exponent width. A second E descriptor
            // therefore needs a comma or a blank before it: in "E10.3E12.4" the 12 would be read
            // as exponent digits and the rest rejected.
            if (p_ < f_.size() && upper(f_[p_]) == 'E') {
                ++p_;
                n.e = number();
                if (n.e == 0) bad_format(f_, "exponent width must be positive");
            }
            return n;
        case 'A':
            n.kind = Node::TextD;
            if (at_digit()) {
                n.w = number();
                n.has_w = true;
                if (n.w == 0) bad_format(f_, "A needs a positive width");
            }
            return n;
        default:
            bad_format(f_, "unknown descriptor");
        }
    }

    std::string_view f_;
    std::size_t p_ = 0;
};

// ---------------------------------------------------------------------------
// Exact decimal digits of a binary real.

// |value| = 0.digits x 10^exp10, digits without leading or trailing zeros;
// empty digits for zero.
struct Decimal {
    std::string digits;
    int exp10 = 0;
    // Positions outside the stored digits read as '0' on both sides, which supplies leading and
    // trailing zeros alike. 0.00123 is digits "123" with exp10 -2; its five decimals are positions
    // -2 to 2, giving 00123.
    char at(int pos) const // digit at position pos (0 = first after "0.")
    {
        return (pos >= 0 && pos < static_cast<int>(digits.size())) ? digits[static_cast<std::size_t>(pos)] : '0';
    }
};

// The shortest decimal form of |v| that reads back as the same real of its
// own precision (4-byte when `single`): the digits the value stands for.
Decimal value_decimal(double v, bool single)
{
    // The value must be finite: the text of a NaN or an infinity has no exponent to find below.
    // The writers call put_special first for this reason.
    Decimal r;
    v = std::fabs(v);
    if (v == 0) return r;
    char buf[64];
    std::to_chars_result res = single
        ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
        : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf)); // d[.ddd]e[+-]xx
    std::size_t epos = t.find('e');
    for (std::size_t i = 0; i < epos; ++i)
        if (is_digit(t[i])) r.digits += t[i];
    int ex = 0;
    // from_chars accepts a minus sign but not a plus sign, so a '+' is stepped over by hand.
    std::from_chars(t.data() + epos + 1 + (t[epos + 1] == '+' ? 1 : 0), t.data() + t.size(), ex);
    // The text has one digit before the point and Decimal has none, so the exponent grows by one.
    // 0.125 prints as 1.25e-01 and becomes digits "125" with exp10 0.
    r.exp10 = ex + 1;
    std::size_t last = r.digits.find_last_not_of('0');
    r.digits.resize(last + 1);
    return r;
}

// Keeps n significant digits, rounding halves away from zero: a first
// dropped digit of 5 or more rounds up.
void round_digits(Decimal& x, int n)
{
    if (x.digits.empty()) return;
    // A negative count means that the value is below a tenth of the last place kept, so it cannot
    // round up. 0.0004 with two decimals has exp10 -3 and n = -1, and becomes zero.
    if (n < 0) {
        x.digits.clear();
        x.exp10 = 0;
        return;
    }
    if (static_cast<int>(x.digits.size()) <= n) return;
    // With n = 0 no digit is kept, but the first one still decides. 0.006 with two decimals is "6"
    // with exp10 -2; it rounds up through the carry below to "1" with exp10 -1, that is 0.01.
    bool up = x.digits[static_cast<std::size_t>(n)] >= '5';
    x.digits.resize(static_cast<std::size_t>(n));
    if (up) {
        int i = n - 1;
        while (i >= 0 && x.digits[static_cast<std::size_t>(i)] == '9') {
            x.digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        // The carry ran off the front, so the value reached the next power of ten. "996" cut to
        // two digits turns "99" into "00", then "100" with exp10 one higher.
        if (i < 0) {
            x.digits.insert(x.digits.begin(), '1');
            x.exp10 += 1;
        } else {
            x.digits[static_cast<std::size_t>(i)] += 1;
        }
    }
    // Restores the rule that digits have no trailing zeros and that zero is an empty string; the
    // writers test for zero by emptiness. An empty result arises when n was 0 and the dropped
    // digit was below 5.
    std::size_t last = x.digits.find_last_not_of('0');
    if (last == std::string::npos) {
        x.digits.clear();
        x.exp10 = 0;
    } else {
        x.digits.resize(last + 1);
    }
}

// ---------------------------------------------------------------------------
// Field writers.

void put_field(std::string& out, const std::string& s, int w)
{
    // Width 0 means as wide as needed. Otherwise exactly `w` characters are added, whatever the
    // length of the text, so the columns after this field keep their place.
    if (w == 0) {
        out += s;
    } else if (static_cast<int>(s.size()) > w) {
        out.append(static_cast<std::size_t>(w), '*');
    } else {
        out.append(static_cast<std::size_t>(w) - s.size(), ' ');
        out += s;
    }
}

// Width 0 still gets one asterisk, so that the failure shows in the record.
void put_stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

// Returns true when the field has been written and the caller is done.
bool put_special(std::string& out, double v, int w)
{
    if (std::isnan(v)) {
        put_field(out, "NaN", w);
        return true;
    }
    if (std::isinf(v)) {
        put_field(out, v < 0 ? "-Inf" : "Inf", w);
        return true;
    }
    return false;
}

// Writes "0" + body when it fits, else body alone, else asterisks.
void put_with_optional_zero(std::string& out, const std::string& sign, const std::string& body, int w)
{
    // The zero before the point is given up before the number is. 0.50 in width 4 is written in
    // full, in width 3 as .50, and in width 2 as two asterisks.
    std::string full = sign + "0" + body;
    if (w == 0 || static_cast<int>(full.size()) <= w) {
        put_field(out, full, w);
    } else {
        put_field(out, sign + body, w);
    }
}

void write_int(std::string& out, long long v, int w, int m)
{
    // The magnitude is formed in unsigned arithmetic because negating the most negative long long
    // would overflow.
    unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    // Iw.0 writes a zero value as blanks
    std::string digits = (mag == 0 && m == 0) ? std::string() : std::to_string(mag);
    // The minimum digit count leaves out the sign, which is added afterwards: -7 in I6.3 gives two
    // blanks and -007. A plain Iw has m = -1 and gets no padding.
    if (m > 0 && static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
    if (v < 0) digits.insert(digits.begin(), '-');
    put_field(out, digits, w);
}

// Builds the integer part and the decimals from digit positions, with no floating-point arithmetic
// after value_decimal. 12.345 in F7.2 is "12345" with exp10 2, rounded to four digits "1235" and
// written as 12.35 after two blanks.
void write_fixed(std::string& out, double v, bool single, int w, int d)
{
    if (put_special(out, v, w)) return;
    Decimal x = value_decimal(v, single);
    // exp10 digits stand before the point and `d` after it, so their sum is the number of
    // significant digits to keep. It is zero or negative for values small against the last
    // decimal.
    round_digits(x, x.exp10 + d);
    // Taken after the rounding, so that a small negative that rounds to zero loses its sign too.
    bool zero = x.digits.empty();
    std::string ip;
    if (!zero)
        for (int i = 0; i < x.exp10; ++i) ip += x.at(i);
    std::string body = ip + ".";
    for (int j = 0; j < d; ++j) body += zero ? '0' : x.at(x.exp10 + j);
    std::string sign = (v < 0 && !zero) ? "-" : "";
    if (ip.empty())
        put_with_optional_zero(out, sign, body, w);
    else
        put_field(out, sign + body, w);
}

// Appends the exponent in one of three forms: 5 gives E+05, 120 gives +120 without the letter, and
// with e = 3 the 5 gives E+005. Returns false, leaving `s` as it was, when the exponent has too
// many digits; the callers then fill the field with asterisks.
bool exponent_text(std::string& s, int ex, int e)
{
    int mag = ex < 0 ? -ex : ex;
    char sign = ex < 0 ? '-' : '+';
    std::string digits = std::to_string(mag);
    if (e > 0) {
        if (static_cast<int>(digits.size()) > e) return false;
        s += 'E';
        s += sign;
        s.append(static_cast<std::size_t>(e) - digits.size(), '0');
        s += digits;
    } else if (mag <= 99) {
        s += 'E';
        s += sign;
        if (mag < 10) s += '0';
        s += digits;
    } else if (mag <= 999) {
        s += sign;
        s += digits;
    } else {
        return false;
    }
    return true;
}

void write_exp(std::string& out, double v, bool single, int w, int d, int e)
{
    if (put_special(out, v, w)) return;
    Decimal x = value_decimal(v, single);
    // Rounding comes before the exponent is read, because a carry changes it. 999.6 with three
    // digits becomes "1" with exp10 4, written as 0.100E+04.
    round_digits(x, d);
    bool zero = x.digits.empty();
    std::string body = ".";
    for (int j = 0; j < d; ++j) body += x.at(j);
    if (!exponent_text(body, zero ? 0 : x.exp10, e)) {
        put_stars(out, w);
        return;
    }
    put_with_optional_zero(out, (v < 0 && !zero) ? "-" : "", body, w);
}

// Largest multiple of 3 not above n. Integer division truncates toward zero, so negatives need
// their own branch: -1 and -3 give -3, while -4 gives -6.
int floor3(int n) { return (n >= 0 ? n / 3 : -((-n + 2) / 3)) * 3; }

// Like write_exp, but the exponent is a multiple of 3 and `k`, from 1 to 3, counts the digits
// before the point. 12345.6 with d = 3 has exp10 5, hence exponent 3 and k = 2; five digits are
// kept and it prints as 12.346E+03.
void write_eng(std::string& out, double v, bool single, int w, int d, int e)
{
    if (put_special(out, v, w)) return;
    Decimal x = value_decimal(v, single);
    int ex = 0, k = 1;
    if (!x.digits.empty()) {
        ex = floor3(x.exp10 - 1);
        k = x.exp10 - ex;
        round_digits(x, k + d);
        // Only a carry into a new power of ten gets here, and it leaves the single digit "1". The
        // split can thus be recomputed without rounding again: k drops from 3 to 1 and the missing
        // digits read as zeros.
        if (!x.digits.empty() && floor3(x.exp10 - 1) != ex) { // 999.96 -> 1.000E+03
            ex = floor3(x.exp10 - 1);
            k = x.exp10 - ex;
        }
    }
    bool zero = x.digits.empty();
    if (zero) {
        ex = 0;
        k = 1;
    }
    std::string s = (v < 0 && !zero) ? "-" : "";
    for (int i = 0; i < k; ++i) s += x.at(i);
    s += '.';
    for (int j = 0; j < d; ++j) s += x.at(k + j);
    if (!exponent_text(s, ex, e)) {
        put_stars(out, w);
        return;
    }
    put_field(out, s, w);
}

double as_real(const FmtArg& a) { return a.kind == FmtArg::Int ? static_cast<double>(a.i) : a.r; }

std::string number_text(const FmtArg& a)
{
    if (a.kind == FmtArg::Int) return std::to_string(a.i);
    char buf[64];
    // Nine significant digits are enough to tell any two 4-byte reals apart.
    std::snprintf(buf, sizeof buf, "%.9g", a.r);
    return buf;
}

// Writes one value through one descriptor. The repeat count is the caller's business, and kinds
// that take no value write nothing here.
void write_value(std::string& out, const Node& n, const FmtArg& a)
{
    switch (n.kind) {
    case Node::IntD:
        if (a.kind == FmtArg::Int) {
            write_int(out, a.i, n.w, n.d);
        } else if (a.kind == FmtArg::Real && std::isfinite(a.r) && std::fabs(a.r) < 9.0e18) {
            // The bound of 9.0e18 lies just below the largest long long, so the cast is defined.
            // Larger values, NaN, infinities and texts go to the asterisks.
            write_int(out, static_cast<long long>(a.r), n.w, n.d); // truncates toward zero
        } else {
            put_stars(out, n.w);
        }
        return;
    case Node::FixD:
    case Node::ExpD:
    case Node::EngD:
        if (a.kind == FmtArg::Text) {
            put_stars(out, n.w);
            return;
        }
        if (n.kind == Node::FixD)
            write_fixed(out, as_real(a), a.single, n.w, n.d);
        else if (n.kind == Node::ExpD)
            write_exp(out, as_real(a), a.single, n.w, n.d, n.e);
        else
            write_eng(out, as_real(a), a.single, n.w, n.d, n.e);
        return;
    case Node::TextD: {
        std::string s = a.kind == FmtArg::Text ? a.s : number_text(a);
        if (!n.has_w) {
            out += s;
        } else if (static_cast<int>(s.size()) >= n.w) {
            // Unlike a number, a text that is too long is cut to its first `w` characters. A
            // shorter one is right-aligned: "ab" in A4 gets two blanks in front.
            out.append(s, 0, static_cast<std::size_t>(n.w));
        } else {
            out.append(static_cast<std::size_t>(n.w) - s.size(), ' ');
            out += s;
        }
        return;
    }
    default:
        return;
    }
}

// Runs the format over the values.
class FormatRun {
public:
    // Keeps references to the values and the record list, so both must outlive the run. `idx` and
    // `cur` carry over between calls of run(), which lets groups and repeated passes go on where
    // the last one stopped.
    FormatRun(const FmtArgs& v, std::vector<std::string>& recs) : v_(v), recs_(recs) {}

    // Returns false when output stopped because no value was left.
    bool run(const std::vector<Node>& list, std::size_t from)
    {
        for (std::size_t i = from; i < list.size(); ++i) {
            const Node& n = list[i];
            switch (n.kind) {
            case Node::Lit:
                for (int r = 0; r < n.rep; ++r) cur += n.text;
                break;
            case Node::Blank:
                cur.append(static_cast<std::size_t>(n.rep), ' ');
                break;
            case Node::Slash:
                for (int r = 0; r < n.rep; ++r) end_record();
                break;
            case Node::Colon:
                if (idx >= v_.size()) return false;
                break;
            case Node::Group:
                for (int r = 0; r < n.rep; ++r)
                    if (!run(n.kids, 0)) return false;
                break;
            default:
                for (int r = 0; r < n.rep; ++r) {
                    // Tested before each repetition, so 3I4 with two values writes two fields and
                    // then stops the whole format. What is already in `cur` stays and becomes part
                    // of the last record.
                    if (idx >= v_.size()) return false;
                    write_value(cur, n, v_[idx++]);
                }
                break;
            }
        }
        return true;
    }
    void end_record()
    {
        recs_.push_back(std::move(cur));
        // A moved-from string has unspecified content, so it is cleared before the next record
        // starts.
        cur.clear();
    }

    std::size_t idx = 0;
    std::string cur;

private:
    const FmtArgs& v_;
    std::vector<std::string>& recs_;
};

} // namespace

std::vector<std::string> format_records(std::string_view format, const FmtArgs& values)
{
    std::vector<Node> top = FormatParser(format).parse();
    // Reversion point: the last outermost parenthesised group, else the start.
    std::size_t rev = 0;
    // Only groups directly inside the outer parentheses count, and the last one wins. With
    // (I3,2(F5.1)) and five values, the first pass takes three; the second starts at the group,
    // repeat count included, and puts the other two in a new record.
    for (std::size_t i = 0; i < top.size(); ++i)
        if (top[i].kind == Node::Group) rev = i;

    std::vector<std::string> recs;
    FormatRun fr(values, recs);
    if (fr.run(top, 0)) {
        while (fr.idx < values.size()) {
            std::size_t before = fr.idx;
            fr.end_record();
            if (!fr.run(top, rev)) break;
            // A pass that takes no value would repeat forever, so it is treated as an error in the
            // format.
            if (fr.idx == before) bad_format(format, "values left but no descriptor to take them");
        }
    }
    // The record in progress is added even when it is empty. The result thus has at least one
    // record, and a format ending in a slash yields an empty last one.
    fr.end_record();
    return recs;
}

// Joins the records with newlines and puts none after the last.
std::string format_text(std::string_view format, const FmtArgs& values)
{
    std::vector<std::string> recs = format_records(format, values);
    std::string out;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (i) out += '\n';
        out += recs[i];
    }
    return out;
}

// ---------------------------------------------------------------------------
// TextOut

TextOut::~TextOut() { close(); }

// `written` is the file actually opened and `path` the name it is to have in the end; close() and
// discard() compare the two to tell whether a temporary is in use. Any file still open is closed
// first, before its names are overwritten.
int TextOut::open_file(const std::string& path, const std::string& written)
{
    close();
    path_ = path;
    written_ = written;
    bytes_ = 0;
    partial_ = false;
    error_ = 0;
    failure_shown_ = false;
    // Cleared so that a failure which does not set errno is reported as EIO and not as some older
    // error. The same is done before the other calls whose failure is recorded.
    errno = 0;
    // Binary mode, so that the "\r\n" written by the methods below reaches the file unchanged.
    f_ = std::fopen(written.c_str(), "wb");
    if (!f_) {
        error_ = errno > 0 ? errno : EIO;
        return error_;
    }
    return 0;
}

int TextOut::open(const std::string& path) { return open_file(path, path); }

// The target keeps its old content until close() renames the finished temporary onto it. The
// destructor closes too, so a caller that wants to drop the output must call discard() first.
int TextOut::open_replacing(const std::string& path)
{
    return open_file(path, temporary_name(path));
}

void TextOut::fail()
{
    // The first error is the one kept; later ones are often only its consequences.
    if (error_ == 0) error_ = errno > 0 ? errno : EIO;
}

int TextOut::close()
{
    // A repeated close, or one after a failed open, does nothing more and returns the stored
    // status.
    if (!f_) return error_;
    if (partial_) put("\r\n");
    partial_ = false;
    errno = 0;
    if (!error_ && std::fflush(f_) != 0) fail();
    errno = 0;
    // Done even after an earlier error, to release the handle. Its own failure counts as well,
    // since buffered data may be written out only here.
    if (std::fclose(f_) != 0) fail();
    f_ = nullptr;
    // The rename must come after a clean fclose, so that an incomplete file does not replace the
    // old one. After any error, a failed rename included, the temporary is removed.
    if (written_ != path_) {
        errno = 0;
        if (!error_ && std::rename(written_.c_str(), path_.c_str()) != 0) fail();
        if (error_) std::remove(written_.c_str());
    }
    return error_;
}

// Drops a temporary without touching the target. A file opened under its own name is only closed
// and keeps what was written; the stored error is left alone.
void TextOut::discard()
{
    if (!f_) return;
    std::fclose(f_);
    f_ = nullptr;
    if (written_ != path_) std::remove(written_.c_str());
}

void TextOut::put(std::string_view s)
{
    if (!f_ || s.empty()) return;
    // Counted before the error test, so `bytes_` is the amount asked for while the file is open,
    // which after a failure exceeds what was written.
    bytes_ += static_cast<long long>(s.size());
    if (error_) return;
    errno = 0;
    if (std::fwrite(s.data(), 1, s.size(), f_) != s.size()) fail();
}

void TextOut::write(std::string_view format, const FmtArgs& values)
{
    if (!f_) return;
    for (const std::string& r : format_records(format, values)) {
        put(r);
        put("\r\n");
    }
    // The first record written here continues a line left open by write_partial, and the line is
    // now ended.
    partial_ = false;
}

// Leaves the last record without a line end, so that the next write goes on in the same line.
// close() ends it if nothing else does.
void TextOut::write_partial(std::string_view format, const FmtArgs& values)
{
    if (!f_) return;
    std::vector<std::string> recs = format_records(format, values);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        put(recs[i]);
        if (i + 1 < recs.size()) put("\r\n");
    }
    partial_ = true;
}

// Differs from write_record only by the blank put before the text.
void TextOut::write_list_text(std::string_view text)
{
    if (!f_) return;
    put(" ");
    put(text);
    put("\r\n");
    partial_ = false;
}

void TextOut::write_record(std::string_view text)
{
    if (!f_) return;
    put(text);
    put("\r\n");
    partial_ = false;
}

// Adds no line end and leaves `partial_` as it is, so the caller supplies any line ends itself.
void TextOut::write_bytes(std::string_view bytes) { put(bytes); }

void TextOut::flush()
{
    if (!f_ || error_) return;
    errno = 0;
    if (std::fflush(f_) != 0) fail();
}

// ---------------------------------------------------------------------------
// TextIn

TextIn::~TextIn() = default;

namespace {

// Accepts LF and CRLF, dropping one '\r' before the newline. A last line without a newline still
// counts, while a final newline adds no empty record: "a\r\n\r\nb" gives "a", "" and "b", and an
// empty text gives none.
void split_records(const std::string& text, std::vector<std::string>& lines)
{
    lines.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text, start, stop - start);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

} // namespace

// Reads the whole file into memory and splits it at once; later reads touch only `lines_`. Returns
// 0 on success and a positive status otherwise, and then the object stays closed, because `open_`
// is set last.
int TextIn::open(const std::string& path)
{
    close();
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return errno > 0 ? errno : 1;
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before appending, so the text held never exceeds the limit.
        if (text.size() + n > max_text_file) {
            std::fclose(f);
            return EFBIG;
        }
        text.append(buf, n);
    }
    // fread returns 0 both at the end of the file and on an error, so the stream is asked which it
    // was, before fclose makes it unusable.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return 1;
    split_records(text, lines_);
    pos_ = 0;
    open_ = true;
    return 0;
}

void TextIn::open_text(std::string text)
{
    split_records(text, lines_);
    pos_ = 0;
    open_ = true;
}

void TextIn::close()
{
    lines_.clear();
    pos_ = 0;
    open_ = false;
}

void TextIn::rewind() { pos_ = 0; }

bool TextIn::next_record(std::string& rec)
{
    if (!open_ || pos_ >= lines_.size()) return false;
    rec = lines_[pos_++];
    return true;
}

// Returns 0, -1 at the end of the file, or 1 when nothing is open; `buf` changes only on 0. The
// record is padded or cut to exactly `length` characters: "AB" with length 4 gets two blanks.
int TextIn::read_line(std::string& buf, int length)
{
    if (!open_) return 1;
    std::string rec;
    if (!next_record(rec)) return -1;
    std::size_t len = length > 0 ? static_cast<std::size_t>(length) : 0;
    rec.resize(len, ' ');
    buf = std::move(rec);
    return 0;
}

// ---------------------------------------------------------------------------
// Free-form list read.

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool parse_int(const std::string& t, int& out)
{
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i >= t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (!is_digit(t[i])) return false;
        v = v * 10 + (t[i] - '0');
        // The limit is one above the largest int so that -2147483648 can pass; the range test
        // after the loop rejects the positive 2147483648. Testing at each digit also keeps `v`
        // from overflowing.
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    out = static_cast<int>(v);
    return true;
}

// Copies only characters that fit the grammar into `s`, so strtod gets no hexadecimal, "inf" or
// "nan" forms. "5." and ".5" are accepted, "." alone is not, and `out` is set only on success.
bool parse_real(const std::string& t, float& out)
{
    // [sign] digits [. digits] [(E|D) [sign] digits], at least one mantissa digit
    std::string s;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) s += t[i++];
    int mant = 0;
    while (i < t.size() && is_digit(t[i])) {
        s += t[i++];
        ++mant;
    }
    if (i < t.size() && t[i] == '.') {
        s += t[i++];
        while (i < t.size() && is_digit(t[i])) {
            s += t[i++];
            ++mant;
        }
    }
    if (mant == 0) return false;
    if (i < t.size() && (upper(t[i]) == 'E' || upper(t[i]) == 'D')) {
        // strtod does not know the D exponent, so both letters become E: 1D3 reads as 1000.
        s += 'E';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) s += t[i++];
        int ed = 0;
        while (i < t.size() && is_digit(t[i])) {
            s += t[i++];
            ++ed;
        }
        if (ed == 0) return false;
    }
    if (i != t.size()) return false;
    errno = 0;
    double v = std::strtod(s.c_str(), nullptr);
    // Rejects what overflows a double or a 4-byte real. A value too small is no error and goes
    // toward zero in the cast.
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    out = static_cast<float>(v);
    return true;
}

// `p` is an untyped pointer, so the kind must match its target: an int, a float or a std::string.
// Nothing can check this here.
bool assign(const ListItem& item, const std::string& tok)
{
    switch (item.kind) {
    case ListItem::Int:
        return parse_int(tok, *static_cast<int*>(item.p));
    case ListItem::Real:
        return parse_real(tok, *static_cast<float*>(item.p));
    case ListItem::Text:
        *static_cast<std::string*>(item.p) = tok;
        return true;
    }
    return false;
}

// Reads list values from a record source: a file (continuing over its
// records) or one internal record.
class ListReader {
public:
    // A null `next` marks an internal record, which has no continuation. `file` is only handed on
    // to `next`.
    ListReader(TextIn* file, std::string first, bool (*next)(TextIn*, std::string&))
        : file_(file), rec_(std::move(first)), next_(next)
    {
    }

    // Returns 0 when the items are filled or a slash ends the list, 1 on bad input or the end of
    // an internal record, and -1 at the end of the file. Items assigned before a failure keep
    // their new values, and those not reached keep the old ones.
    int read(std::initializer_list<ListItem> items)
    {
        const ListItem* it = items.begin();
        const ListItem* end = items.end();
        while (it != end) {
            Value v;
            int st = next_value(v);
            if (st != 0) return st;
            if (v.slash) return 0;
            // A repeat count fills successive items, and what is left over is dropped: 5*0 read
            // into two items sets both and ends. A null value uses up its items without changing
            // them.
            for (int r = 0; r < v.count && it != end; ++r, ++it) {
                if (v.null) continue;
                if (!assign(*it, v.text)) return 1;
            }
        }
        return 0;
    }

private:
    struct Value {
        bool slash = false;
        bool null = false;
        int count = 1;
        std::string text;
    };

    // End of the current record: fetch the next one.  Status -1 at end of
    // file, 1 at the end of an internal record.
    int advance()
    {
        if (!next_ || !next_(file_, rec_)) return next_ ? -1 : 1;
        pos_ = 0;
        return 0;
    }

    void skip_blanks()
    {
        while (pos_ < rec_.size() && is_blank(rec_[pos_])) ++pos_;
    }

    static bool ends_token(char c) { return is_blank(c) || c == ',' || c == '/'; }

    // After a value: blanks, then at most one comma.
    void after_value()
    {
        // The comma that closes a value is consumed with it, so the next comma must mean a null.
        // In "1,,3" the first comma goes with the 1, the second yields the null, and then 3 is
        // read.
        skip_blanks();
        if (pos_ < rec_.size() && rec_[pos_] == ',') {
            ++pos_;
            after_comma_ = true;
        } else {
            after_comma_ = false;
        }
    }

    // Pieces from successive records are joined with nothing between them. An unclosed string
    // gives -1 at the end of a file and 1 in an internal record.
    int quoted(std::string& out)
    {
        char q = rec_[pos_++];
        for (;;) {
            if (pos_ >= rec_.size()) { // the string goes on in the next record
                int st = advance();
                if (st != 0) return st;
                continue;
            }
            char c = rec_[pos_++];
            if (c == q) {
                if (pos_ < rec_.size() && rec_[pos_] == q) {
                    out += q;
                    ++pos_;
                    continue;
                }
                return 0;
            }
            out += c;
        }
    }

    int next_value(Value& v)
    {
        for (;;) {
            skip_blanks();
            if (pos_ >= rec_.size()) {
                int st = advance();
                if (st != 0) return st;
                continue;
            }
            char c = rec_[pos_];
            if (c == ',') {
                ++pos_;
                if (after_comma_) {
                    v.null = true; // two commas with only blanks between
                    return 0;
                }
                // Reached when the comma starts a record and the value before it ended the
                // previous one; the comma then only separates. The flag outlives the change of
                // record, so a record's end acts like a blank.
                after_comma_ = true;
                continue;
            }
            if (c == '/') {
                v.slash = true;
                return 0;
            }
            break;
        }
        // r*v or r* : a repeat count made of digits only, then '*'.
        std::size_t p = pos_;
        while (p < rec_.size() && is_digit(rec_[p])) ++p;
        // Without the star the digits are an ordinary value, and `pos_` has not moved, so they are
        // read again below.
        if (p > pos_ && p < rec_.size() && rec_[p] == '*') {
            long r = 0;
            for (std::size_t i = pos_; i < p; ++i) {
                r = r * 10 + (rec_[i] - '0');
                if (r > 1000000) return 1;
            }
            if (r == 0) return 1;
            v.count = static_cast<int>(r);
            pos_ = p + 1;
            // Nothing follows the star, so "2*," stands for two nulls. The comma is consumed here
            // as it is after a real value.
            if (pos_ >= rec_.size() || ends_token(rec_[pos_])) {
                v.null = true;
                after_value();
                return 0;
            }
        }
        if (rec_[pos_] == '\'' || rec_[pos_] == '"') {
            int st = quoted(v.text);
            if (st != 0) return st;
        } else {
            while (pos_ < rec_.size() && !ends_token(rec_[pos_])) v.text += rec_[pos_++];
        }
        after_value();
        return 0;
    }

    TextIn* file_;
    std::string rec_;
    bool (*next_)(TextIn*, std::string&);
    std::size_t pos_ = 0;
    bool after_comma_ = true; // a comma first in the read stands after a null
};

} // namespace

// Takes at least one record per call, even for an empty item list. Whatever is left of the last
// record used is lost, since the reader ends with the call and the next read starts on a new
// record.
int TextIn::list_read(std::initializer_list<ListItem> items)
{
    if (!open_) return 1;
    std::string rec;
    if (!next_record(rec)) return -1;
    // A lambda in a member function may reach the private record access.
    auto next = +[](TextIn* f, std::string& r) { return f->next_record(r); };
    ListReader reader(this, std::move(rec), next);
    return reader.read(items);
}

int list_read_text(std::string_view text, std::initializer_list<ListItem> items)
{
    ListReader reader(nullptr, std::string(text), nullptr);
    return reader.read(items);
}

// Takes the first `w` characters, or fewer if the text is shorter, and drops blanks even between
// digits, so "1 2" reads as 12. A blank field is 0. On status 1 `value` is unchanged.
int read_iw(std::string_view text, int w, int& value)
{
    if (w <= 0) return 1;
    std::string_view field = text.substr(0, std::min(text.size(), static_cast<std::size_t>(w)));
    std::string t;
    for (char c : field)
        if (c != ' ' && c != '\t') t += c;
    if (t.empty()) {
        value = 0;
        return 0;
    }
    int v = 0;
    if (!parse_int(t, v)) return 1;
    value = v;
    return 0;
}

} // namespace korvex
