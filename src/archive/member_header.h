// The basic header record: the current header, overwritten by each header read.
#pragma once
#include <cstdint>

#include "archive/vev_format.h"

struct MemberHeader {
    uint16_t basic_header_size;    // body size in bytes, 0 = end of archive
    uint8_t fixed_part_size;       // body offset of the name
    uint8_t archiver_version;
    uint8_t min_extract_version;
    uint8_t origin_system;
    uint8_t archive_flags;         // FLAG_* bits
    uint16_t method;               // 0..4 supported
    uint16_t file_type;            // 0 binary, 1 text
    uint32_t modified_time;        // DOS date (high word) and time (low word)
    uint32_t packed_remaining;     // compressed bytes not yet drawn
    uint32_t original_size;
    uint32_t member_crc;
    uint16_t entry_name_pos;       // start of the bare name inside member_name
    uint16_t member_mode;          // DOS attribute word
    uint32_t continuation_offset;  // only meaningful with FLAG_CONTINUED
    char member_name[MAX_NAME_SIZE];
    char member_comment[MAX_COMMENT_SIZE];
};
