// The pattern readers' entry on Rigaku RAS files (*RAS_ header lines); the
// wavelength of the command line serves a file that holds none.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korvex::PatternReadOptions options;
    options.anode = "Cu";
    korvex::fuzz::read_pattern_file("ras", data, size, options);
    return 0;
}
