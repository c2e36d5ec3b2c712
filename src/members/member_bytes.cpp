/*
 * Sends the member to the copy or decoder for its method, then judges the CRC left in running_crc.
 */
#include "members/member_bytes.h"

#include "archive/crc32.h"
#include "platform/terminal_text.h"

void MemberReader::produce_member_bytes()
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

bool MemberReader::member_crc_matches() const
{
    // The register starts at CRC32_PRESET, so the same value is XORed out here; a member without
    // bytes gives 0.
    return (running_crc ^ CRC32_PRESET) == member_header.member_crc;
}

void MemberReader::print_crc_verdict()
{
    if (member_crc_matches()) {
        console_puts(console, "CRC OK\n");
    } else {
        console_puts(console, "CRC error!\n");
        error_tally++;
    }
}
