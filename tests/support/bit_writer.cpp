/*
 * Packs bits into bytes from the top down, starting a new zero byte at every eighth bit.
 */
#include "bit_writer.h"

void BitWriter::put(uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; i--) {
        if (bit_count % 8 == 0)
            bytes.push_back(0);
        // Shifting a 32-bit value by 32 or more would be undefined.
        if (i < 32 && ((value >> i) & 1u))
            bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80u >> (bit_count % 8)));
        bit_count++;
    }
}

void BitWriter::put_pattern(const char* pattern)
{
    for (; *pattern != '\0'; pattern++) {
        if (*pattern == '0' || *pattern == '1')
            put(static_cast<uint32_t>(*pattern - '0'), 1);
    }
}
