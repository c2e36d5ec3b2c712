/*
 * Runs a member through the same decoding as extraction, but with verify_only set, so its bytes
 * reach only the CRC.
 */
#include "members/member_test.h"

#include "archive/crc32.h"
#include "platform/terminal_text.h"

int16_t MemberReader::test_member()
{
    if (check_member_supported() == -1)
        return 0;
    verify_only = 1;
    print_archive_text(console, "Testing    %-25s", member_header.member_name);
    console_puts(console, "  ");
    running_crc = CRC32_PRESET;
    produce_member_bytes();
    print_crc_verdict();
    return 1;
}
