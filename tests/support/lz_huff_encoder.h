// Test-only encoder for the method 1 to 3 stream: hash-chain LZ77 over the 26624-byte
// window, then blocks with three canonical Huffman codes (at most 16 bits) sent as
// code-length lists, written exactly as the decoder reads them. The result holds no
// padding beyond the last byte, so a decoder draws all of it and nothing more.
#pragma once
#include <cstdint>
#include <vector>

#include "bit_writer.h"

// length 0: a literal, value is the byte. length 3..256: a match whose source lies
// value + 1 bytes back (value 0..65535; only 0..26623 is meaningful to a decoder).
struct LzToken {
    uint16_t length;
    uint16_t value;
};

enum class UnusedPositionCode {
    ONE_CODE,    // count 0, then value 0
    ZERO_LIST,   // count 1 and a single length 0: the table is left as it was
};

struct EncoderOptions {
    uint32_t block_symbols = 65536;    // literal/length symbols per block, 1..65536
    int max_chain = 128;               // hash-chain probes per position
    int lazy_below = 32;               // matches shorter than this wait one byte for a longer one (0: greedy)
    bool priced_parse = true;          // reparse at the least bit cost under the lazy parse's codes
    bool matches = true;               // false: literals only
    UnusedPositionCode unused_position = UnusedPositionCode::ONE_CODE;
};

// What the encoder chose, so tests can show that a form was really exercised.
struct EncoderStats {
    int blocks = 0;
    int litlen_one_code = 0;
    int codelen_one_code = 0;         // one-code code-length code carrying a literal/length list
    int position_one_code = 0;
    int position_zero_list = 0;
    int gap_fields_nonzero = 0;       // code-length lists whose gap field skipped entries
    int short_zero_runs = 0;          // code-length symbol 1
    int long_zero_runs = 0;           // code-length symbol 2
    int max_litlen_length = 0;
    uint64_t literals = 0;
    uint64_t matches = 0;
};

std::vector<LzToken> find_matches(const std::vector<uint8_t>& input, const EncoderOptions& options = {});
// The bytes a token list stands for (position values must reach inside the output).
std::vector<uint8_t> expand_tokens(const std::vector<LzToken>& tokens);
std::vector<uint8_t> encode_tokens(const std::vector<LzToken>& tokens, const EncoderOptions& options = {},
                                   EncoderStats* stats = nullptr);
std::vector<uint8_t> encode_method_1_to_3(const std::vector<uint8_t>& input, const EncoderOptions& options = {},
                                          EncoderStats* stats = nullptr);

// Building blocks, also for hand-made streams.
// Huffman code lengths for the frequencies, none above max_length; unused symbols get 0.
// A single used symbol gets length 1 (callers send it in the one-code form instead).
std::vector<uint8_t> limited_code_lengths(const std::vector<uint32_t>& freqs, int max_length);
// Canonical codes (right-aligned) for a complete list of lengths.
std::vector<uint16_t> canonical_codes(const std::vector<uint8_t>& lengths);
// One length field of an auxiliary list: 0..6 in 3 bits, else 111, (len - 7) ones, a 0.
void put_length_field(BitWriter& out, int len);
// An auxiliary list (19 symbols with gap_index 3, or 17 with gap_index -1), count first.
void put_aux_lengths(BitWriter& out, const std::vector<uint8_t>& lengths, int gap_index, EncoderStats* stats = nullptr);
