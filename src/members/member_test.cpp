#include "members/member_test.h"

#include <cstdio>

#include "archive/crc32.h"
#include "archive/header_record.h"
#include "members/eligibility.h"
#include "members/member_bytes.h"
#include "members/output_sink.h"
#include "platform/terminal_text.h"

int16_t test_member()
{
    if (check_member_supported() == -1)
        return 0;
    verify_only = 1;
    print_archive_text("Testing    %-25s", member_header.member_name);
    std::fputs("  ", stdout);
    running_crc = CRC32_PRESET;
    produce_member_bytes();
    print_crc_verdict();
    return 1;
}
