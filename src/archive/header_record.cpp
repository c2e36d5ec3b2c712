// Reads and checks one basic header and decodes it into member_header.
#include "archive/header_record.h"

#include <cstring>

#include "app/string_routines.h"
#include "app/fatal.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"

MemberHeader member_header;
bool strip_foreign_names = true;

const char* bare_member_name()
{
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

int load_basic_header(int is_main_header, ArchiveStream* stream, const char* name)
{
    MemberHeader& h = member_header;
    if (read_u16_le(stream) != HEADER_SIGNATURE) {
        if (is_main_header)
            fatal_error("%s is not an VEV archive", name);
        fatal_error("Bad header", "");
    }
    h.basic_header_size = read_u16_le(stream);
    if (h.basic_header_size == 0)
        return 0;
    if (h.basic_header_size > MAX_HEADER_SIZE)
        fatal_error("Bad header", "");

    running_crc = CRC32_PRESET;
    read_block_crc(header_buffer, h.basic_header_size, stream);
    uint32_t stored = read_u32_le(stream);
    if ((running_crc ^ CRC32_PRESET) != stored)
        fatal_error("Header CRC error!", "");
    // A body shorter than its fields or names reads zeros past its end, never stale bytes.
    std::memset(header_buffer + h.basic_header_size, 0, MAX_HEADER_SIZE + 1 - h.basic_header_size);

    const uint8_t* body = header_buffer;
    h.fixed_part_size = body[0];
    h.archiver_version = body[1];
    h.min_extract_version = body[2];
    h.origin_system = body[3];
    h.archive_flags = body[4];
    h.method = body[5];
    h.file_type = body[6];

    header_cursor = body + 8;
    h.modified_time = take_u32_le();
    h.packed_remaining = take_u32_le();
    h.original_size = take_u32_le();
    h.member_crc = take_u32_le();
    h.entry_name_pos = take_u16_le();
    h.member_mode = take_u16_le();
    take_u16_le();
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
    if (comment_at > MAX_HEADER_SIZE)
        comment_at = MAX_HEADER_SIZE;
    copy_bounded(h.member_comment, reinterpret_cast<const char*>(body + comment_at), MAX_COMMENT_SIZE);
    if (h.origin_system != NATIVE_SYSTEM && strip_foreign_names)
        strip_parity(h.member_comment);

    uint16_t extended_size = read_u16_le(stream);
    while (extended_size != 0) {
        archive_seek(stream, archive_tell(stream) + extended_size + 4);
        extended_size = read_u16_le(stream);
    }
    return 1;
}
