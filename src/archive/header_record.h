// The basic header record and its loader.
#pragma once
#include <cstddef>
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

// What the bytes of one basic header hold. The faults come in the order in which
// a reader going through the header meets them.
constexpr int HEADER_READ = 1;            // signature, size and CRC good
constexpr int HEADER_END_MARKER = 0;      // size 0
constexpr int HEADER_BAD_SIGNATURE = -1;
constexpr int HEADER_BAD_SIZE = -2;       // above MAX_HEADER_SIZE
constexpr int HEADER_BAD_CRC = -3;
constexpr int HEADER_TRUNCATED = -4;      // the file ends inside the header
constexpr int HEADER_BAD_LAYOUT = -5;     // CRC good, fields impossible (check_header_layout)

// Bytes of a basic header: signature (2), size (2), body, body CRC (4).
constexpr int BASIC_HEADER_OVERHEAD = 8;

// Checks the header that starts at bytes, of which available are at hand, without
// reading past them: HEADER_READ, HEADER_END_MARKER or a fault.
int check_basic_header(const uint8_t* bytes, size_t available);
// HEADER_READ when a checked body could have been written by an archiver: the
// numeric fields end before the name, name and comment end within the body, the
// method is one of 0 to 4, and a stored member is as large packed as unpacked;
// else HEADER_BAD_LAYOUT. The plain reader does not ask; a header found by
// scanning damaged bytes must pass it.
int check_header_layout(const uint8_t* body, uint16_t size);

// check_basic_header on the header at the stream's position, where it lies in the
// stream's buffer (*at: its first byte); the stream does not move.
int view_basic_header(ArchiveStream* stream, const uint8_t** at);
// Reads the header at the stream's position. HEADER_READ: member_header holds it
// and the stream stands after its extended headers. HEADER_END_MARKER: the stream
// stands after the size field. A fault: the stream stands where the header began,
// and member_header may have changed.
int read_basic_header(ArchiveStream* stream);
// 1 when a header was read, 0 at the end marker; every failure is fatal.
int load_basic_header(int is_main_header, ArchiveStream* stream, const char* name);
// member_name from entry_name_pos on; a position past the end gives the whole name.
const char* bare_member_name();
void strip_parity(char* text);
void translate_separators(char* text);
