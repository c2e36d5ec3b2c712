// Little-endian readers over the archive stream. Those over the header body in
// memory (take_u16_le, take_u32_le) and read_block_crc are the reader's own, since
// they move its cursor and register (archive/archive_reader.h).
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"
#include "archive/vev_format.h"

uint8_t read_byte(ArchiveStream* stream);
uint16_t read_u16_le(ArchiveStream* stream);
uint32_t read_u32_le(ArchiveStream* stream);
