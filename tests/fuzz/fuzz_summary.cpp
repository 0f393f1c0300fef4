// The summary file as the end of a run reads it back: the window summary,
// then the PCR, EXPO and CELREF writers.  The first byte chooses the state
// the rest of the run left (bit 0: the input had a "! WAVE:" line; bit 1:
// an instrument line, its code in bits 4-7; bit 2: EXPO files wanted; bit
// 3: the dialogs confirmed); the other bytes are the file NAME.ucp.
#include "exports/exports.h"
#include "fuzz_support.h"
#include "run/header.h"

namespace {

const char* const irf_text = "Instrument of the summary target\n"
                             "JOBT xrays\n"
                             "GEOM bragg\n"
                             "PROF 7 0.0 0.0 0.0\n"
                             "WAVE 1.540560 1.544330 0.5\n"
                             "0.0040 -0.0050 0.0030 0.0000 0.0500 0.0\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string& dir = fuzz::scratch();
    static const bool irf_written = (fuzz::put_file(dir + "summary.irf", irf_text), true);
    (void)irf_written;
    fuzz::put_file(dir + "sum.ucp", data + 1, size - 1);

    Run& run = fuzz::fresh_run();
    auto& w = run.win;
    run.namfil = dir + "sum.kvx";
    w.work_dir = dir;
    w.file_base = "sum";
    w.file_ext = "kvx";
    w.wave_line_seen = flags & 1;
    w.instrm = (flags & 2) ? flags >> 4 : -99;
    w.create_pcr = 1;
    w.pcr_key_seen = 1;
    w.create_cry = 1;
    w.create_expo = (flags >> 2) & 1;
    w.irf_file = dir + "summary.irf";
    w.n_read_lines = 3;
    for (int i = 1; i <= 3; ++i) {
        w.x_read[i] = 10.0f * static_cast<float>(i);
        w.col4_read[i] = 100.0f;
    }
    fuzz::silent_kit().answer = (flags & 8) ? id_ok : 0;
    try {
        if (run.report.open(dir + "sum.ind") == 0) write_closing_lines(run);
    } catch (const ProgramEnd&) {
    }
    fuzz::close_run_files(run);
    return 0;
}
