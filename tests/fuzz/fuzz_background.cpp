// The background file: the fuzzer's bytes as NAME_background.xy, read by
// get_background_points for the PCR files.
#include "exports/exports.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::string stem = fuzz::scratch() + "bkg";
    fuzz::put_file(stem + "_background.xy", data, size);
    Run& run = fuzz::fresh_run();
    try {
        get_background_points(run, stem);
    } catch (const ProgramEnd&) {
    }
    return 0;
}
