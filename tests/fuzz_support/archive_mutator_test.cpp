// The fuzzers' archive model and mutator: seed archives survive a parse and write
// unchanged, and every structured mutation leaves an archive whose headers the
// program's locator and CRC checks accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "archive/vev_format.h"
#include "archive_model.h"
#include "archive_mutator.h"
#include "console_capture.h"
#include "existing_files_input.h"
#include "member_decoding.h"

namespace {

using fuzzing::ArchiveModel;
using fuzzing::Bytes;

// Reads the corpus folder afresh on each call. The directory iterator promises no order, so the
// index of a given seed may differ between machines.
std::vector<Bytes> seed_archives()
{
    std::vector<Bytes> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(DEDED_SOURCE_DIR) + "/fuzz/corpus")) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Stands in for libFuzzer's byte mutator: flips one byte, or grows by one.
size_t flip_one_byte(uint8_t* data, size_t size, size_t max_size)
{
    // Odd sizes flip the middle byte and even ones grow while there is room: 4 bytes become 5, and
    // then data[2] is flipped. The XOR value is not zero, so a flip does change the byte.
    if (size == 0 || (size < max_size && size % 2 == 0)) {
        data[size] = 0x41;
        return size + 1;
    }
    data[size / 2] ^= 0x5A;
    return size;
}

// The decoders print their spinner (and the helper sends stdout to /dev/null for
// good); the test output must survive that.
bool decoded_crc_keeping_stdout(const fuzzing::ArchiveHeader& member, uint32_t& crc)
{
    // Has to live until the decoding is done, so it is a named local and not a temporary.
    vevkit::ConsoleCapture console;
    return fuzzing::decoded_member_crc(member, crc);
}

// Offset of every member header as written, after the main header.
std::vector<size_t> member_offsets(const ArchiveModel& archive)
{
    // Works from the model, not from the written bytes, so after a mutation it gives the places
    // where write_archive should have put the headers. The walk starts behind the leading bytes
    // and the main header, and passes each member's header and packed data.
    std::vector<size_t> offsets;
    size_t at = archive.leading.size() + fuzzing::header_bytes(archive.main).size();
    for (const auto& member : archive.members) {
        offsets.push_back(at);
        at += fuzzing::header_bytes(member).size() + member.data.size();
    }
    return offsets;
}

TEST(FuzzArchiveModel, SeedArchivesWriteBackUnchanged)
{
    for (const Bytes& seed : seed_archives()) {
        ArchiveModel archive;
        ASSERT_TRUE(fuzzing::parse_archive(seed.data(), seed.size(), archive));
        EXPECT_FALSE(archive.members.empty());
        EXPECT_TRUE(archive.end_marker);
        // Byte for byte: whatever the model failed to keep while parsing would show up here.
        EXPECT_EQ(fuzzing::write_archive(archive), seed);
    }
}

TEST(FuzzArchiveModel, LeadingDataAndNamesAreFound)
{
    for (const Bytes& seed : seed_archives()) {
        ArchiveModel archive;
        ASSERT_TRUE(fuzzing::parse_archive(seed.data(), seed.size(), archive));
        // Any seed with leading bytes goes through the checks below, so a new one added to the
        // corpus must start with the same member or these checks need a condition of their own.
        if (archive.leading.empty())
            continue;
        // The features seed: junk with a false signature, then a member with a comment.
        EXPECT_EQ(fuzzing::find_valid_header(seed.data(), seed.size(), 0), static_cast<int64_t>(archive.leading.size()));
        const fuzzing::BodyTexts texts = fuzzing::body_texts(archive.members[0].body);
        EXPECT_EQ(std::string(texts.name.begin(), texts.name.end()), "a/b/c/deep.txt");
        EXPECT_EQ(std::string(texts.comment.begin(), texts.comment.end()), "a comment");
        EXPECT_EQ(archive.members[0].extended.size(), 2u);
    }
}

