// CRC-32 (IEEE 802.3, reflected 0xEDB88320), table driven.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t CRC32_POLY = 0xEDB88320u;
constexpr uint32_t CRC32_PRESET = 0xFFFFFFFFu;

extern uint32_t crc32_table[256];
extern uint32_t running_crc;   // the register itself, not complemented

void build_crc32_table();
void crc32_update(const uint8_t* block, size_t count);
