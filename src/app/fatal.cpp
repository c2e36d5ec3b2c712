// Fatal errors end the run at once; the normal exit flushes and closes streams.
#include "app/fatal.h"

#include <cstdlib>

#include "platform/platform.h"

#ifdef DEDED_FUZZ
#include <set>
#endif

int32_t error_tally = 0;
FatalReporting fatal_reporting = {true, nullptr, "", FATAL_EXIT_STATUS};

#ifdef DEDED_FUZZ
namespace {

std::set<void*> live_blocks;   // blocks a fatal error may leave behind

}  // namespace
#endif

// Both forms pass text and then error_tally to the format. A format may leave out the later ones,
// but one that prints the tally needs a %s before its %d.
void fatal_error(const char* format, const char* text)
{
    if (fatal_reporting.console_form) {
        std::fputs("\n", stdout);
        std::printf(format, text, static_cast<int>(error_tally));
        std::fputs("\n", stdout);
    } else {
        FILE* stream = fatal_reporting.stream != nullptr ? fatal_reporting.stream : stderr;
        std::fputs(fatal_reporting.prefix, stream);
        std::fprintf(stream, format, text, static_cast<int>(error_tally));
        std::fputs("\n", stream);
        std::fflush(stream);
    }
#ifdef DEDED_FUZZ
    // Callers rely on this function not returning, so both builds must leave here: by unwinding to
    // the harness, or by an exit that still runs the atexit handlers.
    throw FatalExit{};
#else
    std::exit(fatal_reporting.exit_status);
#endif
}

FILE* open_or_fail(const char* path, const char* mode, const char* as_typed)
{
    FILE* stream = open_file_any_case(as_typed != nullptr ? as_typed : path, path, mode);
    // The message names path, even when as_typed was tried first.
    if (stream == nullptr)
        fatal_error("Can't open %s", path);
    return stream;
}

void* alloc_or_fail(uint32_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr)
        fatal_error("Out of memory", "");
#ifdef DEDED_FUZZ
    live_blocks.insert(block);
#endif
    return block;
}

// Blocks from alloc_or_fail must come back through here: a plain free would leave the pointer in
// live_blocks, to be freed again by release_all_blocks.
void release_block(void* block)
{
#ifdef DEDED_FUZZ
    live_blocks.erase(block);
#endif
    std::free(block);
}

#ifdef DEDED_FUZZ
void release_all_blocks()
{
    for (void* block : live_blocks)
        std::free(block);
    live_blocks.clear();
}
#endif
