// The IRF file: the fuzzer's bytes as the instrument resolution file named
// in the settings, read by read_irf_file and written into a PCR file as the
// Rietlane export does with it.
#include "exports/exports.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::string path = fuzz::scratch() + "instrument.irf";
    fuzz::put_file(path, data, size);
    Run& run = fuzz::fresh_run();
    run.win.irf_file = path;
    try {
        read_irf_file(run);
        if (run.pcr.irf_read_ok == 1) fichier_pcr_pm(run, fuzz::scratch() + "irf.pcr", 0, -1);
    } catch (const ProgramEnd&) {
    }
    return 0;
}
