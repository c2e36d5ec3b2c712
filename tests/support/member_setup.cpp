#include "member_setup.h"

#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"

namespace vevkit {

void start_member(FILE* archive, uint32_t packed_size, uint32_t original_size)
{
    build_crc32_table();
    archive_stream = archive;
    member_header.packed_remaining = packed_size;
    member_header.original_size = original_size;
    member_header.file_type = 0;
    member_header.origin_system = NATIVE_SYSTEM;
    running_crc = CRC32_PRESET;
}

}  // namespace vevkit
