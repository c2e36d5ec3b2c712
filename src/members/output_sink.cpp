// Text and binary modes write the same bytes on this platform; text members from
// other systems still lose bit 7 on the way out, after the CRC has seen them.
#include "members/output_sink.h"

#include "app/fatal.h"
#include "archive/crc32.h"
#include "archive/header_record.h"

int16_t verify_only = 0;
FILE* output_stream = nullptr;

void write_output(const uint8_t* block, uint32_t byte_count)
{
    crc32_update(block, byte_count);
    if (verify_only)
        return;
    if (member_header.file_type == 1) {
        bool strip = member_header.origin_system != NATIVE_SYSTEM;
        for (uint32_t i = 0; i < byte_count; i++) {
            int c = strip ? (block[i] & 0x7F) : block[i];
            if (putc_unlocked(c, output_stream) == EOF)
                fatal_error("Can't write file. Disk full?", "");
        }
    } else if (std::fwrite(block, 1, byte_count, output_stream) != byte_count) {
        fatal_error("Can't write file. Disk full?", "");
    }
}
