// X over an arbitrary archive in a fresh directory; nothing may appear outside it.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::write_archive(fuzzing::work_dir() + "/X.vev", data, size);
    fuzzing::make_extraction_folder();
    {
        fuzzing::CurrentDirectory here(fuzzing::work_dir() + "/out");
        fuzzing::run_command("x", "../X.vev");
        fuzzing::run_command("e", "../X.vev");
    }
    fuzzing::check_nothing_outside();
    return 0;
}
