// The plotting program's settings file: the fuzzer's bytes as
// "vistorax.set" in the folder named by VISTORAX, read for the defaults of
// the U, V, W dialog; the dialog is confirmed, so its texts are read back.
#include <cstdlib>

#include "exports/exports.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("VISTORAX", korvex::fuzz::scratch().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    fuzz::put_file(fuzz::scratch() + "vistorax.set", data, size);
    Run& run = fuzz::fresh_run();
    fuzz::silent_kit().answer = id_ok;
    dialog_box_u_v_w(run);
    return 0;
}
