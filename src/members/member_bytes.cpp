#include "members/member_bytes.h"

#include <cstdio>

#include "app/fatal.h"
#include "archive/crc32.h"
#include "archive/header_record.h"
#include "decode/method_1_to_3.h"
#include "decode/method_4.h"
#include "members/stored_copy.h"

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

bool member_crc_matches()
{
    return (running_crc ^ CRC32_PRESET) == member_header.member_crc;
}

void print_crc_verdict()
{
    if (member_crc_matches()) {
        std::fputs("CRC OK\n", stdout);
    } else {
        std::fputs("CRC error!\n", stdout);
        error_tally++;
    }
}
