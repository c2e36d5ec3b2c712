#include "members/eligibility.h"

#include <cstdio>

#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "platform/terminal_text.h"

int16_t check_member_supported()
{
    const MemberHeader& h = member_header;
    if (h.min_extract_version > MAX_EXTRACT_VERSION)
        std::printf("Unsupported version: %d, ", h.min_extract_version);
    else if (h.archive_flags & FLAG_ENCRYPTED)
        std::printf("File is password encrypted, ");
    else if (h.method > 4 || (h.method == 4 && h.archiver_version == 1))
        std::printf("Unsupported method: %d, ", h.method);
    else if (h.file_type != 0 && h.file_type != 1)
        std::printf("Unsupported file type: %d, ", h.file_type);
    else
        return 0;
    print_archive_text("Skipped %s\n", h.member_name);
    skip_member_data();
    return -1;
}

// Offsets are 64-bit, so a compressed size of 2^31 or more still moves forward.
void skip_member_data()
{
    archive_seek(archive_stream, archive_tell(archive_stream) + member_header.packed_remaining);
}
