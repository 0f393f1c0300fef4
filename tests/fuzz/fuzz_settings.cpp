// The settings file: the fuzzer's bytes as "redazer04.ini", read as at
// start-up, then written back as at the end.
#include "exports/settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    const std::string path = fuzz::scratch() + "redazer04.ini";
    fuzz::put_file(path, data, size);
    Run& run = fuzz::fresh_run();
    run.win.settings_path = path;
    lecture_winkorvex_ini(run);
    write_settings_file(run);
    return 0;
}
