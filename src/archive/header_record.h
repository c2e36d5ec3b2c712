// The basic header record and its loader.
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"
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

extern MemberHeader member_header;
// Names and comments of members from other systems lose bit 7 (deded); a front end
// that decodes code pages itself clears it once at start-up.
extern bool strip_foreign_names;

// 1 when a header was read, 0 at the end marker; every failure is fatal.
int load_basic_header(int is_main_header, ArchiveStream* stream, const char* name);
// member_name from entry_name_pos on; a position past the end gives the whole name.
const char* bare_member_name();
void strip_parity(char* text);
void translate_separators(char* text);
