// The pattern readers' entry on the formats read through xylib: the first
// byte chooses the extension (laboratory .raw, .uxd, .xrdml, Rigaku .dat,
// .udf, .rd, pdCIF, VAMAS, CPI, DBWS, ChiPLOT), the rest is the file.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const extensions[] = {"raw", "uxd", "xrdml", "dat", "udf", "rd",
                                             "cif", "vms", "cpi", "dbw", "chi"};
    if (size < 1) return 0;
    const std::size_t n = sizeof extensions / sizeof extensions[0];
    korvex::fuzz::read_pattern_file(extensions[data[0] % n], data + 1, size - 1, {});
    return 0;
}
