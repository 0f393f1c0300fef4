// Fixed-column text records: the field-notation formatter, the three read
// forms and the text files of a run.
//
// Format texts are written exactly as the report layouts give them, for
// example  (/36X,"INPUT DATA"/36X,10("*"))  or  (11X,F10.3,36X,F10.3).
// Descriptors: Iw, Fw.d, Ew.d, ENw.d, A, Aw, nX, /, n(...), nD, "text",
// in upper or lower case.  Rules: F/E/EN round to nearest, halves away from
// zero; a value that does not fit gives w asterisks; output stops before the
// first value descriptor that has no value left (literals before it are still
// written); leftover values end the record and re-use the format from its
// last outermost parenthesised group (or its start).
// Rounding works on the shortest decimal form that reads back as the same
// real of the value's own precision (a float as a float), so the digits
// rounded are those the value stands for.  A value that prints as zero is
// written without a minus sign (-0.0 gives 0.00 in F6.2).  NaN and infinities
// are written as NaN, Inf, -Inf.  A real given to an I field is truncated; a
// number given to an A field is written as its decimal text; a text given to
// a numeric field gives asterisks.  Iw.m, Ew.dEe and ":" are also accepted.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// One value for a formatted write.
struct FmtArg {
    enum Kind { Int, Real, Text } kind;
    long long i = 0;
    double r = 0;
    std::string s;
    bool single = false; // a 4-byte real: its digits are those of a float
    FmtArg(int v) : kind(Int), i(v) {}
    FmtArg(long v) : kind(Int), i(v) {}
    FmtArg(long long v) : kind(Int), i(v) {}
    FmtArg(float v) : kind(Real), r(v), single(true) {}
    FmtArg(double v) : kind(Real), r(v) {}
    FmtArg(const char* v) : kind(Text), s(v) {}
    FmtArg(std::string v) : kind(Text), s(std::move(v)) {}
    FmtArg(std::string_view v) : kind(Text), s(v) {}
};

using FmtArgs = std::vector<FmtArg>;

// Formats `values` under `format` and returns the records (without line
// terminators).  A format text that cannot be parsed is a programming error
// and aborts with a message naming the format.
std::vector<std::string> format_records(std::string_view format, const FmtArgs& values = {});

// The records joined into one string, each followed by "\n" except the last.
// Mostly for tests and for building window texts of one record.
std::string format_text(std::string_view format, const FmtArgs& values = {});

// ---------------------------------------------------------------------------
// Output text file.  Every record is followed by CR LF.  The file keeps the
// count of bytes written so far (the byte marks of the working report).
//
// Every write, flush and the close are checked: the first failure is kept
// (`error()`, an errno value) and nothing more is written after it, so a
// file cut by a full disk ends where the failure happened.  The byte count
// goes on as if the bytes had been written, so the marks taken from it stay
// those of the complete file.
class TextOut {
public:
    TextOut() = default;
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    ~TextOut();

    // Opens with disposition "unknown" (overwrite or create), for the files
    // written as the run goes on.  Returns the status: 0 success, positive
    // failure (an errno value).
    int open(const std::string& path);
    // Opens a file that replaces an older one whole: the records go to
    // temporary_name(path) in the same folder, and `close` renames it over
    // `path` only when every write succeeded.  Same statuses as `open`.
    int open_replacing(const std::string& path);
    bool is_open() const { return f_ != nullptr; }
    // Completes a pending partial record and closes; a file opened with
    // `open_replacing` then takes its place.  Returns 0, or the first failure
    // of any write, of the close or of the rename (the same value as
    // `error()` afterwards).  After a failure the older file is as it was.
    int close();
    // Closes a file opened with `open_replacing` without putting it in
    // place: the older file stays as it was.  (A plain file is just closed.)
    void discard();
    const std::string& path() const { return path_; }
    // The first failure since the file was opened (0: none).
    int error() const { return error_; }
    // Whether that failure was shown to the user already (it is shown once).
    bool failure_shown() const { return failure_shown_; }
    void set_failure_shown() { failure_shown_ = true; }

    // Formatted write: one or more records.
    void write(std::string_view format, const FmtArgs& values = {});
    // Formatted write whose last record is left open: the next write
    // continues that record.
    void write_partial(std::string_view format, const FmtArgs& values = {});
    // List write of one text: a record holding one blank and the text.
    void write_list_text(std::string_view text);
    // A record written as is (a line copied from elsewhere).
    void write_record(std::string_view text);
    // Raw bytes, no terminator added.
    void write_bytes(std::string_view bytes);
    void flush();

    // Bytes written so far (including a pending partial record).
    long long size() const { return bytes_; }

private:
    int open_file(const std::string& path, const std::string& written);
    void put(std::string_view s);
    void fail();
    std::FILE* f_ = nullptr;
    std::string path_;    // the file's name
    std::string written_; // the name written to (path_, or its temporary name)
    long long bytes_ = 0;
    bool partial_ = false;
    int error_ = 0;
    bool failure_shown_ = false;
};

// ---------------------------------------------------------------------------
// Free-form list read targets.  A text variable receives the token or the
// quoted string as it stands (no blank padding).
struct ListItem {
    enum Kind { Int, Real, Text } kind;
    void* p;
    ListItem(int& v) : kind(Int), p(&v) {}
    ListItem(float& v) : kind(Real), p(&v) {}
    ListItem(std::string& v) : kind(Text), p(&v) {}
};

// Input text file read record by record.  Statuses: 0 success, negative end
// of file, positive failure.
//
// The whole file is read when it is opened, so a file that changes later
// does not change what is read.  A file that holds more than
// `max_text_file` bytes (or never ends, as a device or a pipe may) is not
// opened: no file the program reads comes near that size.
inline constexpr std::size_t max_text_file = std::size_t{64} << 20;

class TextIn {
public:
    TextIn() = default;
    TextIn(const TextIn&) = delete;
    TextIn& operator=(const TextIn&) = delete;
    ~TextIn();

    // Opens with disposition "old" and reads the file.  Returns 0 or a
    // positive status (EFBIG beyond max_text_file bytes).
    int open(const std::string& path);
    // Attach to text held in memory (tests, internal reads over several
    // records).  Records are split at "\n" ("\r\n" accepted).
    void open_text(std::string text);
    bool is_open() const { return open_; }
    void close();
    void rewind(); // positions at the first record again

    // Whole-line read: the record cut or padded to `length` characters.
    int read_line(std::string& buf, int length = 256);
    // Free-form list read starting at the next record; continues over
    // records until the list is filled; the rest of the last record used is
    // skipped.
    int list_read(std::initializer_list<ListItem> items);

private:
    bool next_record(std::string& rec);
    std::vector<std::string> lines_;
    std::size_t pos_ = 0;
    bool open_ = false;
};

// Internal list read from one text (a single record): reaching the end of
// the text before the list is filled is a failure (positive status).
int list_read_text(std::string_view text, std::initializer_list<ListItem> items);

// Fixed-width integer read (Iw) of the first w characters of `text` (padded
// with blanks when shorter): blanks ignored, optional sign, all blanks = 0.
int read_iw(std::string_view text, int w, int& value);

} // namespace korvex
