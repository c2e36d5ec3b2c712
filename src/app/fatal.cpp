// Fatal errors end the run at once; the normal exit flushes and closes streams.
#include "app/fatal.h"

#include <cstdlib>

#include "platform/platform.h"

#ifdef DEDED_FUZZ
#include <set>
#endif

int32_t error_tally = 0;
uint16_t spinner_index = 0;

static const char SPINNER_CHARS[4] = {'|', '/', '-', '\\'};

#ifdef DEDED_FUZZ
static std::set<void*> live_blocks;   // blocks a fatal error may leave behind
#endif

void fatal_error(const char* format, const char* text)
{
    std::fputs("\n", stdout);
    std::printf(format, text, static_cast<int>(error_tally));
    std::fputs("\n", stdout);
#ifdef DEDED_FUZZ
    throw FatalExit{};
#else
    std::exit(FATAL_EXIT_STATUS);
#endif
}

FILE* open_or_fail(const char* path, const char* mode, const char* as_typed)
{
    FILE* stream = open_file_any_case(as_typed != nullptr ? as_typed : path, path, mode);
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

void progress_tick()
{
    progress_ticks(1);
}

void progress_ticks(uint32_t count)
{
    constexpr uint32_t BATCH = 64;
    constexpr uint32_t STEP_LENGTH = 6;   // "(%c)\b\b\b"
    char steps[BATCH * STEP_LENGTH];
    while (count > 0) {
        uint32_t n = count < BATCH ? count : BATCH;
        for (uint32_t i = 0; i < n; i++) {
            char* step = steps + i * STEP_LENGTH;
            step[0] = '(';
            step[1] = SPINNER_CHARS[spinner_index];
            step[2] = ')';
            step[3] = step[4] = step[5] = '\b';
            spinner_index = static_cast<uint16_t>((spinner_index + 1) % 4);
        }
        std::fwrite(steps, 1, n * STEP_LENGTH, stdout);
        count -= n;
    }
}
