// The pattern readers' entry on GSAS raw files (BANK lines; STD, ESD, ALT
// and FXYE records).  Inputs of odd length are read with time-of-flight
// constants, so that both conversions of the positions are reached.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korvex::PatternReadOptions options;
    options.wavelength = 1.5406;
    if (size % 2 == 1) {
        options.tof = true;
        options.difc = 1000;
        options.difa = 0.5;
        options.zero = -3;
    }
    korvex::fuzz::read_pattern_file("gsa", data, size, options);
    return 0;
}
