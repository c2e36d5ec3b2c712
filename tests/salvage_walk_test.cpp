// The salvage walk over hand-damaged archives, step by step, and over randomly
// damaged ones: every member that the damage left whole is found where it stands,
// with all its data.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "archive/header_record.h"
#include "archive/salvage_walk.h"
#include "archive_damage.h"
#include "archive_writer.h"
#include "member_setup.h"
#include "core_reader.h"

namespace {

using vevkit::Bytes;

// Turns a salvage walk over an archive in memory into text lines and compares them with lines
// worked out from the layout the archive was built from. walk_lines drives the start and step
// calls and writes what was met; member_line and damage_line write the expected side in the same
// wording, so a change of format has to be made on both sides. Offsets and lengths come from the
// walk record, but a member's name comes from member_header, which belongs to the one reader
// shared by the tests, so it is read right after the step that found the member.
std::string hex(int64_t v)
{
    // The longest text is "0x", sixteen digits and the final null, 19 bytes; a negative value
    // prints as its two's complement, so -1 gives sixteen F digits.
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// Every step as a line: "member NAME at 0x.. data 0x.. +N [cut data|cut truncated]",
// "damage KIND at 0x.. +N (TEXT)", and "main header" or "main header lost" first.
std::vector<std::string> walk_lines(const Bytes& archive, bool plain = true)
{
    vevkit::StreamOver s(archive, plain);
    SalvageWalk walk;
    std::vector<std::string> lines;
    // Negative means no archive at all, 1 a readable main header; other results count as a lost
    // main header, and the walk goes on from there.
    const int started = start_salvage(&walk, s.get());
    if (started < 0)
        return {"no archive"};
    lines.push_back(started == 1 ? "main header" : "main header lost");
    // A walk that stops advancing would loop forever; the bound turns that into a test failure.
    // Restarts at a following archive count as rounds too.
    for (int guard = 0; guard < 10000; guard++) {
        const int step = salvage_step(&walk, s.get());
        // This check has to come before the plain end check below, which would return and leave
        // the following archives unwalked.
        if (step == SALVAGE_END && walk.next_archive >= 0) {
            lines.push_back("archive at " + hex(walk.next_archive));
            // The same walk record is started again at the new offset. A following archive gets no
            // "main header" line, and if its start does not give 1 the list ends with "archive
            // at".
            if (start_salvage_at(&walk, s.get(), walk.next_archive) != 1)
                return lines;
            continue;
        }
        if (step == SALVAGE_END)
            return lines;
        if (step == SALVAGE_DAMAGE) {
            // A reference into the walk record, so the line is built before the next step can
            // change it.
            const SalvageDamage& d = walk.damage;
            lines.push_back(std::string("damage ") + damage_kind_name(d.kind) + " at " + hex(d.offset) + " +" +
                            std::to_string(d.length) + " (" + damage_fault_text(d) + ")");
            continue;
        }
        const SalvageMember& m = walk.member;
        // After a member step the stream must stand on the member's first data byte, ready for
        // decoding; a mismatch is reported but the walk still goes on.
        EXPECT_EQ(archive_tell(s.get()), m.data_offset);
        std::string line = std::string("member ") + member_header.member_name + " at " + hex(m.header_offset) +
                           " data " + hex(m.data_offset) + " +" + std::to_string(m.data_length);
        // Zero means the data is complete; otherwise the value is a damage kind, named by the same
        // function as the damage steps.
        if (m.cut_short != 0)
            line += std::string(" cut ") + damage_kind_name(m.cut_short);
        lines.push_back(line);
    }
    ADD_FAILURE() << "the walk does not end";
    return lines;
}

// The place and size a member is expected to have. The name is borrowed, so the layout or fixture
// it points into has to outlive the piece.
struct Piece {
    const char* name;
    size_t header;
    size_t data;
    size_t size;
};

// The shift moves header and data alike and leaves the size alone. The casts come before the
// addition so that a negative shift works on signed values: a header at 0x200 with shift -5 gives
// 0x1FB.
std::string member_line(const Piece& p, int64_t shift = 0)
{
    return std::string("member ") + p.name + " at " + hex(static_cast<int64_t>(p.header) + shift) + " data " +
           hex(static_cast<int64_t>(p.data) + shift) + " +" + std::to_string(p.size);
}

std::string damage_line(const char* kind, int64_t at, int64_t length, const char* text)
{
    return std::string("damage ") + kind + " at " + hex(at) + " +" + std::to_string(length) + " (" + text + ")";
}

using vevkit::HandDamage;

// Each case lists all the steps, so an extra, missing or reordered step fails as well as a wrong
// offset.
TEST(SalvageWalkTable, HandDamagedArchives)
{
    const vevkit::SalvageFixture f = vevkit::salvage_fixture();
    std::vector<Piece> pieces;
    for (size_t i = 0; i < 4; i++) {
        const vevkit::PieceExtent& e = f.extents.members[i];
        pieces.push_back({f.names[i], e.header_begin, e.data_begin, e.data_end - e.data_begin});
    }
    const Piece &one = pieces[0], &two = pieces[1], &three = pieces[2], &four = pieces[3];
    const int64_t at_two = static_cast<int64_t>(two.header), at_three = static_cast<int64_t>(three.header);
    // Start of the main header's final two-byte zero word. EXTENDED_OFF removes that word's second
    // byte and one's first four bytes, so the damage is told from here on. With one at 50 and two
    // at 1100 this is 48, and the length is 1100 - 5 - 48 = 1047, up to two's new place at 1095.
    const int64_t main_end = static_cast<int64_t>(one.header) - 2;
    // Left open after the data offset, as is three_at, because the cases that cut these members
    // add their own length and cut kind.
    const std::string one_at = "member one at " + hex(static_cast<int64_t>(one.header)) + " data " +
                               hex(static_cast<int64_t>(one.data));
    const std::string three_at = "member three at " + hex(at_three) + " data " + hex(static_cast<int64_t>(three.data));
    const std::string lost = damage_line("header", 0, static_cast<int64_t>(one.header), "main header");
    using vevkit::DELETED_IN_DATA_SHIFT, vevkit::INSERTED_GARBAGE_SHIFT, vevkit::LEADING_STUB_SHIFT,
        vevkit::EXTENDED_OFF_SHIFT;

    // How the less obvious rows come about: taking 100 bytes out of one's 1000 leaves 900 before
    // two's header, hence "+900 cut data". In ZEROED_SECTOR one loses its last bytes to zeros but
    // keeps its full length, since the walk does not check data. A damaged header's range runs on
    // to the next good header, so two's data falls inside it.
    const struct {
        HandDamage damage;
        std::vector<std::string> steps;
    } cases[] = {
        {HandDamage::NONE, {"main header", member_line(one), member_line(two), member_line(three), member_line(four)}},
        {HandDamage::LEADING_STUB,
         {"main header", member_line(one, LEADING_STUB_SHIFT), member_line(two, LEADING_STUB_SHIFT),
          member_line(three, LEADING_STUB_SHIFT), member_line(four, LEADING_STUB_SHIFT)}},
        {HandDamage::FLIPPED_HEADER_BYTE,
         {"main header", member_line(one), damage_line("header", at_two, at_three - at_two, "header CRC"),
          member_line(three), member_line(four)}},
        {HandDamage::ZEROED_SECTOR,
         {"main header", member_line(one), damage_line("garbage", at_two, at_three - at_two, "no header signature"),
          member_line(three), member_line(four)}},
        {HandDamage::DELETED_IN_DATA,
         {"main header", one_at + " +900 cut data", member_line(two, DELETED_IN_DATA_SHIFT),
          member_line(three, DELETED_IN_DATA_SHIFT), member_line(four, DELETED_IN_DATA_SHIFT)}},
        {HandDamage::INSERTED_GARBAGE,
         {"main header", member_line(one), member_line(two),
          damage_line("garbage", at_three, INSERTED_GARBAGE_SHIFT, "no header signature"),
          member_line(three, INSERTED_GARBAGE_SHIFT), member_line(four, INSERTED_GARBAGE_SHIFT)}},
        {HandDamage::CUT_IN_MEMBER, {"main header", member_line(one), member_line(two), three_at + " +50 cut truncated"}},
        {HandDamage::CUT_AT_END_MARKER,
         {"main header", member_line(one), member_line(two), member_line(three), member_line(four),
          damage_line("truncated", static_cast<int64_t>(f.extents.end_marker), 0, "no end marker")}},
        {HandDamage::MAIN_HEADER_FLIPPED,
         {"main header lost", lost, member_line(one), member_line(two), member_line(three), member_line(four)}},
        {HandDamage::MAIN_SIGNATURE_GONE,
         {"main header lost", lost, member_line(one), member_line(two), member_line(three), member_line(four)}},
        {HandDamage::EARLY_END_MARKER,
         {"main header", member_line(one),
          damage_line("header", at_two, at_three - at_two, "end marker before more members"), member_line(three),
          member_line(four)}},
        {HandDamage::EXTENDED_OFF,
         {"main header", damage_line("header", main_end, at_two + EXTENDED_OFF_SHIFT - main_end, "extended header"),
          member_line(two, EXTENDED_OFF_SHIFT), member_line(three, EXTENDED_OFF_SHIFT),
          member_line(four, EXTENDED_OFF_SHIFT)}},
        // Headers only: the walk does not decode, so broken data changes nothing here.
        {HandDamage::DATA_BROKEN,
         {"main header", member_line(one), member_line(two), member_line(three), member_line(four)}},
    };
    for (const auto& c : cases) {
        const Bytes archive = vevkit::hand_damaged(f, c.damage);
        // Both kinds of stream must give the same steps. The failure message shows the damage as
        // its enum number, for example 3 for ZEROED_SECTOR.
        for (bool plain : {true, false})
            EXPECT_EQ(walk_lines(archive, plain), c.steps)
                << static_cast<int>(c.damage) << (plain ? " (file)" : " (memory)");
    }
    EXPECT_EQ(walk_lines(vevkit::random_bytes(5000, 3)), std::vector<std::string>{"no archive"});

    // The scan after a damaged second header starts in the first member, where the
    // false signature is: it is passed, and the first member keeps all its data.
    Bytes false_signature = f.sound;
    // The two signature bytes stay and the size field after them is changed, so two's header is
    // still recognised as one but cannot be read.
    false_signature[two.header + 2] = 0xFF;
    const std::vector<std::string> steps = walk_lines(false_signature);
    // An assertion, because the checks below index into the list: main header, one, the damage,
    // three and four.
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[1], member_line(one));
    EXPECT_EQ(steps[2].substr(0, 16), "damage header at");
    EXPECT_EQ(steps[3], member_line(three));
}

// Archives one after another in one file: each its own, the second's main header
// no member and the join no damage.
TEST(SalvageWalk, JoinedArchivesAreEachTheirOwn)
{
    const vevkit::ArchiveLayout first = vevkit::simple_archive({vevkit::stored_member("a", "aaa")});
    vevkit::ArchiveLayout second = vevkit::simple_archive({vevkit::stored_member("b", "bb")});
    // A name of its own, so that this header would be recognisable in the output if it were taken
    // for a member.
    second.main_header.name = "SECOND.VEV";
    const Bytes one = vevkit::build_archive(first);
    Bytes joined = one;
    const Bytes two = vevkit::build_archive(second);
    joined.insert(joined.end(), two.begin(), two.end());
    const std::vector<std::string> steps = walk_lines(joined);
    ASSERT_EQ(steps.size(), 4u) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps[0], "main header");
    EXPECT_EQ(steps[1].substr(0, 9), "member a ");
    // The second archive begins right after the first one's last byte, so its offset is the first
    // one's size.
    EXPECT_EQ(steps[2], "archive at " + hex(static_cast<int64_t>(one.size())));
    EXPECT_EQ(steps[3].substr(0, 9), "member b ");
}

