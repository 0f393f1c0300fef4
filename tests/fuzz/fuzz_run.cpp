// A whole run on small inputs: the fuzzer's bytes as the input file, read,
// searched, reported, summarised and exported as the program does.  Inputs
// whose search would be large (edges above 12 A, volumes above 800 A^3,
// monoclinic or triclinic searches, a 2-theta error above 0.1 degree, short
// wavelengths, more than 20 lines) are read and not searched: the search
// time grows steeply with each of these, and libFuzzer's -timeout reports
// any small input that is still slow.
#include "fuzz_support.h"
#include "run/header.h"
#include "run/reader.h"
#include "run/zero_shift.h"
#include "ui/windows_module.h"

namespace {

bool small_search(const korvex::Run& run)
{
    const auto& in = run.run_input;
    return in.search_monoclinic == 0 && in.search_triclinic == 0 && run.amaxdd.a_max <= 12.0f &&
           in.b_max <= 12.0f && in.c_max <= 12.0f && in.vol_max <= 800.0f &&
           run.jcount.tth_tolerance <= 0.115f && in.wave >= 1.0f && run.blnk.n_lines <= 20;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::string path = fuzz::scratch() + "run.kvx";
    fuzz::put_file(path, data, size);
    Run& run = fuzz::fresh_run(true);
    try {
        read_input(run, path);
        if (small_search(run)) {
            run_passes(run);
            write_closing_lines(run);
        }
        stop_box(run);
    } catch (const ProgramEnd&) {
    }
    fuzz::close_run_files(run);
    return 0;
}
