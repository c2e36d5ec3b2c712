// Codes are handled left-aligned in 16 bits. Codes that fit the table index fill a
// run of entries; longer ones get a path of nodes hanging off their table entry.
#include "decode/huffman_table.h"

#include "app/fatal.h"

uint16_t zero_child[TREE_NODES];
uint16_t one_child[TREE_NODES];

void build_decode_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint16_t* lookup)
{
    uint32_t tally[MAX_CODE_LENGTH + 1] = {};
    uint32_t first_code[MAX_CODE_LENGTH + 2];  // up to 65536: needs more than 16 bits
    uint32_t span[MAX_CODE_LENGTH + 1];

    for (int s = 0; s < symbol_count; s++) {
        // Damaged length fields can express up to 20; refuse before anything is indexed.
        if (lengths[s] > MAX_CODE_LENGTH)
            fatal_error("Bad Huffman code", "");
        tally[lengths[s]]++;
    }
    first_code[1] = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; len++)
        first_code[len + 1] = first_code[len] + (tally[len] << (MAX_CODE_LENGTH - len));

    uint32_t used = first_code[MAX_CODE_LENGTH + 1];
    if (used == 0)
        return;  // no codes at all: the table keeps what it held
    if (used != 1u << MAX_CODE_LENGTH)
        fatal_error("Bad Huffman code", "");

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
