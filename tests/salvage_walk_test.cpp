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

namespace {

using vevkit::Bytes;

std::string hex(int64_t v)
{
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
    const int started = start_salvage(&walk, s.get());
    if (started < 0)
        return {"no archive"};
    lines.push_back(started == 1 ? "main header" : "main header lost");
    for (int guard = 0; guard < 10000; guard++) {
        const int step = salvage_step(&walk, s.get());
        if (step == SALVAGE_END)
            return lines;
        if (step == SALVAGE_DAMAGE) {
            const SalvageDamage& d = walk.damage;
            lines.push_back(std::string("damage ") + damage_kind_name(d.kind) + " at " + hex(d.offset) + " +" +
                            std::to_string(d.length) + " (" + damage_fault_text(d) + ")");
            continue;
        }
        const SalvageMember& m = walk.member;
        EXPECT_EQ(archive_tell(s.get()), m.data_offset);
        std::string line = std::string("member ") + member_header.member_name + " at " + hex(m.header_offset) +
                           " data " + hex(m.data_offset) + " +" + std::to_string(m.data_length);
        if (m.cut_short != 0)
            line += std::string(" cut ") + damage_kind_name(m.cut_short);
        lines.push_back(line);
    }
    ADD_FAILURE() << "the walk does not end";
    return lines;
}

struct Piece {
    const char* name;
    size_t header;
    size_t data;
    size_t size;
};

std::string member_line(const Piece& p, int64_t shift = 0)
{
    return std::string("member ") + p.name + " at " + hex(static_cast<int64_t>(p.header) + shift) + " data " +
           hex(static_cast<int64_t>(p.data) + shift) + " +" + std::to_string(p.size);
}

std::string damage_line(const char* kind, int64_t at, int64_t length, const char* text)
{
    return std::string("damage ") + kind + " at " + hex(at) + " +" + std::to_string(length) + " (" + text + ")";
}

Bytes joined(const Bytes& a, size_t at, const Bytes& inserted)
{
    Bytes out(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), inserted.begin(), inserted.end());
    out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(at), a.end());
    return out;
}

class SalvageWalkTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string text;
        for (int i = 0; i < 120; i++)
            text += "line " + std::to_string(i) + " of a text member\r\n";
        Bytes noisy_text = vevkit::to_bytes(text);
        const Bytes noise = vevkit::random_bytes(700, 2);
        noisy_text.insert(noisy_text.end(), noise.begin(), noise.end());
        // A false signature with a plausible size inside the first member's data.
        Bytes first = vevkit::random_bytes(1000, 1);
        const Bytes false_signature = {0x60, 0xEA, 0x20, 0x00, 30, 1, 1, 2};
        std::copy(false_signature.begin(), false_signature.end(), first.begin() + 400);
        layout = vevkit::simple_archive({vevkit::stored_member("one", first),
                                         vevkit::packed_member("two", noisy_text, 1),
                                         vevkit::packed_member("three", vevkit::to_bytes(text), 4),
                                         vevkit::stored_member("four", vevkit::random_bytes(600, 4))});
        sound = vevkit::build_archive(layout);
        const vevkit::ArchiveExtents e = vevkit::archive_extents(layout);
        const char* names[] = {"one", "two", "three", "four"};
        for (size_t i = 0; i < 4; i++)
            pieces.push_back({names[i], e.members[i].header_begin, e.members[i].data_begin,
                              e.members[i].data_end - e.members[i].data_begin});
        end_marker = e.end_marker;
    }

    vevkit::ArchiveLayout layout;
    Bytes sound;
    std::vector<Piece> pieces;
    size_t end_marker = 0;
};

