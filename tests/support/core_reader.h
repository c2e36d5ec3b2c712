// The unit tests and fuzz targets drive one reader, as deded's run does, and reach
// its records and routines under their own names: a test reads like the routine
// it checks. Its console is standard output, where ConsoleCapture finds it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "listing/reader.h"

namespace vevkit {

// Gives tests one shared reader and lets them use its fields and routines as if they were globals
// and free functions. The variables are references into that reader, so a value a test sets is
// what the forwarded routines work on, and what a routine leaves can be checked directly. Nothing
// here resets this state between tests: a test has to set up what it depends on.
Reader& core_reader();

}  // namespace vevkit

// Has to stay ahead of the references below, which bind to its fields during start-up. Being
// inline, it is one variable for all sources that include this header.
inline Reader& test_core = vevkit::core_reader();

inline MemberHeader& member_header = test_core.member_header;
// A reference to the pointer itself, so assigning a stream here changes the one the reader uses;
// output_stream works the same way.
inline ArchiveStream*& archive_stream = test_core.archive_stream;
inline uint32_t& running_crc = test_core.running_crc;
inline int16_t& verify_only = test_core.verify_only;
inline FILE*& output_stream = test_core.output_stream;
inline bool& spinner_shown = test_core.spinner_shown;
inline uint16_t& spinner_index = test_core.spinner_index;
inline BitReader& bit_reader = test_core.bit_reader;
inline uint16_t& block_remaining = test_core.block_remaining;
// The tables are bound as arrays with their sizes, not as pointers, so sizeof and range loops
// still see the whole table.
inline uint8_t (&litlen_lengths)[LITLEN_SYMBOLS] = test_core.litlen_lengths;
inline uint16_t (&litlen_lookup)[LITLEN_PACKED_SIZE] = test_core.litlen_lookup;
inline uint8_t (&aux_lengths)[CODELEN_SYMBOLS] = test_core.aux_lengths;
inline uint16_t (&aux_lookup)[AUX_TABLE_SIZE] = test_core.aux_lookup;
inline uint32_t (&position_lookup)[POSITION_PACKED_SIZE] = test_core.position_lookup;
// Both child arrays lie in the single tree record that build_decode_table below passes on, so a
// later build works on the same nodes as an earlier one.
inline uint16_t (&zero_child)[TREE_NODES] = test_core.tree.zero_child;
inline uint16_t (&one_child)[TREE_NODES] = test_core.tree.one_child;
inline uint16_t& m4_bits = test_core.m4_bits;
inline int16_t& m4_count = test_core.m4_count;

inline void progress_tick() { test_core.progress_tick(); }
inline void progress_ticks(uint32_t count) { test_core.progress_ticks(count); }
inline void crc32_update(const uint8_t* block, size_t count) { test_core.crc32_update(block, count); }
inline void write_output(const uint8_t* block, uint32_t count) { test_core.write_output(block, count); }
inline int64_t locate_header(ArchiveStream* stream) { return test_core.locate_header(stream); }
inline int read_basic_header(ArchiveStream* stream) { return test_core.read_basic_header(stream); }
inline int load_basic_header(int is_main_header, ArchiveStream* stream, const char* name)
{
    return test_core.load_basic_header(is_main_header, stream, name);
}
inline const char* bare_member_name() { return test_core.bare_member_name(); }
// Start a walk with this or start_salvage_at before stepping it; the walk record belongs to the
// caller, while the reader behind it is the shared one.
inline int start_salvage(SalvageWalk* walk, ArchiveStream* stream) { return test_core.start_salvage(walk, stream); }
inline int salvage_step(SalvageWalk* walk, ArchiveStream* stream) { return test_core.salvage_step(walk, stream); }
inline int start_salvage_at(SalvageWalk* walk, ArchiveStream* stream, int64_t from)
{
    return test_core.start_salvage_at(walk, stream, from);
}
inline void reset_bit_reader() { test_core.reset_bit_reader(); }
inline void skip_bits(int16_t n) { test_core.skip_bits(n); }
inline uint16_t read_bits(int16_t n) { return test_core.read_bits(n); }
inline void stop_bit_reader() { test_core.stop_bit_reader(); }
inline int16_t read_aux_lengths(int16_t symbol_count, int16_t count_bits, int16_t gap_index,
                                uint32_t* position_table = nullptr)
{
    return test_core.read_aux_lengths(symbol_count, count_bits, gap_index, position_table);
}
inline int16_t read_litlen_lengths() { return test_core.read_litlen_lengths(); }
inline void read_block_header() { test_core.read_block_header(); }
inline uint16_t walk_tree(uint16_t entry, uint16_t peek, int16_t index_bits, uint16_t threshold)
{
    return test_core.walk_tree(entry, peek, index_bits, threshold);
}
inline uint16_t decode_litlen_symbol() { return test_core.decode_litlen_symbol(); }
inline uint16_t decode_position() { return test_core.decode_position(); }
inline void decode_method_1_to_3() { test_core.decode_method_1_to_3(); }
inline void decode_method_4() { test_core.decode_method_4(); }
inline void copy_stored_member() { test_core.copy_stored_member(); }
inline uint64_t decoded_size_target(uint32_t original_size) { return test_core.decoded_size_target(original_size); }
inline void build_decode_table(int16_t symbol_count, const uint8_t* lengths, int16_t index_bits, uint16_t* lookup)
{
    // Not a recursion: the fifth argument selects the program's own overload, which takes the tree
    // explicitly. Tests thus build into the reader's tree without naming it.
    build_decode_table(symbol_count, lengths, index_bits, lookup, test_core.tree);
}
