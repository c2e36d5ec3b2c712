/*
 * Writes the spinner's steps to the reader's console in batches of up to 64, each a bracketed
 * character and three backspaces that let the next step overwrite it.
 */
#include "app/progress.h"

#include "archive/archive_reader.h"

void ArchiveReader::progress_tick()
{
    progress_ticks(1);
}

void ArchiveReader::progress_ticks(uint32_t count)
{
    if (!spinner_shown || console.write == nullptr)
        return;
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
            // The index outlives the call, so the next batch or call continues the rotation.
            spinner_index = static_cast<uint16_t>((spinner_index + 1) % 4);
        }
        console_write(console, steps, n * STEP_LENGTH);
        count -= n;
    }
}
