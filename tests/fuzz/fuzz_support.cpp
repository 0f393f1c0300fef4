#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <type_traits>

// A short quarantine: freed blocks are reused sooner, so an execution does
// not fault in fresh pages for every allocation (use-after-free within one
// execution is still caught), and new blocks are not filled (the fill only
// makes reads of unset memory show odd values; no sanitizer reports them).
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}

namespace korvex::fuzz {

namespace {

std::unique_ptr<Run>& run_slot()
{
    static std::unique_ptr<Run> run;
    return run;
}

std::filesystem::path& scratch_path_slot()
{
    static std::filesystem::path path;
    return path;
}

const std::filesystem::path& scratch_path() { return scratch_path_slot(); }

} // namespace

SilentKit& silent_kit()
{
    static SilentKit kit;
    return kit;
}

Run& fresh_run(bool with_search_state)
{
    auto& slot = run_slot();
    if (!slot) {
        slot = make_run();
        slot->win.kit = &silent_kit();
        return *slot;
    }
    Run& run = *slot;
    close_run_files(run);
    // Record by record, as make_run leaves them; the two large records are
    // plain data and are zero-filled in place only when the searches run.
    static_assert(std::is_trivially_copyable_v<Baf> && std::is_trivially_copyable_v<TricState>);
    if (with_search_state) {
        std::memset(static_cast<void*>(&run.baf), 0, sizeof run.baf);
        std::memset(static_cast<void*>(&run.tr), 0, sizeof run.tr);
    }
    run.blnk = {};
    run.amaxdd = {};
    run.jcount = {};
    run.i_optimiz = {};
    run.zero_w = 0;
    run.vpi = 0;
    run.nbre_en = {};
    run.namfil.clear();
    run.nkl = 0;
    run.mono = {};
    run.run_input = {};
    run.win = {};
    run.jcomp = {};
    run.monoc12 = {};
    run.solut = {};
    run.nbre_sol = {};
    run.rec = {};
    run.err = {};
    run.npos_ref = {};
    run.ddeeff = {};
    run.aff = {};
    run.pcr = {};
    run.opts = {};
    run.pattern_run = {};
    run.affpar_hook = nullptr;
    run.search_hook = nullptr;
    run.zero_passes = {};
    // make_run's start-up values.
    run.blnk.unit_in = 7;
    run.blnk.unit_out = 8;
    run.npos_ref.copy_lists = 1;
    run.win.kit = &silent_kit();
    silent_kit().answer = 0;
    return run;
}

const std::string& scratch()
{
    static const std::string dir = [] {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        auto path = base / ("korvex_fuzz_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path, ec);
        std::filesystem::create_directories(path);
        scratch_path_slot() = path;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_path(), ignored);
        });
        return path.string() + "/";
    }();
    return dir;
}

void put_file(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void put_file(const std::string& path, const std::string& text)
{
    put_file(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void close_run_files(Run& run)
{
    run.report.close();
    run.summary.close();
}

void read_pattern_file(const std::string& extension, const std::uint8_t* data, std::size_t size,
                       const PatternReadOptions& options)
{
    const std::string path = scratch() + "pattern." + extension;
    put_file(path, data, size);
    Pattern pattern;
    std::string error;
    read_pattern(path, options, pattern, error);
}

} // namespace korvex::fuzz
