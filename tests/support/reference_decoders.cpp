#include "reference_decoders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/fatal.h"
#include "app/progress.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "decode/code_lengths.h"   // the program's tables, for reset_program_tables
#include "decode/huffman_table.h"
#include "members/output_sink.h"
#include "core_reader.h"

namespace reference {

namespace {

// The format's numbers, written out here rather than taken from the program.
constexpr int LONGEST_CODE = 16;
constexpr int LITLEN_COUNT = 510;      // 256 literals, then matches of 3 to 256 bytes
constexpr int CODELEN_COUNT = 19;
constexpr int POSITION_COUNT = 17;
// The table index widths of the format: where a stale table's tree walk starts.
constexpr int LITLEN_INDEX_BITS = 12;
constexpr int AUX_INDEX_BITS = 8;
constexpr int NODE_COUNT = 2 * LITLEN_COUNT - 1;
constexpr int FIRST_MATCH_SYMBOL = 256;
constexpr int SHORTEST_MATCH = 3;
constexpr int WINDOW_BYTES = 26624;

[[noreturn]] void refuse_code()
{
    fatal_error("Bad Huffman code", "");
    std::abort();
}

// ---- codes ----

// A run of leading bits: a code word, or the path into longer ones.
struct Prefix {
    int length;
    uint32_t bits;
};

// A canonical code as a minimal inflate keeps it: how many codes each length has,
// and the symbols in code order (by length, then by value). The one-code form is
// a single symbol that takes no bits.
struct Code {
    int one_symbol = -1;                  // >= 0: the one-code form
    int symbols = 0;                      // the alphabet: node numbers start here
    int count[LONGEST_CODE + 1] = {};
    std::vector<uint16_t> in_order;
    std::vector<Prefix> nodes;            // node number symbols + i is the path nodes[i]
};

Code zero_table()
{
    Code code;
    code.one_symbol = 0;
    return code;
}

// Every code made since the tables were reset; a table names the last one made
// into it. Code 0 is the all-zero table of program start.
std::vector<Code> codes(1, zero_table());
int litlen_table;
int aux_table;
// Whether the block's own list made the table: an all-zero list leaves the old
// one in place, and symbols then come from it without taking bits.
bool litlen_current;
bool aux_current;

// The format shares one pair of node arrays among the small codes (numbered from
// 19 or 17) and among the literal/length codes (from 510): a node is what the
// last code that numbered it made of it. A table left over from another code
// can walk into such nodes.
struct NodeOwner {
    int code = -1;   // -1: never made, both children 0
    Prefix path{0, 0};
};
NodeOwner node_owner[NODE_COUNT];

uint16_t block_remaining;
uint8_t litlen_lengths[LITLEN_COUNT];
uint8_t aux_lengths[CODELEN_COUNT];

// Symbol s's code word, for every s with a length.
std::vector<uint32_t> code_words(const Code& code, const uint8_t* lengths)
{
    uint32_t next[LONGEST_CODE + 1] = {};
    uint32_t word = 0;
    for (int len = 1; len <= LONGEST_CODE; len++) {
        next[len] = word;
        word = (word + static_cast<uint32_t>(code.count[len])) << 1;
    }
    std::vector<uint32_t> words(static_cast<size_t>(code.symbols));
    for (int s = 0; s < code.symbols; s++)
        if (lengths[s] != 0)
            words[static_cast<size_t>(s)] = next[lengths[s]]++;
    return words;
}

// The paths that get a node, numbered as the format numbers them: symbol by
// symbol, each code longer than index_bits adding the prefixes of its word from
// index_bits bits on that no earlier symbol added.
void number_nodes(Code& code, const uint8_t* lengths, int index_bits)
{
    const std::vector<uint32_t> words = code_words(code, lengths);
    for (int s = 0; s < code.symbols; s++) {
        for (int len = index_bits; len < lengths[s]; len++) {
            const Prefix path{len, words[static_cast<size_t>(s)] >> (lengths[s] - len)};
            bool known = false;
            for (const Prefix& p : code.nodes)
                known = known || (p.length == path.length && p.bits == path.bits);
            if (!known)
                code.nodes.push_back(path);
        }
    }
}

// The code a list of lengths makes, or 0 when every length is 0 (nothing is made).
// Lengths that leave part of the code space empty, or claim more than all of it,
// are refused before anything changes.
int make_code(int symbols, const uint8_t* lengths, int index_bits)
{
    Code code;
    code.symbols = symbols;
    int used = 0;
    for (int s = 0; s < symbols; s++) {
        if (lengths[s] > LONGEST_CODE)
            refuse_code();
        if (lengths[s] != 0) {
            code.count[lengths[s]]++;
            used++;
        }
    }
    if (used == 0)
        return 0;
    int left = 1;   // codes of the current length still free
    for (int len = 1; len <= LONGEST_CODE; len++) {
        left = 2 * left - code.count[len];
        if (left < 0)
            refuse_code();
    }
    if (left != 0)
        refuse_code();

    int offset[LONGEST_CODE + 2] = {};
    for (int len = 1; len <= LONGEST_CODE; len++)
        offset[len + 1] = offset[len] + code.count[len];
    code.in_order.resize(static_cast<size_t>(used));
    for (int s = 0; s < symbols; s++)
        if (lengths[s] != 0)
            code.in_order[static_cast<size_t>(offset[lengths[s]]++)] = static_cast<uint16_t>(s);
    number_nodes(code, lengths, index_bits);

    codes.push_back(code);
    const int made = static_cast<int>(codes.size()) - 1;
    for (size_t i = 0; i < code.nodes.size(); i++)
        node_owner[static_cast<size_t>(symbols) + i] = NodeOwner{made, code.nodes[i]};
    return made;
}

int make_one_code(int symbol)
{
    Code code;
    code.one_symbol = symbol;
    codes.push_back(code);
    return static_cast<int>(codes.size()) - 1;
}

// The symbol of the block's own code: lengths 1 to 16 in turn, one bit each,
// until the bits read are one of the codes of that length.
uint16_t decode_current(const Code& code)
{
    if (code.one_symbol >= 0)
        return static_cast<uint16_t>(code.one_symbol);
    int word = 0, first = 0, index = 0;
    for (int len = 1; len <= LONGEST_CODE; len++) {
        word |= read_bits(1);
        if (word - first < code.count[len])
            return code.in_order[static_cast<size_t>(index + word - first)];
        index += code.count[len];
        first = (first + code.count[len]) << 1;
        word <<= 1;
    }
    refuse_code();   // a complete code always ends within 16 bits
}

// What path leads to in code: the symbol of a word it starts with, else the
// number of its node.
uint16_t follow(const Code& code, const Prefix& path)
{
    if (code.one_symbol >= 0)
        return static_cast<uint16_t>(code.one_symbol);
    int word = 0, first = 0, index = 0;
    for (int len = 1; len <= path.length; len++) {
        word |= static_cast<int>((path.bits >> (path.length - len)) & 1);
        if (word - first < code.count[len])
            return code.in_order[static_cast<size_t>(index + word - first)];
        index += code.count[len];
        first = (first + code.count[len]) << 1;
        word <<= 1;
    }
    for (size_t i = 0; i < code.nodes.size(); i++)
        if (code.nodes[i].length == path.length && code.nodes[i].bits == path.bits)
            return static_cast<uint16_t>(code.symbols + static_cast<int>(i));
    std::abort();   // a complete code leaves no path unused
}

uint16_t child_of(uint16_t node, uint32_t bit)
{
    const NodeOwner& owner = node_owner[node];
    if (owner.code < 0)
        return 0;
    return follow(codes[static_cast<size_t>(owner.code)], Prefix{owner.path.length + 1, owner.path.bits << 1 | bit});
}

// A symbol through a table that an earlier list left: the leading index_bits of
// the next 16 bits pick the table's entry, and an entry of threshold or more is a
// node, walked with the bits after them. More steps than a 16-bit code has, or a
// node off the arrays, is damage. The symbol takes its current length in bits.
uint16_t decode_stale(int table, int index_bits, int threshold, const uint8_t* lengths)
{
    const uint16_t ahead = plain_bits.peek;
    uint16_t entry = follow(codes[static_cast<size_t>(table)],
                            Prefix{index_bits, static_cast<uint32_t>(ahead >> (LONGEST_CODE - index_bits))});
    for (int depth = index_bits; entry >= threshold; depth++) {
        if (depth == LONGEST_CODE || entry >= NODE_COUNT)
            refuse_code();
        entry = child_of(entry, (ahead >> (LONGEST_CODE - 1 - depth)) & 1u);
    }
    skip_bits(lengths[entry]);
    return entry;
}

uint16_t decode_aux(int threshold)
{
    return aux_current ? decode_current(codes[static_cast<size_t>(aux_table)])
                       : decode_stale(aux_table, AUX_INDEX_BITS, threshold, aux_lengths);
}

// ---- block headers ----

// The count field of a list; for 0, the one-code form follows and is made here.
uint16_t read_list_count(int symbols, int16_t count_bits, uint8_t* lengths, int& table, bool& current)
{
    const uint16_t n = read_bits(count_bits);
    if (n == 0) {
        const uint16_t v = read_bits(count_bits);
        if (v >= symbols)
            refuse_code();
        std::memset(lengths, 0, static_cast<size_t>(symbols));
        table = make_one_code(v);
        current = true;
    } else if (n > symbols) {
        refuse_code();
    }
    return n;
}

void make_table(int symbols, const uint8_t* lengths, int index_bits, int& table, bool& current)
{
    const int made = make_code(symbols, lengths, index_bits);
    current = made != 0;
    if (current)
        table = made;
}

// 0 to 6 in three bits; 111 and then one more for each 1 bit up to a 0.
int read_length_field()
{
    int len = read_bits(3);
    if (len < 7)
        return len;
    while (read_bits(1) == 1)
        if (++len > LONGEST_CODE)
            refuse_code();
    return len;
}

void read_aux_lengths(int symbols, int gap_index)
{
    const int n = read_list_count(symbols, 5, aux_lengths, aux_table, aux_current);
    if (n == 0)
        return;
    int i = 0;
    while (i < n) {
        aux_lengths[i++] = static_cast<uint8_t>(read_length_field());
        if (i == gap_index) {
            for (int zeros = read_bits(2); zeros > 0; zeros--) {
                if (i == symbols)
                    refuse_code();
                aux_lengths[i++] = 0;
            }
        }
    }
    while (i < symbols)
        aux_lengths[i++] = 0;
    make_table(symbols, aux_lengths, AUX_INDEX_BITS, aux_table, aux_current);
}

void read_litlen_lengths()
{
    const int n = read_list_count(LITLEN_COUNT, 9, litlen_lengths, litlen_table, litlen_current);
    if (n == 0)
        return;
    int i = 0;
    while (i < n) {
        const int c = decode_aux(CODELEN_COUNT);
        if (c >= 3) {
            litlen_lengths[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        int zeros = 1;
        if (c == 1)
            zeros = 3 + read_bits(4);
        else if (c == 2)
            zeros = 20 + read_bits(9);
        if (i + zeros > LITLEN_COUNT)
            refuse_code();
        for (; zeros > 0; zeros--)
            litlen_lengths[i++] = 0;
    }
    while (i < LITLEN_COUNT)
        litlen_lengths[i++] = 0;
    make_table(LITLEN_COUNT, litlen_lengths, LITLEN_INDEX_BITS, litlen_table, litlen_current);
}

uint16_t decode_litlen()
{
    if (block_remaining == 0) {
        block_remaining = read_bits(16);
        read_aux_lengths(CODELEN_COUNT, 3);
        read_litlen_lengths();
        read_aux_lengths(POSITION_COUNT, -1);
    }
    block_remaining--;
    return litlen_current ? decode_current(codes[static_cast<size_t>(litlen_table)])
                          : decode_stale(litlen_table, LITLEN_INDEX_BITS, LITLEN_COUNT, litlen_lengths);
}

uint32_t decode_position()
{
    const int c = decode_aux(POSITION_COUNT);
    if (c <= 1)
        return static_cast<uint32_t>(c);
    return (1u << (c - 1)) + read_bits(static_cast<int16_t>(c - 1));
}

// ---- output ----

// The circular window, cleared when taken, flushed after a spinner step when full;
// its block goes back also when a fatal error unwinds the decoder.
struct Window {
    std::unique_ptr<uint8_t, void (*)(void*)> block;
    uint8_t* bytes;
    int write_pos;
};

Window take_window()
{
    Window w{{static_cast<uint8_t*>(alloc_or_fail(WINDOW_BYTES)), release_block}, nullptr, 0};
    w.bytes = w.block.get();
    std::memset(w.bytes, 0, WINDOW_BYTES);
    return w;
}

void put_byte(Window& w, uint8_t b)
{
    w.bytes[w.write_pos] = b;
    if (++w.write_pos == WINDOW_BYTES) {
        w.write_pos = 0;
        progress_tick();
        write_output(w.bytes, WINDOW_BYTES);
    }
}

// A source position beyond the window gives zeros.
void copy_match(Window& w, uint32_t position, int length)
{
    int copy_pos = w.write_pos - static_cast<int>(position) - 1;
    if (copy_pos < 0)
        copy_pos += WINDOW_BYTES;
    for (int k = 0; k < length; k++) {
        put_byte(w, position < WINDOW_BYTES ? w.bytes[copy_pos] : 0);
        if (++copy_pos == WINDOW_BYTES)
            copy_pos = 0;
    }
}

void finish_window(Window& w)
{
    if (w.write_pos != 0)
        write_output(w.bytes, static_cast<uint32_t>(w.write_pos));
    w.block.reset();
}

void m4_refill()
{
    m4_bits = static_cast<uint16_t>(m4_bits | (plain_bits.peek >> m4_count));
    skip_bits(static_cast<int16_t>(16 - m4_count));
    m4_count = 16;
}

// Up to max_ones 1 bits one at a time, each adding step (doubled every time) to base.
int m4_prefix(int max_ones, uint32_t step, uint32_t& base)
{
    int ones = 0;
    for (base = 0; ones < max_ones && m4_field(1) != 0; ones++, step *= 2)
        base += step;
    return ones;
}

}  // namespace

PlainBits plain_bits;
uint16_t m4_bits;
int16_t m4_count;

void reset_bit_reader()
{
    plain_bits = PlainBits{0, 0, 0};
    skip_bits(16);
}

void skip_bits(int16_t n)
{
    PlainBits& br = plain_bits;
    uint32_t peek = n >= 16 ? 0u : (static_cast<uint32_t>(br.peek) << n) & 0xFFFFu;
    while (n > br.spare_left) {
        n = static_cast<int16_t>(n - br.spare_left);
        if (n < 16)
            peek |= (static_cast<uint32_t>(br.spare) << n) & 0xFFFFu;
        if (member_header.packed_remaining != 0) {
            member_header.packed_remaining--;
            br.spare = static_cast<uint8_t>(archive_getc(archive_stream));
        } else {
            br.spare = 0;
        }
        br.spare_left = 8;
    }
    br.spare_left = static_cast<int16_t>(br.spare_left - n);
    peek |= static_cast<uint32_t>(br.spare) >> br.spare_left;
    br.peek = static_cast<uint16_t>(peek);
}

uint16_t read_bits(int16_t n)
{
    const uint16_t v = static_cast<uint16_t>(static_cast<uint32_t>(plain_bits.peek) >> (16 - n));
    skip_bits(n);
    return v;
}

uint32_t m4_field(int n)
{
    if (n > m4_count)
        m4_refill();
    const uint32_t field = m4_bits >> (16 - n);
    m4_bits = static_cast<uint16_t>(m4_bits << n);
    m4_count = static_cast<int16_t>(m4_count - n);
    return field;
}

uint32_t m4_length()
{
    uint32_t base;
    const int k = m4_prefix(7, 1, base);
    return k == 0 ? 0 : base + m4_field(k);
}

uint32_t m4_position()
{
    uint32_t base;
    const int j = m4_prefix(4, 512, base);
    return base + m4_field(9 + j);
}

void decode_method_1_to_3()
{
    Window window = take_window();
    progress_tick();
    block_remaining = 0;
    reset_bit_reader();
    const uint64_t target = decoded_size_target(member_header.original_size);
    uint64_t produced = 0;
    while (produced < target) {
        const uint16_t s = decode_litlen();
        if (s < FIRST_MATCH_SYMBOL) {
            produced++;
            put_byte(window, static_cast<uint8_t>(s));
            continue;
        }
        const int length = s - FIRST_MATCH_SYMBOL + SHORTEST_MATCH;
        produced += static_cast<uint64_t>(length);
        copy_match(window, decode_position(), length);
    }
    finish_window(window);
}

void decode_method_4()
{
    Window window = take_window();
    progress_tick();
    reset_bit_reader();
    m4_bits = 0;
    m4_count = 0;
    const uint64_t target = decoded_size_target(member_header.original_size);
    uint64_t produced = 0;
    while (produced < target) {
        const uint32_t v = m4_length();
        if (v == 0) {
            produced++;
            put_byte(window, static_cast<uint8_t>(m4_field(8)));
            continue;
        }
        produced += v + 2;
        copy_match(window, m4_position(), static_cast<int>(v + 2));
    }
    finish_window(window);
}

void reset_tables()
{
    codes.assign(1, zero_table());
    litlen_table = aux_table = 0;
    litlen_current = aux_current = false;
    for (NodeOwner& owner : node_owner)
        owner = NodeOwner{};
    std::memset(litlen_lengths, 0, sizeof litlen_lengths);
    std::memset(aux_lengths, 0, sizeof aux_lengths);
    block_remaining = 0;
}

void reset_program_tables()
{
    std::memset(::zero_child, 0, sizeof ::zero_child);
    std::memset(::one_child, 0, sizeof ::one_child);
    std::memset(::litlen_lengths, 0, sizeof ::litlen_lengths);
    std::memset(::litlen_lookup, 0, sizeof ::litlen_lookup);
    std::memset(::aux_lengths, 0, sizeof ::aux_lengths);
    std::memset(::aux_lookup, 0, sizeof ::aux_lookup);
    std::memset(::position_lookup, 0, sizeof ::position_lookup);
    ::block_remaining = 0;
}

}  // namespace reference
