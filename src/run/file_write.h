// Writing files so that a failed write is never taken for a success.
//
// A file that replaces an older one of the same name is written whole or not
// at all: the bytes go to NAME.tmp in the same folder, every write and the
// close are checked, and NAME.tmp is renamed over NAME only once complete
// (the usual POSIX way).  On any failure NAME.tmp is removed and NAME is left
// as it was.
//
// A failure is reported once, naming the file and the system's reason (for
// example "No space left on device"), and gives the run a non-zero exit
// status; whoever reports a "has been created" line does so only after a
// success.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

struct Run;
class TextOut;

// The name of the temporary file that stands for `path` while it is written.
std::string temporary_name(const std::string& path);

// Writes `bytes` to `path` through its temporary file.  Returns 0, or the
// errno of the first failure (open, write, flush, close or rename).
int write_file_replacing(const std::string& path, std::string_view bytes);

// The text of a write failure: " Error in writing PATH: REASON !".
std::string write_failure_text(const std::string& path, int err);

// Reports a failed write of `path` (errno `err`) to the user (a message box
// on the desktop, standard error in the console) and sets the run's exit
// status to `status` unless a failure already set one.
void report_write_failure(Run& run, const std::string& path, int err, int status = 1);

// Reports the first failure of `file` (see report_write_failure) unless it
// was shown already; true when the file has had no failure.
bool check_written(Run& run, TextOut& file);

// Closes `file` (a file opened with open_replacing takes the place of the
// older one) and reports a failure; true when the whole file was written.
bool close_written(Run& run, TextOut& file);

} // namespace korvex
