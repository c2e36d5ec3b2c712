// Codes are handled left-aligned in 16 bits. Codes that fit the table index fill a
// run of entries; longer ones get a path of nodes hanging off their table entry.
#include "decode/huffman_table.h"

#include <array>
#include <cstring>

#include "app/fatal.h"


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
            fatal_error(MESSAGE_BAD_HUFFMAN_CODE, "");
        tally[lengths[s]]++;
    }
    first_code[1] = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; len++)
        first_code[len + 1] = first_code[len] + (tally[len] << (MAX_CODE_LENGTH - len));
    const uint32_t used = first_code[MAX_CODE_LENGTH + 1];
    if (used != 0 && used != 1u << MAX_CODE_LENGTH)
        fatal_error(MESSAGE_BAD_HUFFMAN_CODE, "");
    return used;
}

}  // namespace

void build_decode_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint16_t* lookup,
                        TreeNodes& nodes)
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
                        fatal_error(MESSAGE_BAD_HUFFMAN_CODE, "");
                    nodes.zero_child[next_node] = 0;
                    nodes.one_child[next_node] = 0;
                    *slot = next_node++;
                }
                slot = (code & first_probe) ? &nodes.one_child[*slot] : &nodes.zero_child[*slot];
                code <<= 1;
            }
            *slot = static_cast<uint16_t>(s);
        }
        first_code[len] = next;
    }
}

namespace {

// count entries (a power of two) of at set to entry; runs that fill 16 bytes in
// 16-byte stores.
template <typename Entry>
inline void fill_entries(Entry* at, Entry entry, uint32_t count)
{
    constexpr uint32_t PER_STORE = 16 / sizeof(Entry);
    if (count >= PER_STORE) {
        Entry chunk[PER_STORE];
        for (Entry& e : chunk)
            e = entry;
        for (uint32_t i = 0; i < count; i += PER_STORE)
            std::memcpy(at + i, chunk, sizeof chunk);
        return;
    }
    for (uint32_t i = 0; i < count; i++)
        at[i] = entry;
}

// 0 for an all-zero tally, 1 for a code that fills the code space exactly; any
// other tally is refused before anything is written.
int16_t check_code_space(int16_t symbol_count, const uint16_t* tally)
{
    uint32_t used = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; len++)
        used += static_cast<uint32_t>(tally[len]) << (MAX_CODE_LENGTH - len);
    if (used == 0)
        return 0;
    if (used != 1u << MAX_CODE_LENGTH || symbol_count > LITLEN_SYMBOLS)
        fatal_error(MESSAGE_BAD_HUFFMAN_CODE, "");
    return 1;
}

// by_length[L] holds the tally[L] symbols of length L in symbol order. Taken length
// by length, they are in code order, so their codes are consecutive: the table
// fills from its start and each subtable in turn. A pointer entry holds its
// subtable's start shifted by pointer_shift, and the flag.
template <typename Entry>
void fill_table(const uint16_t* tally, const uint16_t* const* by_length, int16_t index_bits, Entry* table,
                const Entry* symbol_entries, int pointer_shift, Entry subtable_flag)
{
    Entry* at = table;
    for (int len = 1; len <= index_bits; len++) {
        const uint32_t run = 1u << (index_bits - len);
        const uint16_t* next_symbol = by_length[len];
        for (int i = tally[len]; i > 0; i--, at += run)
            fill_entries(at, static_cast<Entry>(symbol_entries[*next_symbol++] + len), run);
    }
    // The rest of the table points to subtables, made in the order of their roots;
    // a complete code covers each of them.
    const int sub_bits = MAX_CODE_LENGTH - index_bits;
    const uint32_t sub_mask = (1u << sub_bits) - 1;
    uint32_t code = static_cast<uint32_t>(at - table) << sub_bits;   // left-aligned in 16 bits
    uint32_t next_subtable = 1u << index_bits;
    Entry* subtable = nullptr;
    for (int len = index_bits + 1; len <= MAX_CODE_LENGTH; len++) {
        const uint32_t run = 1u << (MAX_CODE_LENGTH - len);
        const uint16_t* next_symbol = by_length[len];
        for (int i = tally[len]; i > 0; i--, code += run) {
            if ((code & sub_mask) == 0) {
                table[code >> sub_bits] = static_cast<Entry>(next_subtable << pointer_shift | subtable_flag);
                subtable = table + next_subtable;
                next_subtable += 1u << sub_bits;
            }
            fill_entries(subtable + (code & sub_mask), static_cast<Entry>(symbol_entries[*next_symbol++] + len), run);
        }
    }
}

constexpr std::array<uint16_t, LITLEN_SYMBOLS> make_litlen_entries()
{
    std::array<uint16_t, LITLEN_SYMBOLS> e{};
    for (int s = 0; s < LITLEN_SYMBOLS; s++)
        e[s] = litlen_entry(static_cast<uint32_t>(s), 0);
    return e;
}

constexpr std::array<uint16_t, LITLEN_SYMBOLS> LITLEN_ENTRIES = make_litlen_entries();

}  // namespace

int16_t build_packed_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint32_t* table,
                           const uint32_t* symbol_entries)
{
    uint16_t tally[MAX_CODE_LENGTH + 1] = {};
    for (int s = 0; s < symbol_count; s++) {
        if (lengths[s] > MAX_CODE_LENGTH)
            fatal_error(MESSAGE_BAD_HUFFMAN_CODE, "");
        tally[lengths[s]]++;
    }
    if (check_code_space(symbol_count, tally) == 0)
        return 0;
    uint16_t by_code[LITLEN_SYMBOLS];
    uint16_t* place[MAX_CODE_LENGTH + 1];
    const uint16_t* by_length[MAX_CODE_LENGTH + 1];
    uint16_t* at = by_code;
    for (int len = 1; len <= MAX_CODE_LENGTH; len++) {
        place[len] = at;
        by_length[len] = at;
        at += tally[len];
    }
    for (int s = 0; s < symbol_count; s++)
        if (lengths[s] != 0)
            *place[lengths[s]]++ = static_cast<uint16_t>(s);
    fill_table(tally, by_length, index_bits, table, symbol_entries, PACKED_VALUE_SHIFT, PACKED_SUBTABLE);
    return 1;
}

int16_t fill_litlen_table(const SymbolsByLength& lists, uint16_t* table)
{
    if (check_code_space(LITLEN_SYMBOLS, lists.tally) == 0)
        return 0;
    const uint16_t* by_length[MAX_CODE_LENGTH + 1];
    for (int len = 1; len <= MAX_CODE_LENGTH; len++)
        by_length[len] = lists.symbols[len];
    fill_table(lists.tally, by_length, LITLEN_TABLE_BITS, table, LITLEN_ENTRIES.data(), 0, LITLEN_SUBTABLE);
    return 1;
}
