// The input file: the fuzzer's bytes as the file named on the command line,
// read by read_input as the program reads it.
#include "fuzz_support.h"
#include "run/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::string path = fuzz::scratch() + "input.kvx";
    fuzz::put_file(path, data, size);
    Run& run = fuzz::fresh_run();
    try {
        read_input(run, path);
    } catch (const ProgramEnd&) {
    }
    fuzz::close_run_files(run);
    return 0;
}
