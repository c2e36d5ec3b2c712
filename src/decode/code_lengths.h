// Block headers of methods 1 to 3 (three canonical codes sent as code-length
// lists) and the two symbol decoders the window decoder asks for.
#pragma once
#include <cstdint>

#include "decode/huffman_table.h"

constexpr int LITLEN_TABLE_SIZE = 1 << LITLEN_TABLE_BITS;
constexpr int AUX_TABLE_SIZE = 1 << AUX_TABLE_BITS;
constexpr int LITLEN_PACKED_SIZE = packed_table_size(LITLEN_SYMBOLS, LITLEN_TABLE_BITS);
constexpr int POSITION_PACKED_SIZE = packed_table_size(POSITION_SYMBOLS, AUX_TABLE_BITS);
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

extern uint16_t block_remaining;                      // symbols left in the block; 0 = header next
extern uint8_t litlen_lengths[LITLEN_SYMBOLS];        // 0..16 per literal/length symbol
extern uint16_t litlen_lookup[LITLEN_PACKED_SIZE];    // litlen_entry form
extern uint8_t aux_lengths[CODELEN_SYMBOLS];          // code-length code, then position code
extern uint16_t aux_lookup[AUX_TABLE_SIZE];
// The position code packed as well: value is the position's base, extra the bits
// that follow, and the length counts the code and those bits. Every entry is
// PACKED_STALE while position_code_current is not set.
extern uint32_t position_lookup[POSITION_PACKED_SIZE];

// Whether this block's own lists made the codes. An all-zero list leaves the
// previous table in place and its lengths all 0, so a symbol then takes no bits
// (and an old table may even be read with another code's threshold): damaged data,
// which only the per-symbol decoders below handle.
extern bool litlen_code_current;
extern bool position_code_current;

// Both return 1 when the list made the code (one-code form or lengths), 0 when it
// was all zeros. With position_table, the code is also packed into it.
int16_t read_aux_lengths(int16_t symbol_count, int16_t count_bits, int16_t gap_index,
                         uint32_t* position_table = nullptr);
int16_t read_litlen_lengths();
// Symbol count and the three codes; block_remaining holds the count as read.
void read_block_header();
// Resolves a table entry that is a node number with the bits of peek below the
// table index. A walk longer than a 16-bit code allows, or off the node arrays,
// can only come from a stale table and ends in "Bad Huffman code".
uint16_t walk_tree(uint16_t entry, uint16_t peek, int16_t index_bits, uint16_t threshold);

// The per-symbol decoders, over bit_reader: exact in every case, the damaged ones too.
uint16_t decode_litlen_symbol();   // 0..509, within a block; block_remaining untouched
uint16_t decode_position();   // 0..65535: the match source is value + 1 bytes back
