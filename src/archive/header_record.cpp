// Reads and checks one basic header and decodes it into member_header.
#include "archive/header_record.h"

#include <cstring>
#include <string>

#include "app/string_routines.h"
#include "app/fatal.h"
#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"

// Validates one basic header while it still lies in the stream's buffer, copies its body into
// header_buffer and decodes member_header from that copy. load_basic_header calls
// read_basic_header, which goes through view_basic_header and check_basic_header before
// decode_header_body, then passes over the extended headers to leave the stream at the data.
// check_header_layout stands apart, because the plain read path never calls it. The name routines
// work later on the decoded record, and stored_member_name also on header_buffer.
const char* ArchiveReader::bare_member_name() const
{
    // entry_name_pos comes unchecked from the header. For "a/b" position 2 gives "b", 3 gives an
    // empty string, and 4 falls back to the whole name.
    if (member_header.entry_name_pos > std::strlen(member_header.member_name))
        return member_header.member_name;
    return member_header.member_name + member_header.entry_name_pos;
}

void strip_parity(char* text)
{
    for (; *text != '\0'; text++)
        *text = static_cast<char>(*text & 0x7F);
}

void translate_separators(char* text)
{
    for (; *text != '\0'; text++)
        if (*text == ARCHIVE_PATH_SEPARATOR)
            *text = NATIVE_PATH_SEPARATOR;
}