TEST(FuzzArchiveMutator, EveryHeaderKeepsAValidCrc)
{
    const fuzzing::MutatorHooks hooks{flip_one_byte, decoded_crc_keeping_stdout};
    for (const Bytes& seed : seed_archives()) {
        // The seed is parsed again in each round, so mutations do not pile up and a failure can be
        // repeated from its seed and round number.
        for (unsigned round = 0; round < 300; round++) {
            ArchiveModel archive;
            ASSERT_TRUE(fuzzing::parse_archive(seed.data(), seed.size(), archive));
            fuzzing::mutate_model(archive, round, hooks);
            for (const auto& header : archive.members)
                EXPECT_LE(header.body.size(), MAX_HEADER_SIZE);
            const Bytes out = fuzzing::write_archive(archive);
            // The search from offset 0 must stop at the main header. This also fails if a mutation
            // leaves an acceptable header inside the leading bytes.
            EXPECT_EQ(fuzzing::find_valid_header(out.data(), out.size(), 0),
                      static_cast<int64_t>(archive.leading.size()))
                << "round " << round;
            // Starting right at a member's header, the search must return that same offset; a
            // header with a wrong CRC would be passed over for a later one or for none.
            for (size_t offset : member_offsets(archive))
                EXPECT_EQ(fuzzing::find_valid_header(out.data(), out.size(), offset, true),
                          static_cast<int64_t>(offset))
                    << "round " << round;
        }
    }
}

TEST(FuzzArchiveMutator, DecodedCrcIsTheStoredOneForEveryMethod)
{
    int compressed = 0;
    for (const Bytes& seed : seed_archives()) {
        ArchiveModel archive;
        ASSERT_TRUE(fuzzing::parse_archive(seed.data(), seed.size(), archive));
        for (const auto& member : archive.members) {
            const uint32_t method = fuzzing::get_field(member.body, fuzzing::FIELD_METHOD);
            // Methods 1 to 4 are the compressed ones. A member without data gives the decoders
            // nothing to work on.
            if (method < 1 || method > 4 || member.data.empty())
                continue;
            uint32_t crc = 0;
            // This is the same hook the mutation test hands to the mutator, so the CRC it reports
            // is checked here against the one stored in undamaged members.
            ASSERT_TRUE(decoded_crc_keeping_stdout(member, crc));
            EXPECT_EQ(crc, fuzzing::get_field(member.body, fuzzing::FIELD_MEMBER_CRC));
            compressed++;
        }
    }
    // Keeps the test from passing on a corpus where nearly everything was skipped: at least nine
    // members must have been decoded.
    EXPECT_GT(compressed, 8);
}

TEST(FuzzArchiveMutator, FieldsAreSetInPlaceAndGrowShortBodies)
{
    // Three bytes end long before the packed size, which takes bytes 12 to 15. Reading it gives 0,
    // and setting it grows the body to 12 + 4 = 16 bytes, lowest byte first, while the version in
    // byte 1 stays 6.
    Bytes body = {30, 6, 1};
    EXPECT_EQ(fuzzing::get_field(body, fuzzing::FIELD_PACKED_SIZE), 0u);
    fuzzing::set_field(body, fuzzing::FIELD_PACKED_SIZE, 0x11223344);
    ASSERT_EQ(body.size(), 16u);
    EXPECT_EQ(body[12], 0x44);
    EXPECT_EQ(body[15], 0x11);
    EXPECT_EQ(fuzzing::get_field(body, fuzzing::FIELD_PACKED_SIZE), 0x11223344u);
    EXPECT_EQ(fuzzing::get_field(body, fuzzing::FIELD_ARCHIVER_VERSION), 6u);
}

TEST(FuzzArchiveMutator, CrossingKeepsBothArchivesReadable)
{
    const std::vector<Bytes> seeds = seed_archives();
    Bytes out(1 << 20);
    for (unsigned seed = 0; seed < 50; seed++) {
        const Bytes& a = seeds[seed % seeds.size()];
        // The second index moves on once in three rounds, so the pairs vary: rounds 0, 1 and 2
        // share the same b. Round 0 crosses a seed with itself.
        const Bytes& b = seeds[(seed / 3) % seeds.size()];
        const size_t size = fuzzing::cross_archives(a.data(), a.size(), b.data(), b.size(), out.data(), out.size(), seed);
        ArchiveModel crossed;
        EXPECT_TRUE(fuzzing::parse_archive(out.data(), size, crossed)) << seed;
    }
}

TEST(FuzzExistingFilesInput, TreeStartsAtTheLastMarker)
{
    const std::string plain = "archive bytes";
    // The markers start at 8 and 19. The archive part ends where the last one starts, so the
    // earlier marker counts as archive bytes; without a marker the whole input is the archive.
    const std::string with_tree = "archive @tree@ more@tree@\x01\x02";
    EXPECT_EQ(fuzzing::archive_part_size(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), plain.size());
    EXPECT_EQ(fuzzing::archive_part_size(reinterpret_cast<const uint8_t*>(with_tree.data()), with_tree.size()), 19u);
}

}  // namespace
