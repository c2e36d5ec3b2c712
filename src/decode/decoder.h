// The reader's decoder layer: the bit reader, the code tables and tree nodes of
// methods 1 to 3, the holder of method 4 and the output window, with the routines
// over them. One per reader; nothing here is shared between readers.
#pragma once
#include <cstdint>

#include "archive/archive_reader.h"
#include "decode/bit_register.h"
#include "decode/huffman_table.h"
#include "decode/window.h"

constexpr int LITLEN_TABLE_SIZE = 1 << LITLEN_TABLE_BITS;
constexpr int AUX_TABLE_SIZE = 1 << AUX_TABLE_BITS;
constexpr int LITLEN_PACKED_SIZE = packed_table_size(LITLEN_SYMBOLS, LITLEN_TABLE_BITS);
constexpr int POSITION_PACKED_SIZE = packed_table_size(POSITION_SYMBOLS, AUX_TABLE_BITS);

struct Decoder : ArchiveReader {
    BitReader bit_reader;   // set up by reset_bit_reader for each member

    // Methods 1 to 3 (decode/code_lengths.cpp).
    uint16_t block_remaining = 0;                      // symbols left in the block; 0 = header next
    uint8_t litlen_lengths[LITLEN_SYMBOLS] = {};       // 0..16 per literal/length symbol
    uint16_t litlen_lookup[LITLEN_PACKED_SIZE] = {};   // litlen_entry form
    uint8_t aux_lengths[CODELEN_SYMBOLS] = {};         // code-length code, then position code
    uint16_t aux_lookup[AUX_TABLE_SIZE] = {};
    // The position code packed as well: value is the position's base, extra the bits
    // that follow, and the length counts the code and those bits. Every entry is
    // PACKED_STALE while position_code_current is not set.
    uint32_t position_lookup[POSITION_PACKED_SIZE] = {};
    // Whether this block's own lists made the codes. An all-zero list leaves the
    // previous table in place and its lengths all 0, so a symbol then takes no bits
    // (and an old table may even be read with another code's threshold): damaged
    // data, which only the per-symbol decoders handle.
    bool litlen_code_current = false;
    bool position_code_current = false;
    SymbolsByLength litlen_symbols;   // scratch of read_litlen_lengths
    TreeNodes tree = {};

    // Method 4's second bit stage between the bit reader and the codes: it takes bits
    // over from peek in chunks of up to 16, which decides how far the bit reader has drawn.
    uint16_t m4_bits = 0;   // unused bits, the next one in bit 15, zeros below the valid ones
    int16_t m4_count = 0;   // 0..16 valid bits at the top of m4_bits

    // Left as the allocation gives it: the first member clears the history (a fresh
    // reader counts as written), and the rest is written before it is read, so a
    // reader that lists or copies never touches these pages.
    alignas(64) uint8_t window_buffer[OUTPUT_BUFFER_SIZE];
    bool window_history_written = true;

    // The bit reader (decode/bit_reader.cpp).
    void reset_bit_reader();
    void skip_bits(int16_t n);       // n = 0..17
    uint16_t read_bits(int16_t n);   // n = 0..16
    // Moves the bytes not yet taken to the front of the block and tops it up.
    void fill_bit_block();
    // Refills the register, topping up the block first when it is low.
    void refill_bits(BitRegister& reg)
    {
        if (reg.next > bit_reader.limit) {
            bit_reader.reg = reg;
            fill_bit_block();
            reg = bit_reader.reg;
        }
        reg.refill();
    }
    // Ends the member: packed_remaining and the archive position become what the
    // one-byte reader would have left.
    void stop_bit_reader();
    // The code tables, lengths and tree nodes of a fresh reader, for a caller that
    // reads members in any order: a damaged member whose lists leave an old table in
    // place then reads the same whatever was decoded before it.
    void clear_code_tables();

    // Block headers and symbols of methods 1 to 3 (decode/code_lengths.cpp). Both
    // length readers return 1 when the list made the code (one-code form or
    // lengths), 0 when it was all zeros. With position_table, the code is also
    // packed into it.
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
    uint16_t decode_position();        // 0..65535: the match source is value + 1 bytes back
    uint16_t decode_symbol(const uint16_t* lookup, int16_t index_bits, uint16_t threshold, const uint8_t* lengths);
    uint16_t read_list_count(int16_t symbol_count, int16_t count_bits, uint8_t* lengths, uint16_t& one_code);

    // litlen_table_lookup on the decoder's own table, indexed where it lies: the symbol
    // loop then needs no register for the table's address.
    uint16_t litlen_lookup_entry(uint32_t next16) const
    {
        uint16_t entry = litlen_lookup[next16 >> (MAX_CODE_LENGTH - LITLEN_TABLE_BITS)];
        if (entry & LITLEN_SUBTABLE)
            entry = litlen_lookup[(entry & ~LITLEN_SUBTABLE) +
                                  (next16 & ((1u << (MAX_CODE_LENGTH - LITLEN_TABLE_BITS)) - 1))];
        return entry;
    }

    // Decodes the current member (member_header.original_size bytes, or up to 255
    // more after a final match) into write_output, drawing at most packed_remaining
    // bytes (decode/method_1_to_3.cpp).
    void decode_method_1_to_3();
    uint8_t* decode_symbol_exactly(Window& win, uint8_t* out);
    // Starts a member: the first symbol request reads a block header.
    void start_decoder();
    // Method 4 (decode/method_4.cpp).
    void decode_method_4();
};
