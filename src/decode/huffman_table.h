// Canonical Huffman decode tables: a direct lookup on the leading bits, plus
// binary tree nodes for the codes longer than the table index.
#pragma once
#include <cstdint>

constexpr int MAX_CODE_LENGTH = 16;
constexpr int16_t LITLEN_SYMBOLS = 510;     // 256 literals + 254 match lengths
constexpr int16_t CODELEN_SYMBOLS = 19;
constexpr int16_t POSITION_SYMBOLS = 17;
constexpr int16_t LITLEN_TABLE_BITS = 12;
constexpr int16_t AUX_TABLE_BITS = 8;

// A complete code over n symbols has n - 1 internal nodes, numbered from n, so the
// literal/length nodes (from 510) stay below 2 * 510 - 1 and the small codes' nodes
// (from 19 or 17) stay far below 510: one pair of arrays serves all three codes.
constexpr int TREE_NODES = 2 * LITLEN_SYMBOLS - 1;
static_assert(2 * CODELEN_SYMBOLS - 1 <= LITLEN_SYMBOLS, "small-code nodes must not reach the literal/length nodes");

extern uint16_t zero_child[TREE_NODES];  // where a 0 bit leads: a symbol or a node number
extern uint16_t one_child[TREE_NODES];   // where a 1 bit leads

// Fills lookup (2^index_bits entries) and the tree nodes from a list of code lengths.
// An entry below symbol_count is a symbol, anything else a node number. A list that
// does not fill the code space exactly, or has a length above MAX_CODE_LENGTH, is
// fatal ("Bad Huffman code") before anything is written; an all-zero list passes and
// leaves the table untouched.
void build_decode_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint16_t* lookup);
