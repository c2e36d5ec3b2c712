// Block headers of methods 1 to 3 (three canonical codes sent as code-length
// lists) and the two symbol decoders the window decoder asks for.
#pragma once
#include <cstdint>

#include "decode/huffman_table.h"

constexpr int LITLEN_TABLE_SIZE = 1 << LITLEN_TABLE_BITS;
constexpr int AUX_TABLE_SIZE = 1 << AUX_TABLE_BITS;
constexpr int16_t NO_GAP = -1;

extern uint16_t block_remaining;                      // symbols left in the block; 0 = header next
extern uint8_t litlen_lengths[LITLEN_SYMBOLS];        // 0..16 per literal/length symbol
extern uint16_t litlen_lookup[LITLEN_TABLE_SIZE];
extern uint8_t aux_lengths[CODELEN_SYMBOLS];          // code-length code, then position code
extern uint16_t aux_lookup[AUX_TABLE_SIZE];

void read_aux_lengths(int16_t symbol_count, int16_t count_bits, int16_t gap_index);
void read_litlen_lengths();
// Resolves a table entry that is a node number with the bits of peek below the
// table index. A walk longer than a 16-bit code allows, or off the node arrays,
// can only come from a stale table and ends in "Bad Huffman code".
uint16_t walk_tree(uint16_t entry, uint16_t peek, int16_t index_bits, uint16_t threshold);

uint16_t decode_litlen();     // 0..509, reads a block header first when one is due
uint16_t decode_position();   // 0..65535: the match source is value + 1 bytes back
