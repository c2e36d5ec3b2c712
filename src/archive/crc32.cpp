// crc32_table is the classic byte table; seven derived tables let the block loop
// fold eight bytes per step (slicing-by-8) with the same result.
#include "archive/crc32.h"

uint32_t crc32_table[256];
uint32_t running_crc;

static uint32_t slice_table[8][256];   // slice_table[0] is crc32_table

void build_crc32_table()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; bit++)
            r = (r & 1u) ? (r >> 1) ^ CRC32_POLY : r >> 1;
        crc32_table[i] = r;
        slice_table[0][i] = r;
    }
    for (int k = 1; k < 8; k++)
        for (int i = 0; i < 256; i++)
            slice_table[k][i] = (slice_table[k - 1][i] >> 8) ^ crc32_table[slice_table[k - 1][i] & 0xFFu];
}

void crc32_update(const uint8_t* block, size_t count)
{
    uint32_t crc = running_crc;
    for (; count >= 8; count -= 8, block += 8) {
        uint32_t low = crc ^ (static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                              static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24);
        crc = slice_table[7][low & 0xFF] ^ slice_table[6][(low >> 8) & 0xFF] ^ slice_table[5][(low >> 16) & 0xFF] ^
              slice_table[4][low >> 24] ^ slice_table[3][block[4]] ^ slice_table[2][block[5]] ^
              slice_table[1][block[6]] ^ slice_table[0][block[7]];
    }
    for (size_t i = 0; i < count; i++)
        crc = (crc >> 8) ^ crc32_table[(crc ^ block[i]) & 0xFFu];
    running_crc = crc;
}