// Where the main header was lost, the first header found is a member if it carries
// data, whatever follows it, or if a damaged header ends where it begins.
TEST(SalvageWalk, AMemberIsNeverTakenForALostMainHeader)
{
    // With "data" the member is known by the data it carries; with empty content only the damaged
    // main header ending where it begins can tell.
    for (const char* content : {"", "data"}) {
        SCOPED_TRACE(std::string("content '") + content + "'");
        vevkit::ArchiveLayout layout =
            vevkit::simple_archive({vevkit::stored_member("first", content), vevkit::stored_member("next", "n")});
        layout.members[1].header.header_crc_override = 0;   // nothing trustworthy where the first one ends
        Bytes archive = vevkit::build_archive(layout);
        archive[6] ^= 0x01;   // the main header fails its CRC; its signature and size stay
        const std::vector<std::string> steps = walk_lines(archive);
        // A lower bound, since the steps for the broken second member are left open here.
        ASSERT_GE(steps.size(), 3u) << ::testing::PrintToString(steps);
        EXPECT_EQ(steps[0], "main header lost");
        EXPECT_EQ(steps[1].substr(0, 13), "damage header");
        EXPECT_EQ(steps[2].substr(0, 13), "member first ");
    }
}

// Zeros from where a header belonged to the end of the file: a tail never written.
TEST(SalvageWalk, AZeroFilledTailIsToldAsSuch)
{
    const vevkit::ArchiveLayout layout =
        vevkit::simple_archive({vevkit::stored_member("kept", "kkkk"), vevkit::stored_member("lost", "llll")});
    Bytes archive = vevkit::build_archive(layout);
    // Built with the first member alone, the archive matches the two-member one up to its
    // four-byte end marker, which stands where the second header would begin.
    const vevkit::Bytes kept_only = vevkit::build_archive(vevkit::simple_archive({vevkit::stored_member("kept", "kkkk")}));
    const size_t second = kept_only.size() - 4;   // where the second header begins
    std::fill(archive.begin() + static_cast<std::ptrdiff_t>(second), archive.end(), 0);
    const std::vector<std::string> steps = walk_lines(archive);
    ASSERT_EQ(steps.size(), 3u) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps[2], damage_line("garbage", static_cast<int64_t>(second),
                                    static_cast<int64_t>(archive.size() - second), "zero-filled to the end of the file"));
}

