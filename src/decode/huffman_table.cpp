// Codes are handled left-aligned in 16 bits. Codes that fit the table index fill a
// run of entries; longer ones get a path of nodes hanging off their table entry.
#include "decode/huffman_table.h"

#include "app/fatal.h"

uint16_t zero_child[TREE_NODES];
uint16_t one_child[TREE_NODES];

namespace {

// first_code[L]: the first code of length L, left-aligned in 16 bits (up to 65536,
// so more than 16 bits). Returns the code space used: 0 for an all-zero list, else
// exactly 65536, or the list is refused.
uint32_t first_codes(int16_t symbol_count, const uint8_t* lengths, uint32_t first_code[MAX_CODE_LENGTH + 2])
{
    uint32_t tally[MAX_CODE_LENGTH + 1] = {};
    for (int s = 0; s < symbol_count; s++) {
        // Damaged length fields can express up to 20; refuse before anything is indexed.
        if (lengths[s] > MAX_CODE_LENGTH)
            fatal_error("Bad Huffman code", "");
        tally[lengths[s]]++;
    }
    first_code[1] = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; len++)
        first_code[len + 1] = first_code[len] + (tally[len] << (MAX_CODE_LENGTH - len));
    const uint32_t used = first_code[MAX_CODE_LENGTH + 1];
    if (used != 0 && used != 1u << MAX_CODE_LENGTH)
        fatal_error("Bad Huffman code", "");
    return used;
}

}  // namespace

void build_decode_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint16_t* lookup)
{
    uint32_t first_code[MAX_CODE_LENGTH + 2];
    uint32_t span[MAX_CODE_LENGTH + 1];
    if (first_codes(symbol_count, lengths, first_code) == 0)
        return;  // no codes at all: the table keeps what it held

    const int shift = MAX_CODE_LENGTH - index_bits;
    for (int len = 1; len <= index_bits; len++) {
        first_code[len] >>= shift;
        span[len] = 1u << (index_bits - len);
    }
    for (int len = index_bits + 1; len <= MAX_CODE_LENGTH; len++)
        span[len] = 1u << (MAX_CODE_LENGTH - len);

    // Entries past the short codes are tree roots; 0 there means "no node yet".
    const uint32_t table_size = 1u << index_bits;
    for (uint32_t i = first_code[index_bits + 1] >> shift; i < table_size; i++)
        lookup[i] = 0;

    uint16_t next_node = static_cast<uint16_t>(symbol_count);
    const uint32_t first_probe = 1u << (15 - index_bits);

    for (int s = 0; s < symbol_count; s++) {
        const int len = lengths[s];
        if (len == 0)
            continue;
        uint32_t code = first_code[len];
        const uint32_t next = code + span[len];
        if (len <= index_bits) {
            for (uint32_t i = code; i < next; i++)
                lookup[i] = static_cast<uint16_t>(s);
        } else {
            uint16_t* slot = &lookup[code >> shift];
            for (int step = len - index_bits; step > 0; step--) {
                if (*slot == 0) {
                    // A complete code never needs more nodes than this; the test keeps a
                    // caller's bad symbol_count from running off the arrays.
                    if (next_node >= TREE_NODES)
                        fatal_error("Bad Huffman code", "");
                    zero_child[next_node] = 0;
                    one_child[next_node] = 0;
                    *slot = next_node++;
                }
                slot = (code & first_probe) ? &one_child[*slot] : &zero_child[*slot];
                code <<= 1;
            }
            *slot = static_cast<uint16_t>(s);
        }
        first_code[len] = next;
    }
}

int16_t build_packed_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint32_t* table,
                           const uint32_t* symbol_entries)
{
    uint32_t next_code[MAX_CODE_LENGTH + 2];
    if (first_codes(symbol_count, lengths, next_code) == 0)
        return 0;

    // Codes are contiguous runs of entries, MSB first. Entries that no short code
    // covers will point to subtables; 0 there means "none made yet".
    const int sub_bits = MAX_CODE_LENGTH - index_bits;
    const uint32_t table_size = 1u << index_bits;
    for (uint32_t i = next_code[index_bits + 1] >> sub_bits; i < table_size; i++)
        table[i] = 0;
    uint32_t next_subtable = table_size;

    for (int s = 0; s < symbol_count; s++) {
        const int len = lengths[s];
        if (len == 0)
            continue;
        const uint32_t code = next_code[len];
        next_code[len] += 1u << (MAX_CODE_LENGTH - len);
        const uint32_t entry = symbol_entries[s] + static_cast<uint32_t>(len);
        uint32_t* run;
        uint32_t run_length;
        if (len <= index_bits) {
            run = table + (code >> sub_bits);
            run_length = 1u << (index_bits - len);
        } else {
            uint32_t& root = table[code >> sub_bits];
            if (root == 0) {
                root = next_subtable << PACKED_VALUE_SHIFT | PACKED_SUBTABLE;
                next_subtable += 1u << sub_bits;
            }
            run = table + (root >> PACKED_VALUE_SHIFT) + (code & ((1u << sub_bits) - 1));
            run_length = 1u << (MAX_CODE_LENGTH - len);
        }
        for (uint32_t i = 0; i < run_length; i++)
            run[i] = entry;
    }
    return 1;
}
