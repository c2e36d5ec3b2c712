// The checks of a basic header; the record itself is in member_header.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive_stream.h"
#include "archive/member_header.h"
#include "archive/vev_format.h"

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
// read_basic_header, load_basic_header and bare_member_name are routines of the
// reader (archive/archive_reader.h).
void strip_parity(char* text);
void translate_separators(char* text);
