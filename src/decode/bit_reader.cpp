// The byte accounting of a reader that draws a byte only when one of its bits must
// enter a 16-bit peek is a function of the bits consumed, so this reader may read
// ahead in blocks and work out at the end where that reader would have stopped.
#include "decode/bit_reader.h"

#include <algorithm>

#include "decode/decoder.h"

namespace {

// Past the compressed size the stream is zeros; a damaged member can run far into
// them, a block at a time.
constexpr size_t ZERO_RUN = 256;

// Draw attempts of the one-byte reader: every bit of peek and all consumed ones.
uint64_t draw_attempts(const BitReader& br)
{
    return (br.consumed() + PEEK_BITS + 7) / 8;
}

}  // namespace

uint64_t BitReader::consumed() const
{
    return 8 * (block_offset + static_cast<uint64_t>(reg.next - block)) - static_cast<uint64_t>(reg.count);
}

uint32_t BitReader::drawn() const
{
    return static_cast<uint32_t>(std::min<uint64_t>(packed_size, draw_attempts(*this)));
}

void Decoder::fill_bit_block()
{
    BitReader& br = bit_reader;
    const size_t kept = static_cast<size_t>(br.end - br.reg.next);
    std::memmove(br.block, br.reg.next, kept);
    br.block_offset += static_cast<uint64_t>(br.reg.next - br.block);
    uint8_t* at = br.block + kept;
    size_t room = INPUT_BLOCK_SIZE - kept;
    const size_t take = std::min<size_t>(room, br.packed_size - br.fetched);
    if (take > 0) {
        size_t got = 0;
        if (br.from_file == br.fetched)   // the file has not run short yet
            got = archive_read(br.stream, at, take);
        // A missing byte reads as the low 8 bits of EOF (0xFF); the CRC reports it.
        std::memset(at + got, 0xFF, take - got);
        br.from_file += static_cast<uint32_t>(got);
        br.fetched += static_cast<uint32_t>(take);
        at += take;
        room -= take;
    }
    if (br.fetched == br.packed_size) {
        const size_t zeros = std::min(room, ZERO_RUN);
        std::memset(at, 0, zeros);
        at += zeros;
    }
    // At least a word is there: the block has room, and zeros follow the member.
    br.end = at;
    br.reg.next = br.block;
    br.limit = at - WORD_BYTES;
}

void Decoder::reset_bit_reader()
{
    BitReader& br = bit_reader;
    br.stream = archive_stream;
    br.packed_size = member_header.packed_remaining;
    br.fetched = 0;
    br.from_file = 0;
    br.block_offset = 0;
    br.reg.bits = 0;
    br.reg.count = 0;
    br.reg.next = br.block;
    br.end = br.block;
    fill_bit_block();
    br.reg.refill();
}

void Decoder::skip_bits(int16_t n)
{
    BitRegister& reg = bit_reader.reg;
    reg.drop(n);
    // 32 bits stay in view: peek, and a 16-bit field's worth beyond it.
    if (reg.count < 32)
        refill_bits(reg);
}

uint16_t Decoder::read_bits(int16_t n)
{
    const uint16_t v = n == 0 ? 0 : static_cast<uint16_t>(bit_reader.reg.top(n));
    skip_bits(n);
    return v;
}

void Decoder::stop_bit_reader()
{
    BitReader& br = bit_reader;
    const uint32_t drawn = br.drawn();
    member_header.packed_remaining = br.packed_size - drawn;
    // Less than a block plus a word back. Where the file ran short the stream
    // stands at its end, as the one-byte reader would.
    if (drawn < br.from_file)
        archive_seek(br.stream, archive_tell(br.stream) - (br.from_file - drawn));
}
