// Whole-or-nothing file writes and the report of a failed write (see file_write.h).
#include "run/file_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "run/run_state.h"
#include "run/text_records.h"
#include "ui/window_kit.h"

namespace korvex {

std::string temporary_name(const std::string& path) { return path + ".tmp"; }

int write_file_replacing(const std::string& path, std::string_view bytes)
{
    const std::string tmp = temporary_name(path);
    // Successful calls need not reset errno, so an old value could otherwise be taken for this
    // failure's reason.
    errno = 0;
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    // EIO stands in when the failure set no errno, since 0 would read as success.
    if (!f) return errno > 0 ? errno : EIO;
    int err = 0;
    // Empty content skips the write but still produces an empty file.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        err = errno > 0 ? errno : EIO;
    if (!err && std::fflush(f) != 0) err = errno > 0 ? errno : EIO;
    // Closes even after an error, while keeping the first one. It comes before the rename because
    // buffered bytes may fail here.
    if (std::fclose(f) != 0 && !err) err = errno > 0 ? errno : EIO;
    if (!err && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno > 0 ? errno : EIO;
    if (err) std::remove(tmp.c_str());
    return err;
}

std::string write_failure_text(const std::string& path, int err)
{
    return " Error in writing " + path + ": " + std::strerror(err > 0 ? err : EIO) + " !";
}

void report_write_failure(Run& run, const std::string& path, int err, int status)
{
    if (run.win.kit) run.win.kit->message_box(write_failure_text(path, err));
    // The first failure's status is kept.
    if (run.win.exit_status == 0) run.win.exit_status = status;
}

bool check_written(Run& run, TextOut& file)
{
    if (file.error() == 0) return true;
    if (!file.failure_shown()) {
        file.set_failure_shown();
        report_write_failure(run, file.path(), file.error());
    }
    return false;
}

bool close_written(Run& run, TextOut& file)
{
    file.close();
    // Closing comes first, since it can itself bring out a failure.
    return check_written(run, file);
}

} // namespace korvex
