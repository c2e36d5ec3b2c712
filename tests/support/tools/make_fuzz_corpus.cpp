// Writes the fuzzers' seed corpora: small archives of every method and header
// feature, for the decoder target bare streams (method byte, 3-byte size, data), and
// for the existing-files target archives with a description of files already there.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "lz_huff_encoder.h"
#include "m4_encoder.h"

using vevkit::Bytes;

namespace {

// Entry kinds of the tree description (see fuzz/existing_files_input.h).
constexpr uint8_t TREE_FILE = 0, TREE_READ_ONLY_FILE = 1, TREE_DIRECTORY = 2;
// The parts of an entry's first byte occupy separate bits and are combined with |: the kind in
// bits 0 and 1, the name's source in bits 2 and 3, BESIDE_FOLDER in bit 4, the size rule from bit
// 5 up. A read-only file with a full name and SIZE_ONE_MORE is 1 | 0 | 96 = 0x61.
constexpr uint8_t FROM_FULL_NAME = 0 << 2, FROM_DIRECTORY_PART = 2 << 2, FROM_EXPLICIT_NAME = 3 << 2;
constexpr uint8_t BESIDE_FOLDER = 0x10;
constexpr uint8_t SIZE_CONTINUATION = 1 << 5, SIZE_ONE_LESS = 2 << 5, SIZE_ONE_MORE = 3 << 5;
// Belongs to the description's leading byte, not to an entry, so its value may coincide with an
// entry kind.
constexpr uint8_t ARCHIVE_INSIDE = 1;

// One seed file: the archive is built and the description appended to it under the given name.
struct TreeSeed {
    std::string name;
    vevkit::ArchiveLayout archive;
    Bytes description;
};

// Header 0 is the main header, 1 the first member, and so on.
void write_tree_seeds(const std::string& dir, const std::vector<std::pair<std::string, vevkit::ArchiveLayout>>& seeds)
{
    // This archive holds only the continuing member. The 11 bytes before its offset have to come
    // from a file the description puts in place, which the continued-* trees vary in size and
    // kind.
    vevkit::MemberLayout part = vevkit::packed_member("part", vevkit::to_bytes("second half"), 4);
    part.header.archive_flags = 0x08;
    part.header.continuation_offset = 11;
    const vevkit::ArchiveLayout continued = vevkit::simple_archive({part});
    // Relies on main adding the method seeds first and in order, so that index 1 is method1. A
    // seed inserted ahead of it would change what the header numbers in the in-the-way tree refer
    // to.
    const vevkit::ArchiveLayout& method1 = seeds[1].second;   // dir/text.txt, bin.dat, empty
    const vevkit::ArchiveLayout inside = vevkit::simple_archive({vevkit::stored_member("A.vev", "not me"),
                                                               vevkit::stored_member("../keep2", "nor me")});
    // Each description is a leading byte followed by entries. In in-the-way, header 2 puts a
    // directory where bin.dat goes, header 1 a file at the directory part of dir/text.txt, and
    // header 3 a read-only file at empty. The entry with an explicit name carries its length, 5,
    // and the letters of "other" instead of a header number.
    const std::vector<TreeSeed> trees = {
        {"continued-fits", continued, {0, TREE_FILE | FROM_FULL_NAME | SIZE_CONTINUATION, 1, 0}},
        {"continued-short", continued, {0, TREE_FILE | FROM_FULL_NAME | SIZE_ONE_LESS, 1, 0}},
        {"continued-long", continued, {0, TREE_READ_ONLY_FILE | FROM_FULL_NAME | SIZE_ONE_MORE, 1, 0}},
        {"continued-directory", continued, {0, TREE_DIRECTORY | FROM_FULL_NAME, 1, 0}},
        {"in-the-way", method1,
         {0, TREE_DIRECTORY | FROM_FULL_NAME, 2, 0, TREE_FILE | FROM_DIRECTORY_PART, 1, 3,
          TREE_READ_ONLY_FILE | FROM_FULL_NAME, 3, 2, TREE_FILE | FROM_EXPLICIT_NAME, 5, 1, 'o', 't', 'h', 'e', 'r'}},
        {"archive-inside", inside,
         {ARCHIVE_INSIDE, TREE_FILE | FROM_EXPLICIT_NAME | BESIDE_FOLDER, 5, 1, 'k', 'e', 'e', 'p', '2'}},
    };
    for (const TreeSeed& seed : trees) {
        Bytes input = vevkit::build_archive(seed.archive);
        // The marker divides the input: the archive's bytes come before it and the tree
        // description after it.
        const Bytes marker = vevkit::to_bytes("@tree@");
        input.insert(input.end(), marker.begin(), marker.end());
        input.insert(input.end(), seed.description.begin(), seed.description.end());
        vevkit::write_file(dir + "/" + seed.name, input);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_fuzz_corpus ARCHIVE_DIRECTORY STREAM_DIRECTORY TREE_DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string stream_dir = argv[2];
    const std::string tree_dir = argv[3];
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "line " + std::to_string(i) + " of some text that repeats itself\n";
    Bytes binary;
    // The largest square, 2999 * 2999 = 8994001, stays within int; only the low byte of the
    // shifted value is kept.
    for (int i = 0; i < 3000; i++)
        binary.push_back(static_cast<uint8_t>((i * i) >> 3));

    // A vector rather than a map, because write_tree_seeds picks a seed by its position.
    std::vector<std::pair<std::string, vevkit::ArchiveLayout>> seeds;
    for (int method = 0; method <= 4; method++) {
        vevkit::MemberLayout t = vevkit::packed_member("dir/text.txt", vevkit::to_bytes(text), method);
        t.header.file_type = 1;
        vevkit::MemberLayout b = vevkit::packed_member("bin.dat", binary, method);
        // Empty content goes through every method too, so the corpus has members with nothing to
        // unpack.
        vevkit::MemberLayout e = vevkit::packed_member("empty", {}, method);
        seeds.push_back({"method" + std::to_string(method), vevkit::simple_archive({t, b, e})});
    }
    {
        vevkit::MemberLayout m = vevkit::packed_member("a/b/c/deep.txt", vevkit::to_bytes(text), 1);
        // Two extended headers of different length: five bytes of value 1, then one byte of value
        // 2.
        m.header.extended_headers = {Bytes(5, 1), Bytes(1, 2)};
        m.header.comment = "a comment";
        m.header.origin_system = 0;
        vevkit::ArchiveLayout a = vevkit::simple_archive({m});
        // The bytes 60 EA in the junk look like the start of a header, so a search for the main
        // header meets a false candidate first.
        a.leading = vevkit::to_bytes("leading junk \x60\xEA\x05\x00 more junk");
        seeds.push_back({"features", a});
    }
    {
        vevkit::MemberLayout first = vevkit::stored_member("part", "first half ");
        vevkit::MemberLayout second = vevkit::packed_member("part", vevkit::to_bytes("second half"), 4);
        second.header.archive_flags = 0x08;
        // 11 is the length of "first half ", trailing space included, so the second part starts
        // exactly where the first ends. Changing that text means changing this number, and the one
        // in write_tree_seeds.
        second.header.continuation_offset = 11;
        vevkit::MemberLayout ro = vevkit::stored_member("readonly", "r");
        ro.header.member_mode = 0x21;
        seeds.push_back({"continued", vevkit::simple_archive({first, second, ro})});
    }
    {
        std::vector<vevkit::MemberLayout> refused;
        // Each member departs from a plain stored one in a single field: version, flags, method or
        // file type. One cause for refusal therefore cannot hide another.
        for (int i = 0; i < 4; i++) {
            vevkit::MemberLayout m = vevkit::stored_member("refused" + std::to_string(i), "x");
            if (i == 0) m.header.min_extract_version = 4;
            if (i == 1) m.header.archive_flags = 0x01;
            if (i == 2) m.header.method = 9;
            if (i == 3) m.header.file_type = 3;
            refused.push_back(m);
        }
        seeds.push_back({"refused", vevkit::simple_archive(refused)});
    }
    {
        // 70000 identical bytes are more than a 16-bit count can hold.
        Bytes run(70000, 'a');
        seeds.push_back({"long-run", vevkit::simple_archive({vevkit::packed_member("run", run, 2),
                                                             vevkit::packed_member("run4", run, 4)})});
    }
    {
        // Archives inside archives, for --recursive: one stored, one packed behind other bytes.
        const Bytes deepest = vevkit::build_archive(vevkit::simple_archive({vevkit::stored_member("z", "deepest")}));
        // The seven bytes of "not yet" move the inner archive's header to offset 7, so it is not
        // found at the very start. The longest chain runs from nested.vev through in.vev and
        // deep.vev to the member z.
        const Bytes middle = vevkit::concat({vevkit::to_bytes("not yet"), vevkit::build_archive(vevkit::simple_archive(
                                                                             {vevkit::packed_member("deep.vev", deepest, 1),
                                                                              vevkit::stored_member("m", "middle")}))});
        seeds.push_back({"nested", vevkit::simple_archive({vevkit::stored_member("in.vev", middle),
                                                           vevkit::packed_member("again.vev", middle, 4)})});
    }
    for (const auto& [name, layout] : seeds)
        vevkit::write_file(dir + "/" + name + ".vev", vevkit::build_archive(layout));
    // Called once seeds is complete, since the tree seeds reuse one of its layouts.
    write_tree_seeds(tree_dir, seeds);

    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"text", vevkit::to_bytes(text)}, {"binary", binary}, {"run", Bytes(30000, 'r')}, {"byte", {7}}};
    // Ending a block after far fewer symbols gives streams with many block headers, which the
    // default settings would seldom produce for such short inputs.
    EncoderOptions small_blocks;
    small_blocks.block_symbols = 300;
    for (const auto& [name, input] : inputs) {
        const uint32_t size = static_cast<uint32_t>(input.size());
        // The size is stored low byte first: 30000 is 0x7530 and becomes 30 75 00. Three bytes
        // limit an input to less than 16 MiB. The leading 0 is a placeholder for the method byte
        // set below.
        const Bytes prefix = {0, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size >> 16)};
        const Bytes streams[] = {encode_method_1_to_3(input), encode_method_1_to_3(input, small_blocks),
                                 encode_method_4(input)};
        for (int k = 0; k < 3; k++) {
            Bytes seed = streams[k];
            seed.insert(seed.begin(), prefix.begin(), prefix.end());
            // The method byte selects a decoder and is not the archive's method number: 0 for both
            // streams of encode_method_1_to_3, 1 for that of encode_method_4. The files for "text"
            // are thus text0, text1 and text2, and only text2 starts with 1.
            seed[0] = k == 2 ? 1 : 0;
            vevkit::write_file(stream_dir + "/" + name + std::to_string(k), seed);
        }
    }
    return 0;
}
