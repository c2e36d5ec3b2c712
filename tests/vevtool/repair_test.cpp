// vevtool repair: transfer damage and flipped bits undone to the exact sound
// bytes, nothing trusted that no CRC confirms, and the command's files: the
// archive never changes, OUT is written only when asked and only whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "archive_damage.h"
#include "transfer_damage.h"
#include "vevtool/repair_engine.h"
#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevkit::ArchiveLayout;

// Bundles the call for the tests. The limits default to a plain RepairLimits, so a test passes its
// own only to narrow the search. Tests judge by the fields of the result alone.
RepairResult repaired(const Bytes& damaged, RepairLimits limits = {})
{
    RepairResult result;
    repair_archive(damaged.data(), damaged.size(), limits, result);
    return result;
}

// Two text members (one with CR LF lines, one with bare LFs), a stored binary
// one and a compressed one: line ends of every kind.
ArchiveLayout mixed_archive()
{
    // The order matters to later tests, which pick members by index: members[1] is the packed
    // unix.txt, members[2] the 700 stored bytes. They also count members_ok against a total of
    // four.
    return vevkit::simple_archive({
        vevkit::stored_member("dos.txt", std::string("one\r\ntwo\r\nthree\r\n")),
        vevkit::packed_member("unix.txt", vevkit::text_like(3000, 7), 1),
        vevkit::stored_member("bin", vevkit::random_bytes(700, 3)),
        vevkit::packed_member("m4.bin", vevkit::random_bytes(1500, 9), 4),
    });
}

using Transfer = Bytes (*)(const Bytes&);

