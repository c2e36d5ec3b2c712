#include "archive/crc32.h"

uint32_t crc32_table[256];
uint32_t running_crc;

void build_crc32_table()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; bit++)
            r = (r & 1u) ? (r >> 1) ^ CRC32_POLY : r >> 1;
        crc32_table[i] = r;
    }
}

void crc32_update(const uint8_t* block, size_t count)
{
    uint32_t crc = running_crc;
    for (size_t i = 0; i < count; i++)
        crc = (crc >> 8) ^ crc32_table[(crc ^ block[i]) & 0xFFu];
    running_crc = crc;
}
