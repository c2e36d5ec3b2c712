#include "bit_reader_state.h"

namespace vevkit {

namespace {

// Draw attempts of the one-byte reader: every bit of peek and all consumed ones.
uint64_t draw_attempts(const BitReader& br)
{
    return (br.consumed() + PEEK_BITS + 7) / 8;
}

}  // namespace

uint8_t spare_of(const BitReader& br)
{
    const uint64_t attempts = draw_attempts(br);
    if (attempts > br.packed_size)
        return 0;   // the last attempt found nothing left
    const int at = static_cast<int>(8 * (attempts - 1) - br.consumed());   // 8..15 bits ahead
    return static_cast<uint8_t>((br.reg.bits << at) >> 56);
}

int16_t spare_left_of(const BitReader& br)
{
    return static_cast<int16_t>(8 * draw_attempts(br) - (br.consumed() + PEEK_BITS));
}

}  // namespace vevkit
