// An archive taken apart into its pieces, so that a mutator can change one field
// and write the whole back with every header CRC correct again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

using Bytes = std::vector<uint8_t>;

// Body offsets and widths of the numeric header fields.
struct HeaderField {
    uint8_t offset;
    uint8_t width;   // 1, 2 or 4 bytes
};
constexpr HeaderField FIELD_FIXED_PART_SIZE{0, 1};
constexpr HeaderField FIELD_ARCHIVER_VERSION{1, 1};
constexpr HeaderField FIELD_MIN_EXTRACT_VERSION{2, 1};
constexpr HeaderField FIELD_ORIGIN_SYSTEM{3, 1};
constexpr HeaderField FIELD_FLAGS{4, 1};
constexpr HeaderField FIELD_METHOD{5, 1};
constexpr HeaderField FIELD_FILE_TYPE{6, 1};
constexpr HeaderField FIELD_MODIFIED_TIME{8, 4};
constexpr HeaderField FIELD_PACKED_SIZE{12, 4};
constexpr HeaderField FIELD_ORIGINAL_SIZE{16, 4};
constexpr HeaderField FIELD_MEMBER_CRC{20, 4};
constexpr HeaderField FIELD_ENTRY_NAME_POS{24, 2};
constexpr HeaderField FIELD_MODE{26, 2};
constexpr HeaderField FIELD_CONTINUATION_OFFSET{30, 4};

constexpr size_t NUMERIC_FIELDS_END = 30;   // 34 with the continued flag
constexpr size_t CONTINUATION_FIELD_SIZE = 4;

struct ArchiveHeader {
    Bytes body;                   // as stored; fields are read and set in place
    std::vector<Bytes> extended;  // contents of each extended header; CRCs are rewritten
    Bytes data;                   // member data (members only)
};

struct ArchiveModel {
    Bytes leading;                 // everything before the first valid header
    ArchiveHeader main;
    std::vector<ArchiveHeader> members;
    bool end_marker = true;
    Bytes trailing;                // after the end marker, or whatever no longer parsed
};

uint32_t crc32_of(const uint8_t* data, size_t size);
inline uint32_t crc32_of(const Bytes& data) { return crc32_of(data.data(), data.size()); }

// The offset of the first signature with a plausible size and a matching body CRC
// at or after from; -1 when there is none. Bounded as the program's locator is,
// unless whole_input is set.
int64_t find_valid_header(const uint8_t* data, size_t size, size_t from, bool whole_input = false);

// False when no valid first header is found; the caller then mutates plain bytes.
bool parse_archive(const uint8_t* data, size_t size, ArchiveModel& out);
Bytes write_archive(const ArchiveModel& archive);
Bytes header_bytes(const ArchiveHeader& header);

// Field access in the body; reading past the body gives 0, setting past it grows it.
uint32_t get_field(const Bytes& body, HeaderField field);
void set_field(Bytes& body, HeaderField field, uint32_t value);

// Name and comment as the body holds them: name at fixed_part_size up to its zero,
// the comment after it up to its zero, and whatever bytes follow.
struct BodyTexts {
    Bytes name;
    Bytes comment;
    Bytes rest;
};
BodyTexts body_texts(const Bytes& body);
void set_body_texts(Bytes& body, const BodyTexts& texts);

}  // namespace fuzzing
