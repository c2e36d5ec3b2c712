// Bytes are drawn one at a time, only when one of their bits must enter peek, and
// never more than packed_remaining: this decides where the next header is read.
#include "decode/bit_reader.h"

#include <cstdio>

#include "archive/field_readers.h"
#include "archive/header_record.h"

BitReader bit_reader;

void reset_bit_reader()
{
    bit_reader.peek = 0;
    bit_reader.spare = 0;
    bit_reader.spare_left = 0;
    skip_bits(16);
}

void skip_bits(int16_t n)
{
    BitReader& br = bit_reader;
    uint32_t peek = n >= 16 ? 0u : (static_cast<uint32_t>(br.peek) << n) & 0xFFFFu;
    while (n > br.spare_left) {
        n = static_cast<int16_t>(n - br.spare_left);
        if (n < 16)
            peek |= (static_cast<uint32_t>(br.spare) << n) & 0xFFFFu;
        if (member_header.packed_remaining != 0) {
            member_header.packed_remaining--;
            // A missing byte reads as the low 8 bits of EOF (0xFF); the CRC reports it.
            br.spare = static_cast<uint8_t>(getc_unlocked(archive_stream));
        } else {
            br.spare = 0;
        }
        br.spare_left = 8;
    }
    br.spare_left = static_cast<int16_t>(br.spare_left - n);
    peek |= static_cast<uint32_t>(br.spare) >> br.spare_left;
    br.peek = static_cast<uint16_t>(peek);
}

uint16_t read_bits(int16_t n)
{
    uint16_t v = static_cast<uint16_t>(static_cast<uint32_t>(bit_reader.peek) >> (16 - n));
    skip_bits(n);
    return v;
}

BitRegister load_bit_register(uint16_t held, int held_count)
{
    const int spare_left = bit_reader.spare_left;
    const uint64_t held_bits = held_count == 0 ? 0 : static_cast<uint64_t>(held >> (16 - held_count));
    const uint64_t spare_bits = bit_reader.spare & ((1u << spare_left) - 1);
    BitRegister reg;
    reg.avail = held_count + PEEK_BITS + spare_left;
    reg.bits = ((held_bits << (PEEK_BITS + spare_left)) | (static_cast<uint64_t>(bit_reader.peek) << spare_left) |
                spare_bits)
               << (64 - reg.avail);
    reg.remaining = member_header.packed_remaining;
    reg.stream = archive_stream;
    return reg;
}

void store_bit_register(const BitRegister& reg, int held_count)
{
    bit_reader.peek = static_cast<uint16_t>((reg.bits << held_count) >> (64 - PEEK_BITS));
    bit_reader.spare_left = static_cast<int16_t>(reg.avail - held_count - PEEK_BITS);
    // The register always ends with the last byte drawn (0 once none was left).
    bit_reader.spare = static_cast<uint8_t>(reg.bits >> (64 - reg.avail));
    member_header.packed_remaining = reg.remaining;
}