// The damage runs over the whole archive, headers and compressed data included, so any LF or CR LF
// pair that chance put there has to come back as well.
TEST(Repair, UndoesEachKindOfTextModeTransfer)
{
    const Bytes sound = vevkit::build_archive(mixed_archive());
    const struct {
        const char* name;
        Transfer damage;
        // The kind that each change record of this case must carry; a single record of another
        // kind fails the case.
        const char* change;
    } cases[] = {
        {"every LF", vevkit::every_lf_to_crlf, CHANGE_CRLF_REMOVED},
        {"bare LF", vevkit::bare_lf_to_crlf, CHANGE_CRLF_REMOVED},
        {"CR LF to LF", vevkit::crlf_to_lf, CHANGE_CR_RESTORED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes damaged = c.damage(sound);
        // Makes sure the transfer really altered something, so that the comparison below is not
        // between two untouched copies.
        ASSERT_NE(damaged, sound);
        const RepairResult result = repaired(damaged);
        EXPECT_TRUE(result.passes);
        EXPECT_EQ(result.repaired, sound);
        // The loop below would pass without checking anything on an empty list, so the list must
        // hold something first.
        ASSERT_FALSE(result.changes.empty());
        for (const RepairChange& change : result.changes)
            EXPECT_STREQ(change.kind, c.change);
    }
}

// Over random archives: a copy that passes is the sound archive itself, and
// nearly all of them do.
TEST(Repair, RandomTransfersComeBackExactOrAreReported)
{
    // The seed is fixed, so every run builds the same archives and the archive number in a failure
    // message can be found again.
    std::mt19937 rng(31);
    int exact = 0;
    int total = 0;
    for (int i = 0; i < 40; i++) {
        const Bytes sound = vevkit::build_archive(vevkit::random_archive(rng, 6));
        for (Transfer damage : {vevkit::every_lf_to_crlf, vevkit::bare_lf_to_crlf, vevkit::crlf_to_lf}) {
            const Bytes damaged = damage(sound);
            // An archive without the line ends in question comes out of the damage as it went in.
            // It is left out of the total, since passing it would raise the share without any
            // repair.
            if (damaged == sound)
                continue;
            const RepairResult result = repaired(damaged);
            total++;
            if (result.passes) {
                // A copy that passes with other bytes than the sound ones is an error however
                // rare. One that does not pass is tolerated within the share below, as long as the
                // result names what is left.
                EXPECT_EQ(result.repaired, sound) << "archive " << i;
                exact++;
            } else {
                EXPECT_FALSE(result.left.empty()) << "archive " << i;
            }
        }
    }
    // Nine in ten, in whole numbers: with a total of 120, 108 exact copies are enough (1080
    // against 1080) and 107 are not.
    EXPECT_GE(exact * 10, total * 9) << exact << " of " << total;
}

// Tries every position by itself. The 300 data bytes of b.bin alone give 2400 trials, one for each
// bit, and the two headers add theirs.
TEST(Repair, EverySingleBitOfAHeaderAndOfAStoredMember)
{
    const ArchiveLayout layout = vevkit::simple_archive({vevkit::stored_member("a.txt", std::string("hello\n")),
                                                         vevkit::stored_member("b.bin", vevkit::random_bytes(300, 5))});
    const Bytes sound = vevkit::build_archive(layout);
    // The places come from the layout the archive was built from, so the test does not depend on
    // vevtool to find the headers.
    const vevkit::ArchiveExtents extents = vevkit::archive_extents(layout);
    const vevkit::PieceExtent& second = extents.members[1];
    // The second member's header, then its data; the main header's too.
    // The extended headers' final zero word is under no CRC.
    std::vector<std::pair<size_t, size_t>> stretches = {{extents.main.header_begin, extents.main.data_begin - 2},
                                                        {second.header_begin, second.data_begin - 2},
                                                        {second.data_begin, second.data_end}};
    // Each stretch is half open: its second offset is the first byte not tried. Ending at
    // data_begin - 2 therefore leaves out just the two bytes of the final zero word.
    for (const auto& stretch : stretches)
        for (size_t offset = stretch.first; offset < stretch.second; offset++)
            for (int bit = 0; bit < 8; bit++) {
                // Each trial starts again from the sound bytes, so there is never more than one
                // wrong bit.
                const Bytes damaged = vevkit::flip_bit(sound, offset, bit);
                const RepairResult result = repaired(damaged);
                // An ASSERT, so the test ends at the first bit that is not put back instead of
                // printing a failure for each of thousands.
                ASSERT_EQ(result.repaired, sound) << "offset " << offset << " bit " << bit;
                // Each bit put back is named where it was.
                bool named = false;
                // Offset and bit must agree within one record; a record with the right offset and
                // another bit does not count.
                for (const RepairChange& change : result.changes)
                    named = named || (change.offset == static_cast<int64_t>(offset) && change.bit == bit);
                EXPECT_TRUE(named) << "offset " << offset << " bit " << bit;
            }
}

// Even rounds hit the header and odd ones the data, 30 of each. The two bits are drawn separately,
// so they may share a byte or lie far apart.
TEST(Repair, TwoBitsInAHeaderAndInASmallStoredMember)
{
    const ArchiveLayout layout = vevkit::simple_archive({vevkit::stored_member("b.bin", vevkit::random_bytes(200, 8))});
    const Bytes sound = vevkit::build_archive(layout);
    const vevkit::PieceExtent member = vevkit::archive_extents(layout).members[0];
    std::mt19937 rng(2);
    for (int i = 0; i < 60; i++) {
        // Within the body and CRC of the header, or within the data.
        const bool header = i % 2 == 0;
        // The first four bytes of the header are kept out, and the final two as well. With a
        // header at 100 and data at 150, begin is 104 and length is 150 - 2 - 104 = 44, so the
        // flips fall on offsets 104 to 147.
        const size_t begin = header ? member.header_begin + 4 : member.data_begin;
        const size_t length = header ? member.data_begin - 2 - begin : member.data_end - begin;
        const size_t a = begin + rng() % length;
        size_t b = begin + rng() % length;
        const int bit_a = static_cast<int>(rng() % 8);
        int bit_b = static_cast<int>(rng() % 8);
        // Flipping the same bit twice would give the sound archive back and leave nothing to
        // repair. The second flip moves to the next bit, and from bit 7 round to bit 0.
        if (a == b && bit_a == bit_b)
            bit_b = (bit_b + 1) % 8;
        const Bytes damaged = vevkit::flip_bit(vevkit::flip_bit(sound, a, bit_a), b, bit_b);
        const RepairResult result = repaired(damaged);
        EXPECT_EQ(result.repaired, sound) << (header ? "header " : "data ") << a << "." << bit_a << " " << b << "."
                                          << bit_b;
    }
}

TEST(Repair, OneBitOfASmallCompressedMember)
{
    const ArchiveLayout layout = vevkit::simple_archive({vevkit::packed_member("t", vevkit::text_like(2000, 4), 2)});
    const Bytes sound = vevkit::build_archive(layout);
    const vevkit::PieceExtent member = vevkit::archive_extents(layout).members[0];
    // Counts the flips that did show, since the loop may skip some of them.
    int checked = 0;
    // Takes the first two bytes of the compressed data, one in the middle and the last.
    for (size_t offset : {member.data_begin, member.data_begin + 1, (member.data_begin + member.data_end) / 2,
                          member.data_end - 1}) {
        // A bit that the decoder never looks at changes nothing that a CRC could see.
        const Bytes damaged = vevkit::flip_bit(sound, offset, 6);
        // The call asks for somewhere to put its two counts; only its return value matters here.
        int64_t members;
        int64_t good;
        if (archive_passes(damaged.data(), damaged.size(), &members, &good))
            continue;
        checked++;
        // Another bit may decode to the same bytes: the CRC cannot tell them apart.
        const RepairResult result = repaired(damaged);
        EXPECT_TRUE(result.passes) << offset;
        ASSERT_EQ(result.changes.size(), 1u);
        EXPECT_STREQ(result.changes[0].kind, CHANGE_BIT_FLIPPED);
        EXPECT_STREQ(result.changes[0].confirmed_by, CONFIRMED_MEMBER_CRC);
    }
    // At least two of the four flips must have been visible, or the loop has proved too little.
    EXPECT_GE(checked, 2);
    // Above the size limit, nothing is tried and the data is reported.
    RepairLimits small;
    small.compressed_flip_limit = 16;
    const RepairResult result = repaired(vevkit::flip_bit(sound, member.data_begin + 5, 1), small);
    EXPECT_FALSE(result.passes);
    ASSERT_EQ(result.left.size(), 1u);
    // The report gives the start of the member's data and not the flipped byte five further on: a
    // CRC that fails says that the data is wrong, not where.
    EXPECT_EQ(result.left[0].offset, static_cast<int64_t>(member.data_begin));
}

TEST(Repair, WhatNoCrcConfirmsIsLeftAsItWas)
{
    const ArchiveLayout layout = vevkit::simple_archive({vevkit::stored_member("a", vevkit::random_bytes(3000, 1)),
                                                         vevkit::stored_member("b", std::string("bee"))});
    const Bytes sound = vevkit::build_archive(layout);
    const vevkit::PieceExtent first = vevkit::archive_extents(layout).members[0];
    Bytes damaged = sound;
    // Forty zeros over random bytes change far more than the one or two bits that the other tests
    // see put back, so no small set of flips leads to the sound data.
    for (size_t i = 0; i < 40; i++)
        damaged[first.data_begin + 100 + i] = 0;
    const RepairResult result = repaired(damaged);
    EXPECT_TRUE(result.readable);
    EXPECT_FALSE(result.passes);
    // Compared with the damaged bytes, not the sound ones: the copy is complete, and the failed
    // attempts have left no trace in it.
    EXPECT_EQ(result.repaired, damaged);
    // Member "b" still counts as good, so a hopeless neighbour does not spoil it.
    EXPECT_EQ(result.members_ok, 1);
    ASSERT_EQ(result.left.size(), 1u);
    EXPECT_EQ(result.left[0].offset, static_cast<int64_t>(first.data_begin));
    EXPECT_TRUE(result.changes.empty());

    const Bytes noise = vevkit::random_bytes(5000, 77);
    // Even for input with no archive in it, the result holds the input unchanged and not an empty
    // buffer.
    const RepairResult nothing = repaired(noise);
    EXPECT_FALSE(nothing.readable);
    EXPECT_EQ(nothing.repaired, noise);
}

// A member damaged beside the transfer: the others come back, and its data
// stays as it was sent, since no choice of its line ends matches its CRC.
TEST(Repair, ATransferredMemberThatNoChoiceConfirmsStaysAsSent)
{
    const ArchiveLayout layout = mixed_archive();
    const vevkit::PieceExtent member = vevkit::archive_extents(layout).members[1];
    // The order is that of the story: the member is broken first, then the broken archive is sent.
    // All offsets below count in this copy, before the transfer moved anything.
    Bytes broken = vevkit::build_archive(layout);
    for (size_t i = 0; i < 30; i++)
        broken[member.data_begin + 40 + i] = 0;
    const Bytes sent = vevkit::every_lf_to_crlf(broken);
    const Bytes data(broken.begin() + member.data_begin, broken.begin() + member.data_end);
    // Converts the member's data by itself. This counts on the transfer treating each LF alone, so
    // that the slice gets the same bytes as it did within the whole archive.
    const Bytes sent_data = vevkit::every_lf_to_crlf(data);
    // The wanted result is put together from three parts: everything before the data without the
    // added CRs, the data with them, and everything after it without them again.
    Bytes expected(broken.begin(), broken.begin() + member.data_begin);
    expected.insert(expected.end(), sent_data.begin(), sent_data.end());
    expected.insert(expected.end(), broken.begin() + member.data_end, broken.end());

    const RepairResult result = repaired(sent);
    EXPECT_FALSE(result.passes);
    EXPECT_EQ(result.members_ok, 3);
    EXPECT_EQ(result.repaired, expected);
    ASSERT_EQ(result.left.size(), 1u);
    // The length counts the data as sent, added CRs included, because that is the stretch as it
    // stands in the repaired copy.
    EXPECT_EQ(result.left[0].length, static_cast<int64_t>(sent_data.size()));
}

TEST(Repair, AnExhaustedBudgetIsSaid)
{
    // Half the lines of a stored text were CR LF before the transfer: the
    // choices of which CRs were added outgrow a budget of 3.
    std::string text;
    // Odd lines end in CR LF and even ones in a bare LF, 20 of each. After the transfer all 40
    // look alike, and there are about 138 billion ways to choose which 20 CRs to remove.
    for (int i = 0; i < 40; i++)
        text += i % 2 ? "line\r\n" : "line\n";
    const Bytes sound = vevkit::build_archive(vevkit::simple_archive({vevkit::stored_member("t.txt", text)}));
    RepairLimits limits;
    limits.candidates = 3;
    const RepairResult result = repaired(vevkit::bare_lf_to_crlf(sound), limits);
    EXPECT_FALSE(result.passes);
    // The next line reads notes[0], so an empty list has to end the test here.
    ASSERT_FALSE(result.notes.empty());
    EXPECT_NE(result.notes[0].find("ran out of its budget"), std::string::npos) << result.notes[0];
}

// The members are initialised in the order they are declared: damaged is made from sound, and
// archive needs dir, so they can't be reordered freely. GoogleTest builds a new fixture for each
// test, so each starts with sent.vev as the only file it wrote.
class RepairCommand : public ::testing::Test {
protected:
    TempDir dir;
    Bytes sound = vevkit::build_archive(mixed_archive());
    Bytes damaged = vevkit::every_lf_to_crlf(sound);
    std::string archive = dir.file("sent.vev");
    void SetUp() override { vevkit::write_file(archive, damaged); }
    // Lists every name directly in the folder, so a temporary file left behind shows up too. The
    // order of directory_iterator is unspecified, hence the sort before names are compared.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(RepairCommand, WritesTheCopyAndRecordsEachChange)
{
    const RunResult run = run_vevtool(dir.path(), {"repair", "--json", "sent.vev", "-o", "fixed.vev"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(vevkit::read_file(dir.file("fixed.vev")), sound);
    EXPECT_EQ(vevkit::read_file(archive), damaged);
    EXPECT_EQ(entries(), (std::vector<std::string>{"fixed.vev", "sent.vev"}));
    const auto records = records_of(run.out);
    ASSERT_FALSE(records.empty());
    // The first record names the damage that was found, CRs added; the change records below name
    // the cure, CR LF pairs reduced.
    EXPECT_EQ(vevjson::str(records.front(), "transfer"), "cr_added");
    const auto changes = vevjson::of_type(records, "change");
    ASSERT_FALSE(changes.empty());
    for (const auto& change : changes)
        EXPECT_EQ(vevjson::str(change, "change"), "crlf_removed");
    EXPECT_TRUE(vevjson::flag(records.back(), "passes"));
    // A separate run of the test command confirms the copy, so the verdict does not rest on what
    // repair says of its own work.
    EXPECT_EQ(run_vevtool(dir.path(), {"test", "fixed.vev"}).status, 0);
}

// --offset: the archive at that byte is the one repaired, the bytes before it
// copied as they are, whatever archive they hold.
TEST_F(RepairCommand, OffsetRepairsTheArchiveThere)
{
    // The archive in front is sound and has bare LFs in its text, so any line end work done before
    // the offset would show in the comparison below.
    const Bytes first = vevkit::build_archive(vevkit::simple_archive({vevkit::stored_member("first", "1\n2\n")}));
    Bytes blob = first;
    blob.insert(blob.end(), damaged.begin(), damaged.end());
    vevkit::write_file(dir.file("blob.bin"), blob);
    // The second archive begins right after the first, so the size of the first is its offset.
    const std::string at = std::to_string(first.size());
    const RunResult run = run_vevtool(dir.path(), {"repair", "--offset=" + at, "blob.bin", "-o", "fixed.bin"});
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    Bytes wanted = first;
    wanted.insert(wanted.end(), sound.begin(), sound.end());
    EXPECT_EQ(vevkit::read_file(dir.file("fixed.bin")), wanted);
    // Offset 7 lies inside the first archive and not at the start of one. The command fails with 2
    // and does not go on to an archive further along.
    const RunResult nothing = run_vevtool(dir.path(), {"repair", "--check", "--offset=7", "blob.bin"});
    EXPECT_EQ(nothing.status, 2) << nothing.out;
}

TEST_F(RepairCommand, KeepsAnExistingOutUnlessAskedAndNeverTheArchive)
{
    vevkit::write_file(dir.file("out.vev"), vevkit::to_bytes("keep"));
    RunResult run = run_vevtool(dir.path(), {"repair", "--json", "sent.vev", "-o", "out.vev"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("exists"), std::string::npos) << run.err;
    const auto records = records_of(run.out);
    // The error is the only record, so the refusal comes before any record of a repair.
    ASSERT_EQ(records.size(), 1u) << run.out;
    EXPECT_EQ(vevjson::str(records[0], "type"), "error");
    EXPECT_EQ(vevkit::read_file(dir.file("out.vev")), vevkit::to_bytes("keep"));

    run = run_vevtool(dir.path(), {"repair", "sent.vev", "-o", "out.vev", "--overwrite=always"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(vevkit::read_file(dir.file("out.vev")), sound);

    // Not even --overwrite=always puts the copy over the archive itself.
    run = run_vevtool(dir.path(), {"repair", "sent.vev", "-o", "sent.vev", "--overwrite=always"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(vevkit::read_file(archive), damaged);
    // Neither the refusals nor the overwrite left any other file in the folder.
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.vev", "sent.vev"}));
}

// The three statuses in turn: 0 when the copy passes, 1 when an archive was read but damage
// remains, 2 when there is no archive to work on.
TEST_F(RepairCommand, CheckWritesNothingAndStatusesSayHowFarItGot)
{
    RunResult run = run_vevtool(dir.path(), {"repair", "--check", "sent.vev"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("crlf_removed"), std::string::npos) << run.out;
    EXPECT_EQ(entries(), (std::vector<std::string>{"sent.vev"}));

    Bytes hopeless = sound;
    const auto extents = vevkit::archive_extents(mixed_archive());
    // Wipes all the data of the stored "bin" but leaves its header whole, so the member is still
    // found and its CRC cannot be met.
    for (size_t i = extents.members[2].data_begin; i < extents.members[2].data_end; i++)
        hopeless[i] = 0;
    vevkit::write_file(dir.file("worn.vev"), hopeless);
    run = run_vevtool(dir.path(), {"repair", "worn.vev", "-o", "worn2.vev"});
    EXPECT_EQ(run.status, 1) << run.err;
    // With status 1 the copy is still written, here equal to the input since nothing could be
    // confirmed.
    EXPECT_EQ(vevkit::read_file(dir.file("worn2.vev")), hopeless);

    vevkit::write_file(dir.file("noise"), vevkit::random_bytes(4000, 5));
    run = run_vevtool(dir.path(), {"repair", "noise", "-o", "noise2"});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("noise2")));
}

}  // namespace
