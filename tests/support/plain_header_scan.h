// The slow, obvious form of the salvage scanner: every offset checked where it
// lies, over bytes in memory. Tests and the fuzz target compare the scanner to it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/header_record.h"

namespace vevkit {

inline int64_t plain_header_scan(const uint8_t* data, size_t size, size_t from)
{
    for (size_t pos = from; pos < size; pos++) {
        const uint8_t* p = data + pos;
        const size_t available = size - pos;
        const int verdict = check_basic_header(p, available);
        if (verdict == HEADER_END_MARKER && available == 4)
            return static_cast<int64_t>(pos);
        if (verdict == HEADER_READ &&
            check_header_layout(p + 4, static_cast<uint16_t>(p[2] | (p[3] << 8))) == HEADER_READ)
            return static_cast<int64_t>(pos);
    }
    return -1;
}

}  // namespace vevkit
