// The L and T paths over an arbitrary archive.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::CurrentDirectory here(fuzzing::work_dir());
    fuzzing::write_archive("F.vev", data, size);
    fuzzing::run_command("l", "f");
    fuzzing::run_command("t", "f");
    return 0;
}
