// The scan runs over the stream's own buffer: memchr finds each first signature
// byte, and a candidate is examined where it lies. One near the end of the bytes
// in view is examined again from a view that starts at it, so that its whole
// header is in view unless the file ends first.
#include "archive/header_scanner.h"

#include <cstddef>
#include <cstring>

#include "archive/header_record.h"
#include "archive/vev_format.h"

namespace {

constexpr size_t SCAN_VIEW = MAX_HEADER_SIZE + BASIC_HEADER_OVERHEAD;

// Bit 7 of each byte of x that is zero, and no other bit.
inline uint64_t zero_bytes(uint64_t x)
{
    constexpr uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & LOW_SEVEN) + LOW_SEVEN) | x | LOW_SEVEN);
}

inline uint64_t word_at(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The first signature at or after p, or the last byte when it is a first
// signature byte whose second lies beyond stop; else stop. memchr finds first
// bytes; after a false one the next stretch is tried eight pairs at a time, so
// that garbage thick with first bytes costs no call per byte.
const uint8_t* find_signature(const uint8_t* p, const uint8_t* stop)
{
    constexpr uint64_t FIRSTS = 0x0101010101010101ull * HEADER_SIGNATURE_FIRST;
    constexpr uint64_t SECONDS = 0x0101010101010101ull * HEADER_SIGNATURE_SECOND;
    constexpr std::ptrdiff_t WORD_STRETCH = 64;
    while (p < stop) {
        p = static_cast<const uint8_t*>(std::memchr(p, HEADER_SIGNATURE_FIRST, static_cast<size_t>(stop - p)));
        if (p == nullptr)
            return stop;
        if (stop - p < 2 || p[1] == HEADER_SIGNATURE_SECOND)
            return p;
        const uint8_t* const stretch_end = stop - p > WORD_STRETCH + 9 ? p + WORD_STRETCH : stop - 9;
        for (p++; p < stretch_end; p += 8) {
            if ((zero_bytes(word_at(p) ^ FIRSTS) & zero_bytes(word_at(p + 1) ^ SECONDS)) == 0)
                continue;
            for (int k = 0;; k++)
                if (p[k] == HEADER_SIGNATURE_FIRST && p[k + 1] == HEADER_SIGNATURE_SECOND)
                    return p + k;
        }
    }
    return stop;
}

// The cheap checks go before the CRC, so that runs of false signatures with
// plausible sizes cost little; check_basic_header has the last word.
bool trustworthy(const uint8_t* candidate, size_t available, bool file_ends_after)
{
    if (available < 4)
        return false;
    const size_t size = candidate[2] | (candidate[3] << 8);
    if (size == 0)
        return file_ends_after && available == 4;
    if (size > MAX_HEADER_SIZE || available < size + BASIC_HEADER_OVERHEAD)
        return false;
    return check_header_layout(candidate + 4, static_cast<uint16_t>(size)) == HEADER_READ &&
           check_basic_header(candidate, available) == HEADER_READ;
}

}  // namespace

int64_t find_next_header(ArchiveStream* stream, int64_t from)
{
    int64_t pos = from < 0 ? 0 : from;
    for (;;) {
        archive_seek(stream, pos);
        const uint8_t* view = nullptr;
        const size_t have = archive_view(stream, &view, SCAN_VIEW);
        const int64_t view_offset = archive_tell(stream);
        if (view_offset != pos)
            return -1;   // the stream cannot reach pos: a pipe that was read past it
        const bool file_ends_in_view = have < SCAN_VIEW;
        const uint8_t* const stop = view + have;
        const uint8_t* p = view;
        bool moved = false;
        while ((p = find_signature(p, stop)) < stop) {
            const size_t available = static_cast<size_t>(stop - p);
            if (available < SCAN_VIEW && !file_ends_in_view) {
                pos = view_offset + (p - view);   // look again with the whole header in view
                moved = true;
                break;
            }
            if (trustworthy(p, available, file_ends_in_view)) {
                const int64_t found = view_offset + (p - view);
                archive_seek(stream, found);
                return found;
            }
            p++;
        }
        if (!moved) {
            if (file_ends_in_view)
                return -1;
            pos = view_offset + static_cast<int64_t>(have);
        }
    }
}