TEST(SalvageWalk, RandomDamageLeavesEveryUntouchedMember)
{
    // The fixed seed gives the same 500 archives and damages on every run, so a failing round can
    // be repeated.
    std::mt19937 rng(1723);
    size_t untouched_count = 0, recovered = 0;
    for (int round = 0; round < 500; round++) {
        const vevkit::DamagedArchive a = vevkit::random_damaged_archive(rng);
        // Every third round, starting with round 0, reads through the other kind of stream.
        const std::vector<std::string> steps = walk_lines(a.damaged, round % 3 != 0);
        SCOPED_TRACE(vevkit::describe(a));
        for (size_t i = 0; i < a.untouched.size(); i++) {
            if (!a.untouched[i])
                continue;
            untouched_count++;
            const vevkit::PieceExtent& p = a.extents.members[i];
            // Taken from the header alone: an untouched member moves as one block. A deletion of
            // 56 bytes before a header at 300 puts it at 244, a shift of -56.
            const int64_t shift =
                static_cast<int64_t>(vevkit::offset_after(a.damage, p.header_begin)) - static_cast<int64_t>(p.header_begin);
            const Piece piece = {a.layout.members[i].header.name.c_str(), p.header_begin, p.data_begin,
                                 p.data_end - p.data_begin};
            // Only presence is checked, as the steps for the damage itself are not predicted.
            if (std::find(steps.begin(), steps.end(), member_line(piece, shift)) != steps.end())
                recovered++;
            else
                ADD_FAILURE() << member_line(piece, shift) << " not in " << ::testing::PrintToString(steps);
        }
    }
    std::printf("salvage walk: %zu of %zu untouched members recovered whole\n", recovered, untouched_count);
    EXPECT_EQ(recovered, untouched_count);
}

TEST(SalvageWalk, SoundArchivesWalkAsThePlainReaderReadsThem)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 50; round++) {
        const vevkit::ArchiveLayout layout = vevkit::random_archive(rng);
        const vevkit::ArchiveExtents extents = vevkit::archive_extents(layout);
        // The expected list comes from the layout's extents and holds no damage line, so a false
        // alarm in a sound archive fails too.
        std::vector<std::string> expected = {"main header"};
        for (size_t i = 0; i < layout.members.size(); i++) {
            const vevkit::PieceExtent& p = extents.members[i];
            expected.push_back(member_line(
                {layout.members[i].header.name.c_str(), p.header_begin, p.data_begin, p.data_end - p.data_begin}));
        }
        EXPECT_EQ(walk_lines(vevkit::build_archive(layout)), expected);
    }
}

}  // namespace
