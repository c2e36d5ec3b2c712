// Block headers of methods 1 to 3 (three canonical codes sent as code-length
// lists) and the two symbol decoders the window decoder asks for.
#pragma once
#include <cstdint>

#include "decode/decoder.h"
#include "decode/huffman_table.h"

// A literal/length entry below this is a literal; its value is the symbol.
constexpr uint32_t LITLEN_LITERAL_LIMIT = 256u << LITLEN_VALUE_SHIFT;
constexpr int16_t NO_GAP = -1;

constexpr int16_t BLOCK_COUNT_BITS = 16;       // symbols in a block; 0 stands for 65536
constexpr int16_t AUX_COUNT_BITS = 5;          // count and one-code value of an auxiliary list
constexpr int16_t CODELEN_GAP_INDEX = 3;       // the gap field follows the third length
constexpr int16_t GAP_FIELD_BITS = 2;          // up to 3 zero lengths
constexpr int16_t AUX_LENGTH_BITS = 3;         // a length field's first bits
constexpr int AUX_LENGTH_ESCAPE = (1 << AUX_LENGTH_BITS) - 1;   // 111: a unary run adds to 7
constexpr int16_t LITLEN_COUNT_BITS = 9;       // count and one-code value of the literal/length list

// Code-length symbols: 0 is one zero length, 1 and 2 are runs of zeros with extra
// bits, and the rest are the lengths 1 to 16 plus LENGTH_SYMBOL_BIAS.
constexpr uint16_t SHORT_ZERO_RUN = 1;
constexpr uint16_t LONG_ZERO_RUN = 2;
constexpr int16_t SHORT_RUN_BITS = 4;
constexpr int SHORT_RUN_BASE = 3;                                              // 3 to 18 zeros
constexpr int16_t LONG_RUN_BITS = 9;
constexpr int LONG_RUN_BASE = SHORT_RUN_BASE + (1 << SHORT_RUN_BITS) + 1;      // 20 to 531 zeros
constexpr uint16_t LENGTH_SYMBOL_BIAS = LONG_ZERO_RUN;
static_assert(CODELEN_SYMBOLS - 1 - LENGTH_SYMBOL_BIAS == MAX_CODE_LENGTH, "symbols 3 to 18 are lengths 1 to 16");

// The tables and the routines that read block headers and decode symbols over
// them are the decoder's (decode/decoder.h): read_aux_lengths, read_litlen_lengths,
// read_block_header, walk_tree, decode_litlen_symbol, decode_position.