TEST_F(SalvageWalkTable, HandDamagedArchives)
{
    const Piece &one = pieces[0], &two = pieces[1], &three = pieces[2], &four = pieces[3];
    const int64_t shift_deleted = -100, shift_inserted = 500;

    Bytes flipped = sound;
    flipped[two.header + 12] ^= 0x10;   // a byte of its modification time

    // The sector that holds the start of the second member's header, and some of the
    // first member's data before it.
    const size_t sector = two.header / vevkit::SECTOR_SIZE * vevkit::SECTOR_SIZE;
    ASSERT_LT(sector + 16, two.header);
    ASSERT_GT(sector + vevkit::SECTOR_SIZE, two.header + 4);
    Bytes zeroed = sound;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(sector),
              zeroed.begin() + static_cast<std::ptrdiff_t>(sector + vevkit::SECTOR_SIZE), 0);

    Bytes deleted = sound;
    deleted.erase(deleted.begin() + static_cast<std::ptrdiff_t>(one.data + 200),
                  deleted.begin() + static_cast<std::ptrdiff_t>(one.data + 300));

    Bytes garbage = vevkit::random_bytes(500, 9);
    std::copy_n(Bytes{0x60, 0xEA, 0, 0}.begin(), 4, garbage.begin() + 100);   // an end marker in it
    const Bytes inserted = joined(sound, three.header, garbage);

    const size_t cut_at = three.data + 50;
    const Bytes cut(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(cut_at));
    const Bytes cut_at_boundary(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(end_marker));

    Bytes main_damaged = sound;
    main_damaged[10] ^= 0x01;

    Bytes main_signature_gone = sound;
    main_signature_gone[0] = 0;

    // The end of the main header's zero word and the start of the first member's
    // header taken out: the word now says an extended header runs off the end.
    Bytes extended_off = sound;
    extended_off.erase(extended_off.begin() + static_cast<std::ptrdiff_t>(one.header - 1),
                       extended_off.begin() + static_cast<std::ptrdiff_t>(one.header + 4));
    const int64_t main_end = static_cast<int64_t>(one.header) - 2;

    // Zeros from the third byte of a header on: an end marker where one belonged.
    Bytes early_end = sound;
    std::fill_n(early_end.begin() + static_cast<std::ptrdiff_t>(two.header + 2), 512, 0);
    ASSERT_GT(three.header, two.header + 514);

    Bytes leading = joined(sound, 0, vevkit::to_bytes("a stub before the archive \x60\xEA\x10"));

    const struct {
        const char* what;
        Bytes archive;
        std::vector<std::string> steps;
    } cases[] = {
        {"sound", sound, {"main header", member_line(one), member_line(two), member_line(three), member_line(four)}},
        {"leading stub", leading,
         {"main header", member_line(one, 29), member_line(two, 29), member_line(three, 29), member_line(four, 29)}},
        {"flipped byte in a header", flipped,
         {"main header", member_line(one),
          damage_line("header", static_cast<int64_t>(two.header), static_cast<int64_t>(three.header - two.header),
                      "header CRC"),
          member_line(three), member_line(four)}},
        {"zeroed sector across two members", zeroed,
         {"main header", member_line(one),
          damage_line("garbage", static_cast<int64_t>(two.header), static_cast<int64_t>(three.header - two.header),
                      "no header signature"),
          member_line(three), member_line(four)}},
        {"zeros that leave an end marker before more members", early_end,
         {"main header", member_line(one),
          damage_line("header", static_cast<int64_t>(two.header), static_cast<int64_t>(three.header - two.header),
                      "end marker before more members"),
          member_line(three), member_line(four)}},
        {"range deleted inside data", deleted,
         {"main header",
          "member one at " + hex(static_cast<int64_t>(one.header)) + " data " + hex(static_cast<int64_t>(one.data)) +
              " +900 cut data",
          member_line(two, shift_deleted), member_line(three, shift_deleted), member_line(four, shift_deleted)}},
        {"garbage with an end marker inserted between members", inserted,
         {"main header", member_line(one), member_line(two),
          damage_line("garbage", static_cast<int64_t>(three.header), 500, "no header signature"),
          member_line(three, shift_inserted), member_line(four, shift_inserted)}},
        {"cut inside a member", cut,
         {"main header", member_line(one), member_line(two),
          "member three at " + hex(static_cast<int64_t>(three.header)) + " data " +
              hex(static_cast<int64_t>(three.data)) + " +50 cut truncated"}},
        {"cut where the end marker begins", cut_at_boundary,
         {"main header", member_line(one), member_line(two), member_line(three), member_line(four),
          damage_line("truncated", static_cast<int64_t>(end_marker), 0, "no end marker")}},
        {"main header's extended headers run off the end", extended_off,
         {"main header",
          damage_line("header", main_end, static_cast<int64_t>(two.header) - 5 - main_end, "extended header"),
          member_line(two, -5), member_line(three, -5), member_line(four, -5)}},
        {"damaged main header", main_damaged,
         {"main header lost", damage_line("header", 0, static_cast<int64_t>(one.header), "main header"),
          member_line(one), member_line(two), member_line(three), member_line(four)}},
        {"main header without its signature", main_signature_gone,
         {"main header lost", damage_line("header", 0, static_cast<int64_t>(one.header), "main header"),
          member_line(one), member_line(two), member_line(three), member_line(four)}},
    };
    for (const auto& c : cases) {
        for (bool plain : {true, false})
            EXPECT_EQ(walk_lines(c.archive, plain), c.steps) << c.what << (plain ? " (file)" : " (memory)");
    }
    EXPECT_EQ(walk_lines(vevkit::random_bytes(5000, 3)), std::vector<std::string>{"no archive"});
}

// The scan after the damaged second header starts in the first member, where the
// false signature is: it is passed, and the first member keeps all its data.
TEST_F(SalvageWalkTable, FalseSignatureInsideDataIsPassed)
{
    Bytes damaged = sound;
    damaged[pieces[1].header + 2] = 0xFF;   // size 0x..FF: out of bounds or a wrong CRC
    const std::vector<std::string> steps = walk_lines(damaged);
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[1], member_line(pieces[0]));
    EXPECT_EQ(steps[2].substr(0, 16), "damage header at");
    EXPECT_EQ(steps[3], member_line(pieces[2]));
}

TEST(SalvageWalk, RandomDamageLeavesEveryUntouchedMember)
{
    std::mt19937 rng(1723);
    size_t untouched_count = 0, recovered = 0;
    for (int round = 0; round < 500; round++) {
        const vevkit::DamagedArchive a = vevkit::random_damaged_archive(rng);
        const std::vector<std::string> steps = walk_lines(a.damaged, round % 3 != 0);
        SCOPED_TRACE(vevkit::describe(a));
        for (size_t i = 0; i < a.untouched.size(); i++) {
            if (!a.untouched[i])
                continue;
            untouched_count++;
            const vevkit::PieceExtent& p = a.extents.members[i];
            const int64_t shift =
                static_cast<int64_t>(vevkit::offset_after(a.damage, p.header_begin)) - static_cast<int64_t>(p.header_begin);
            const Piece piece = {a.layout.members[i].header.name.c_str(), p.header_begin, p.data_begin,
                                 p.data_end - p.data_begin};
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
