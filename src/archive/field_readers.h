// Little-endian readers over the archive stream and over the header body in memory.
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"
#include "archive/vev_format.h"

extern ArchiveStream* archive_stream;
// One byte more than the largest body: a zero sentinel, so a name or comment
// whose zero is missing stops at the end of the buffer.
extern uint8_t header_buffer[MAX_HEADER_SIZE + 1];
extern const uint8_t* header_cursor;

uint8_t read_byte(ArchiveStream* stream);
uint16_t read_u16_le(ArchiveStream* stream);
uint32_t read_u32_le(ArchiveStream* stream);
void read_block_crc(uint8_t* buffer, uint16_t count, ArchiveStream* stream);
uint16_t take_u16_le();
uint32_t take_u32_le();