namespace {

uint16_t u16_at(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32_at(const uint8_t* p)
{
    return static_cast<uint32_t>(u16_at(p)) | (static_cast<uint32_t>(u16_at(p + 2)) << 16);
}

}  // namespace

// size must not exceed MAX_HEADER_SIZE, which check_basic_header ensures, or the memset length
// below would go negative. At 2600 it still clears one byte, the sentinel that ends an
// unterminated name or comment.
void ArchiveReader::decode_header_body(const uint8_t* bytes, uint16_t size)
{
    MemberHeader& h = member_header;
    h.basic_header_size = size;
    std::memcpy(header_buffer, bytes, size);
    // A body shorter than its fields or names reads zeros past its end, never stale bytes.
    std::memset(header_buffer + size, 0, MAX_HEADER_SIZE + 1 - size);

    const uint8_t* body = header_buffer;
    h.fixed_part_size = body[0];
    h.archiver_version = body[1];
    h.min_extract_version = body[2];
    h.origin_system = body[3];
    h.archive_flags = body[4];
    h.method = body[5];
    h.file_type = body[6];

    // Four 4-byte fields fill offsets 8 to 23 and three 2-byte ones 24 to 29, so the continuation
    // offset lies at 30.
    header_cursor = body + 8;
    h.modified_time = take_u32_le();
    h.packed_remaining = take_u32_le();
    h.original_size = take_u32_le();
    h.member_crc = take_u32_le();
    h.entry_name_pos = take_u16_le();
    h.member_mode = take_u16_le();
    // The value is dropped, but the read must stay to move the cursor on to offset 30.
    take_u16_le();
    // Without the flag, continuation_offset keeps what an earlier header left, so test the flag
    // before using it.
    if (h.archive_flags & FLAG_CONTINUED)
        h.continuation_offset = take_u32_le();

    const char* stored_name = reinterpret_cast<const char*>(body + h.fixed_part_size);
    copy_bounded(h.member_name, stored_name, MAX_NAME_SIZE);
    if (h.origin_system != NATIVE_SYSTEM && strip_foreign_names)
        strip_parity(h.member_name);
    if (h.archive_flags & FLAG_TRANSLATE_PATH)
        translate_separators(h.member_name);

    // The comment follows the whole stored name, however long; the sentinel stops both.
    size_t comment_at = h.fixed_part_size + std::strlen(stored_name) + 1;
    // A name that runs into the sentinel at 2600 gives 2601 here; stepping back to 2600 makes the
    // comment empty.
    if (comment_at > MAX_HEADER_SIZE)
        comment_at = MAX_HEADER_SIZE;
    copy_bounded(h.member_comment, reinterpret_cast<const char*>(body + comment_at), MAX_COMMENT_SIZE);
    if (h.origin_system != NATIVE_SYSTEM && strip_foreign_names)
        strip_parity(h.member_comment);
}

std::string ArchiveReader::stored_member_name() const
{
    const MemberHeader& h = member_header;
    std::string name(reinterpret_cast<const char*>(header_buffer + h.fixed_part_size));
    // Up to 511 characters fit in member_name beside the terminator. A longer name was cut there,
    // so it is built again from header_buffer, which must still hold this header's body.
    if (name.size() < MAX_NAME_SIZE)
        return h.member_name;   // as cleaned up
    if (h.origin_system != NATIVE_SYSTEM && strip_foreign_names)
        strip_parity(&name[0]);
    if (h.archive_flags & FLAG_TRANSLATE_PATH)
        translate_separators(&name[0]);
    return name;
}

namespace {

// The extended headers are skipped unread, their CRCs unchecked.
int skip_extended_headers(ArchiveStream* stream)
{
    for (;;) {
        int low = archive_getc(stream);
        int high = low == EOF ? EOF : archive_getc(stream);
        if (high == EOF)
            return HEADER_TRUNCATED;
        // The size leaves out its own two bytes and the 4-byte CRC: after a size of 5, the next
        // size word is 9 bytes on.
        int extended_size = low | (high << 8);
        if (extended_size == 0)
            return HEADER_READ;
        archive_seek(stream, archive_tell(stream) + extended_size + 4);
    }
}

}  // namespace

int check_basic_header(const uint8_t* bytes, size_t available)
{
    if (available < 2)
        return HEADER_TRUNCATED;
    if (u16_at(bytes) != HEADER_SIGNATURE)
        return HEADER_BAD_SIGNATURE;
    // An end marker is only four bytes long, so asking for the full overhead of 8 here would
    // report one at the end of the file as truncated.
    if (available < 4)
        return HEADER_TRUNCATED;
    uint16_t size = u16_at(bytes + 2);
    if (size == 0)
        return HEADER_END_MARKER;
    if (size > MAX_HEADER_SIZE)
        return HEADER_BAD_SIZE;
    if (available < static_cast<size_t>(size) + BASIC_HEADER_OVERHEAD)
        return HEADER_TRUNCATED;
    // The CRC covers the body alone, not the signature or size.
    uint32_t crc = crc32_fold(CRC32_PRESET, bytes + 4, size) ^ CRC32_PRESET;
    return crc == u32_at(bytes + 4 + size) ? HEADER_READ : HEADER_BAD_CRC;
}

int check_header_layout(const uint8_t* body, uint16_t size)
{
    constexpr size_t NUMERIC_FIELDS_END = 30;   // 34 with the continuation offset
    constexpr size_t METHOD_AT = 5, FLAGS_AT = 4, PACKED_AT = 12, ORIGINAL_AT = 16;
    // This comes first because the fixed offsets read below all lie under 30.
    if (size < NUMERIC_FIELDS_END)
        return HEADER_BAD_LAYOUT;
    size_t fields_end = NUMERIC_FIELDS_END + ((body[FLAGS_AT] & FLAG_CONTINUED) ? 4 : 0);
    size_t name_at = body[0];
    if (name_at < fields_end || name_at >= size)
        return HEADER_BAD_LAYOUT;
    const void* name_end = std::memchr(body + name_at, 0, size - name_at);
    if (name_end == nullptr)
        return HEADER_BAD_LAYOUT;
    // With the name at 30, "a.c" ends at 33 and the comment starts at 34, so size must be at least
    // 35 even for an empty comment.
    size_t comment_at = static_cast<size_t>(static_cast<const uint8_t*>(name_end) - body) + 1;
    if (comment_at >= size || std::memchr(body + comment_at, 0, size - comment_at) == nullptr)
        return HEADER_BAD_LAYOUT;
    if (body[METHOD_AT] > 4)
        return HEADER_BAD_LAYOUT;
    if (body[METHOD_AT] == 0 && u32_at(body + PACKED_AT) != u32_at(body + ORIGINAL_AT))
        return HEADER_BAD_LAYOUT;
    return HEADER_READ;
}

int view_basic_header(ArchiveStream* stream, const uint8_t** at)
{
    size_t have = archive_view(stream, at, 4);
    if (have >= 4 && u16_at(*at) == HEADER_SIGNATURE) {
        size_t size = u16_at(*at + 2);
        // An oversized header keeps the 4-byte view, enough for check_basic_header to answer
        // HEADER_BAD_SIZE.
        if (size <= MAX_HEADER_SIZE)
            have = archive_view(stream, at, size + BASIC_HEADER_OVERHEAD);
    }
    return check_basic_header(*at, have);
}

int ArchiveReader::read_basic_header(ArchiveStream* stream)
{
    const int64_t start = archive_tell(stream);
    const uint8_t* at = nullptr;
    int verdict = view_basic_header(stream, &at);
    if (verdict == HEADER_END_MARKER) {
        member_header.basic_header_size = 0;
        archive_advance(stream, 4);
        return verdict;
    }
    if (verdict != HEADER_READ)
        return verdict;
    uint16_t size = u16_at(at + 2);
    // Decoding comes before the stream moves, since at points into its buffer.
    decode_header_body(at + 4, size);
    archive_advance(stream, size + BASIC_HEADER_OVERHEAD);
    verdict = skip_extended_headers(stream);
    // The stream goes back to the header's start, but member_header keeps the new header;
    // start_salvage_at and salvage_step use its basic_header_size after this failure.
    if (verdict != HEADER_READ)
        archive_seek(stream, start);
    return verdict;
}

int ArchiveReader::load_basic_header(int is_main_header, ArchiveStream* stream, const char* name)
{
    // The fault cases have no break and rely on fatal_error not returning. The default takes
    // HEADER_TRUNCATED, whether the basic or an extended header was cut off.
    switch (read_basic_header(stream)) {
    case HEADER_READ:
        return 1;
    case HEADER_END_MARKER:
        return 0;
    case HEADER_BAD_SIGNATURE:
        if (is_main_header)
            fatal_error(MESSAGE_NOT_AN_ARCHIVE, name);
        fatal_error(MESSAGE_BAD_HEADER, "");
    case HEADER_BAD_SIZE:
        fatal_error(MESSAGE_BAD_HEADER, "");
    case HEADER_BAD_CRC:
        fatal_error(MESSAGE_HEADER_CRC, "");
    default:
        fatal_error(MESSAGE_UNEXPECTED_END, "");
    }
}
