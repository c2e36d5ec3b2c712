// Single bytes come from the stream's buffer, so a byte costs no system call.
#include "archive/field_readers.h"

#include "app/fatal.h"
#include "archive/archive_reader.h"

// Goes to fatal_error on EOF, which archive_getc gives at the end of the file and on a read error
// alike.
uint8_t read_byte(ArchiveStream* stream)
{
    int c = archive_getc(stream);
    if (c == EOF)
        fatal_error(MESSAGE_UNEXPECTED_END, "");
    return static_cast<uint8_t>(c);
}

uint16_t read_u16_le(ArchiveStream* stream)
{
    // Separate statements fix the read order, which the operands of one expression would leave
    // open: bytes 34 12 give 0x1234.
    uint16_t b0 = read_byte(stream);
    uint16_t b1 = read_byte(stream);
    return static_cast<uint16_t>(b0 | (b1 << 8));
}

uint32_t read_u32_le(ArchiveStream* stream)
{
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
        value |= static_cast<uint32_t>(read_byte(stream)) << shift;
    return value;
}

void ArchiveReader::read_block_crc(uint8_t* buffer, uint16_t count, ArchiveStream* stream)
{
    // After a short read only the n bytes that arrived enter the checksum; no error is raised
    // here.
    size_t n = archive_read(stream, buffer, count);
    crc32_update(buffer, n);
}

// Moves header_cursor past the field, so calls must follow the order of the fields.
uint16_t ArchiveReader::take_u16_le()
{
    uint16_t value = static_cast<uint16_t>(header_cursor[0] | (header_cursor[1] << 8));
    header_cursor += 2;
    return value;
}

uint32_t ArchiveReader::take_u32_le()
{
    uint32_t value = static_cast<uint32_t>(header_cursor[0]) | (static_cast<uint32_t>(header_cursor[1]) << 8) |
                     (static_cast<uint32_t>(header_cursor[2]) << 16) | (static_cast<uint32_t>(header_cursor[3]) << 24);
    header_cursor += 4;
    return value;
}
