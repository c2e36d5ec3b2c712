// Finds the first header behind leading data: a signature, a plausible size and a
// matching body CRC. Only signatures starting before HEADER_SCAN_LIMIT count.
#include "archive/header_locator.h"

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"

// Returns the signature's offset with the stream back on it, or -1 with the stream where the
// search stopped.
int64_t ArchiveReader::locate_header(ArchiveStream* stream, int64_t scan_limit)
{
    int64_t start = archive_tell(stream);
    // An unknown size of -1 makes end -3, so the loop is skipped and the result is -1.
    int64_t end = archive_size(stream) - 2;
    if (end > scan_limit)
        end = scan_limit;

    int64_t pos = start;
    while (pos < end) {
        archive_seek(stream, pos);
        int c = read_byte(stream);
        while (pos < end) {
            // c is the byte at pos. A failed second byte is tested again as a first one, so a
            // repeated first byte cannot hide a signature.
            if (c == HEADER_SIGNATURE_FIRST) {
                c = read_byte(stream);
                if (c == HEADER_SIGNATURE_SECOND)
                    break;
            } else {
                c = read_byte(stream);
            }
            pos++;
        }
        if (pos >= end)
            return -1;

        uint16_t size = read_u16_le(stream);
        if (size <= MAX_HEADER_SIZE) {
            running_crc = CRC32_PRESET;
            read_block_crc(header_buffer, size, stream);
            uint32_t stored = read_u32_le(stream);
            if ((running_crc ^ CRC32_PRESET) == stored) {
                archive_seek(stream, pos);
                return pos;
            }
        }
        // A rejected candidate costs one byte, so a header starting inside it is still found.
        pos++;
    }
    return -1;
}
