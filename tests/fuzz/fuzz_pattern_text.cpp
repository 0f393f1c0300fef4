// The pattern readers' entry on column text (.xye and the like).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korvex::PatternReadOptions options;
    options.wavelength = 1.5406;
    korvex::fuzz::read_pattern_file("xye", data, size, options);
    return 0;
}
