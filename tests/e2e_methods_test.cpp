// Archives mixing all five methods: list, test and extract member after member, and
// damage inside compressed data.
#include <gtest/gtest.h>

#include <random>

#include "archive/vev_format.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

// Text, noise, or runs of up to 300 bytes of 0, 1 and 2.
Bytes sample(int kind, size_t size, uint32_t seed)
{
    if (kind == 0)
        return vevkit::text_like(size, seed);
    if (kind == 1)
        return vevkit::random_bytes(size, seed);
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 3));
    out.resize(size);
    return out;
}

TEST(Methods, MixedArchiveListsTestsAndExtracts)
{
    // Runs of method-4 members, and every method after every other one.
    const int methods[] = {4, 4, 4, 0, 1, 4, 2, 3, 0, 4, 1, 1, 3, 2, 0, 0, 4};
    const size_t sizes[] = {0, 1, 26623, 26624, 26625, 53249, 100000, 7, 3000, 40000, 5, 26624 * 3, 12, 1, 0, 9, 70001};
    std::vector<vevkit::MemberLayout> members;
    std::vector<Bytes> contents;
    for (size_t i = 0; i < std::size(methods); i++) {
        contents.push_back(sample(static_cast<int>(i % 3), sizes[i], static_cast<uint32_t>(i)));
        members.push_back(vevkit::packed_member("m/" + std::to_string(i), contents.back(), methods[i]));
    }
    TempDir dir;
    put_archive(dir, "MIX.vev", vevkit::simple_archive(members));

    RunResult l = vevkit::run_deded(dir.path(), {"l", "mix"});
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(l.out.find(" 17 files"), std::string::npos);

    RunResult t = vevkit::run_deded(dir.path(), {"t", "mix"});
    RunResult x = vevkit::run_deded(dir.path(), {"x", "mix"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(x.status, 0);
    for (size_t i = 0; i < std::size(methods); i++)
        EXPECT_EQ(vevkit::read_file(dir.file("m/" + std::to_string(i))), contents[i]) << i;
    size_t verdicts = 0;
    for (size_t at = t.out.find("CRC OK\n"); at != std::string::npos; at = t.out.find("CRC OK\n", at + 1))
        verdicts++;
    EXPECT_EQ(verdicts, std::size(methods));
    EXPECT_EQ(t.out.find("CRC error"), std::string::npos);
    EXPECT_TRUE(ends_with(t.out, "CRC OK\n   17 file(s)\n"));
    EXPECT_TRUE(ends_with(x.out, "CRC OK\n   17 file(s)\n"));
}

TEST(Methods, CompressedMembersExactOutput)
{
    std::vector<vevkit::MemberLayout> members;
    for (int method = 1; method <= 4; method++) {
        members.push_back(vevkit::packed_member("m" + std::to_string(method), sample(0, 30000, 9), method));
        if (method == 2) {
            members.back().header.file_type = 1;
            members.back().header.origin_system = 0;   // text from another system
        }
    }
    members.push_back(vevkit::packed_member("bad", sample(1, 100, 3), 3));
    members.back().header.member_crc ^= 0x10;
    TempDir dir;
    put_archive(dir, "C.vev", vevkit::simple_archive(members));
    RunResult t = vevkit::run_deded(dir.path(), {"t", "c"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out, vevkit::run_prologue("C.vev") + tested("m1", 0, 2) + tested("m2", 2, 2) + tested("m3", 0, 2) +
                         tested("m4", 2, 2) + tested("bad", 0, 1, false) + files_line(5) + errors_line(1));
    RunResult x = vevkit::run_deded(dir.path(), {"x", "c"});
    EXPECT_EQ(x.out, vevkit::run_prologue("C.vev") + extracted("m1", 0, 2) + extracted("M2", 2, 2) +
                         extracted("m3", 0, 2) + extracted("m4", 2, 2) + extracted("bad", 0, 1, false) +
                         files_line(5) + errors_line(1));
    EXPECT_EQ(vevkit::read_file(dir.file("M2")), text_file(sample(0, 30000, 9)));
}

TEST(Methods, DamageInsideCompressedData)
{
    const Bytes content = sample(0, 20000, 4);
    for (int method = 1; method <= 4; method++) {
        SCOPED_TRACE(method);
        vevkit::MemberLayout m = vevkit::packed_member("z", content, method);
        TempDir dir;

        // Cut inside the data: missing bytes read as 0xFF, then the next header is missing.
        Bytes whole = vevkit::build_archive(vevkit::simple_archive({m}));
        Bytes cut(whole.begin(), whole.end() - 4 - static_cast<long>(m.data.size() / 2));
        vevkit::write_file(dir.file("CUT.vev"), cut);
        RunResult c = vevkit::run_deded(dir.path(), {"t", "cut"});
        EXPECT_EQ(c.status, 1);
        EXPECT_TRUE(ends_with(c.out, "\nCan't read file or unexpected end of file\n") ||
                    ends_with(c.out, "\nBad Huffman code\n"))
            << c.out;

        // A flipped bit in the middle: a CRC error or a refused code, never a crash.
        vevkit::MemberLayout flipped = m;
        flipped.data[flipped.data.size() / 2] ^= 0x08;
        vevkit::write_file(dir.file("F.vev"), vevkit::build_archive(vevkit::simple_archive({flipped})));
        RunResult f = vevkit::run_deded(dir.path(), {"t", "f"});
        EXPECT_EQ(f.status, 1);
        // Method 4 may then draw a different number of bytes and miss the next header.
        EXPECT_TRUE(ends_with(f.out, "CRC error!\n    1 file(s)\n\nFound     1 error(s)!\n") ||
                    ends_with(f.out, "\nBad Huffman code\n") || ends_with(f.out, "CRC error!\n\nBad header\n"))
            << f.out;
    }
}

TEST(Methods, CompressedSizeLargerThanWhatIsDrawn)
{
    // The next header is read where the decoder stopped drawing, so extra bytes
    // after a compressed member leave it in front of a non-header.
    vevkit::MemberLayout m = vevkit::packed_member("p", sample(0, 5000, 5), 1);
    m.data.insert(m.data.end(), {0x11, 0x22, 0x33});
    m.header.compressed_size += 3;
    TempDir dir;
    put_archive(dir, "P.vev", vevkit::simple_archive({m, vevkit::stored_member("next", "n")}));
    RunResult t = vevkit::run_deded(dir.path(), {"t", "p"});
    EXPECT_EQ(t.out, vevkit::run_prologue("P.vev") + tested("p", 0, 1) + "\nBad header\n");
    RunResult l = vevkit::run_deded(dir.path(), {"l", "p"});
    EXPECT_EQ(l.status, 0);   // the listing skips by the stored size
}

}  // namespace
