#include "members/member_test.h"

#include <cstdio>

#include "app/fatal.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "decode/method_1_to_3.h"
#include "decode/method_4.h"
#include "members/eligibility.h"
#include "members/output_sink.h"
#include "members/stored_copy.h"
#include "platform/terminal_text.h"

void produce_member_bytes()
{
    switch (member_header.method) {
    case 0:
        copy_stored_member();
        break;
    case 4:
        decode_method_4();
        break;
    default:   // 1 to 3; eligibility has refused anything else
        decode_method_1_to_3();
        break;
    }
}

void print_crc_verdict()
{
    if ((running_crc ^ CRC32_PRESET) == member_header.member_crc) {
        std::fputs("CRC OK\n", stdout);
    } else {
        std::fputs("CRC error!\n", stdout);
        error_tally++;
    }
}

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
