// Windows: no reservations, no mappings and no file size signal, so nothing to guard.
#ifdef _WIN32
#include "app/process_guards.h"

namespace {

volatile int descriptor_to_release = -1;

}  // namespace

void ignore_file_size_signal() {}

ReleaseSlot* catch_ending_signals()
{
    return &descriptor_to_release;
}

bool guarded_run_on_mapped(void (*work)(void*, const uint8_t*, size_t), void* context, const uint8_t* bytes,
                           size_t count)
{
    work(context, bytes, count);
    return true;
}
#endif
