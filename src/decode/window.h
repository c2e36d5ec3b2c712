// The output of both decoders: a flat buffer that holds the last WINDOW_SIZE bytes
// as history and then several windows' worth of new output, so that matches copy
// without wrapping. Every full window of output goes to the sink after a spinner
// step, exactly as a circular window's would, and what is left at the end goes
// once more, without a step.
#pragma once
#include <cstdint>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/vev_format.h"

constexpr int BATCH_WINDOWS = 8;
constexpr int MAX_MATCH = 256;
// A match may start just before the end of the batch and its copy writes up to
// 31 bytes past its last byte.
constexpr int MATCH_OVERRUN = 32;
constexpr int OUTPUT_SLACK = MAX_MATCH + MATCH_OVERRUN;
constexpr int OUTPUT_BUFFER_SIZE = WINDOW_SIZE * (1 + BATCH_WINDOWS) + OUTPUT_SLACK;

// One buffer of the decoder's serves every member: a member costs no allocation,
// and the history is cleared only after a member has rotated output into it.
struct Window {
    ArchiveReader& reader;          // whose sink and spinner the output goes to
    uint8_t* const window_buffer;   // OUTPUT_BUFFER_SIZE bytes
    bool& window_history_written;
    uint8_t* bytes = nullptr;       // WINDOW_SIZE bytes of history, then the batch
    uint8_t* flushed = nullptr;     // first byte not yet handed to the sink
    uint64_t base = 0;              // bytes produced before the batch start

    Window(ArchiveReader& owner, uint8_t* buffer, bool& history_written)
        : reader(owner), window_buffer(buffer), window_history_written(history_written)
    {
    }
    uint8_t* batch() const { return bytes + WINDOW_SIZE; }
    uint8_t* batch_end() const { return bytes + WINDOW_SIZE * (1 + BATCH_WINDOWS); }

    // The history is all zeros, so a damaged match that reaches before the first
    // byte copies zeros. Returns where output starts.
    uint8_t* take()
    {
        bytes = window_buffer;
        if (window_history_written) {
            std::memset(bytes, 0, WINDOW_SIZE);
            window_history_written = false;
        }
        flushed = batch();
        base = 0;
        return flushed;
    }

    uint64_t produced(const uint8_t* out) const { return base + static_cast<uint64_t>(out - batch()); }

    // Where the decoder must look up: target reached, or the batch is full.
    uint8_t* stop_for(uint64_t target) const
    {
        const uint64_t room = static_cast<uint64_t>(batch_end() - batch());
        return target - base < room ? batch() + (target - base) : batch_end();
    }

    // Every full window so far to the sink; due before anything that may end the
    // program, so that its ticks and writes come in the same order as ever.
    void flush_windows(const uint8_t* out)
    {
        while (out - flushed >= WINDOW_SIZE) {
            reader.progress_tick();
            reader.write_output(flushed, WINDOW_SIZE);
            flushed += WINDOW_SIZE;
        }
    }

    // With the batch full: flushes it and keeps its last window as history, with
    // whatever a match wrote past the batch. Returns the new output position.
    uint8_t* rotate(uint8_t* out)
    {
        flush_windows(out);
        const uint8_t* keep = batch_end() - WINDOW_SIZE;
        std::memmove(bytes, keep, static_cast<size_t>(out - keep));
        window_history_written = true;
        base += static_cast<uint64_t>(batch_end() - batch());
        flushed = batch();
        return bytes + (out - keep);
    }

    // At stop: 0 once target is reached; else the batch is rotated, out and stop moved on.
    int16_t next_batch(uint8_t*& out, uint8_t*& stop, uint64_t target)
    {
        if (produced(out) >= target)
            return 0;
        out = rotate(out);
        stop = stop_for(target);
        return 1;
    }

    void finish(const uint8_t* out)
    {
        flush_windows(out);
        if (out != flushed)
            reader.write_output(flushed, static_cast<uint32_t>(out - flushed));
    }
};

inline void copy_word(uint8_t* dst, const uint8_t* src)
{
    uint64_t w;
    std::memcpy(&w, src, sizeof w);
    std::memcpy(dst, &w, sizeof w);
}

inline void copy_16(uint8_t* dst, const uint8_t* src)
{
    uint8_t chunk[16];
    std::memcpy(chunk, src, 16);
    std::memcpy(dst, chunk, 16);
}

// Repeats length bytes (1..256) from distance bytes back (1..WINDOW_SIZE), as a
// forward byte-by-byte copy would: a source that overlaps the destination repeats
// a pattern. Writes up to MATCH_OVERRUN - 1 bytes past the end. Returns the end.
inline uint8_t* copy_match(uint8_t* out, uint32_t distance, uint32_t length)
{
    uint8_t* const end = out + length;
    const uint8_t* src = out - distance;
    if (distance >= 16) {
        // Most matches are short: their first 32 bytes go without a test.
        copy_16(out, src);
        copy_16(out + 16, src + 16);
        out += 32;
        src += 32;
        while (out < end) {
            copy_16(out, src);
            out += 16;
            src += 16;
        }
        return end;
    }
    if (distance == 1) {
        const uint64_t v = *src * 0x0101010101010101u;
        do {
            std::memcpy(out, &v, 8);
            out += 8;
        } while (out < end);
        return end;
    }
    if (distance < 8) {
        // The first bytes one by one, up to a whole number of periods of at least 8;
        // then words from that far back repeat the same pattern.
        // distance * ceil(8 / distance), without a division
        static constexpr uint8_t PERIODS[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        const uint32_t period = PERIODS[distance];
        uint8_t* const first_end = out + (period < length ? period : length);
        while (out < first_end) {
            *out = *src++;
            ++out;
        }
        src = out - period;
    }
    while (out < end) {
        copy_word(out, src);
        out += 8;
        src += 8;
    }
    return end;
}
