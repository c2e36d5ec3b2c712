// Repair over damage built here from a seed: text-mode transfers (every LF to
// CR LF, bare LF to CR LF, CR LF to LF), one and two flipped bits in headers, one
// in stored members and in compressed members of several sizes; then the time to
// repair a 10 MB transferred archive. Prints the rows of bench/RESULTS.md.
// repair_bench [ARCHIVES] [SEED]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "archive_damage.h"
#include "transfer_damage.h"
#include "vevtool/repair_engine.h"

namespace {

using vevkit::Bytes;

// Counts as repaired only if the result equals the undamaged archive byte for byte, so a readable
// archive with other contents is a miss. The candidate count is written on a miss as well.
bool repairs_exactly(const Bytes& damaged, const Bytes& sound, uint64_t* candidates = nullptr)
{
    RepairResult result;
    repair_archive(damaged.data(), damaged.size(), RepairLimits(), result);
    if (candidates != nullptr)
        *candidates = result.candidates;
    return result.repaired == sound;
}

// 100.0 makes the division floating-point, so 3 of 4 prints 75.0%; a total of 0 prints 0.0%
// instead of dividing by zero.
void row(const char* what, int exact, int total, const char* extra = "")
{
    std::printf("| %s | %d / %d | %.1f%% | %s |\n", what, exact, total, total ? 100.0 * exact / total : 0.0, extra);
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty. With an even
// count it gives the upper of the two middle values: for 10 times, v[5], the sixth smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int archives = argc > 1 ? std::atoi(argv[1]) : 300;
    const uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 31;
    // One generator feeds every section in turn, so adding or removing a draw in one section
    // changes the damage in all that follow.
    std::mt19937 rng(seed);
    std::printf("| damage | repaired exactly | rate | notes |\n|---|---|---|---|\n");

    const struct {
        const char* name;
        Bytes (*damage)(const Bytes&);
    } transfers[] = {
        {"every LF to CR LF", vevkit::every_lf_to_crlf},
        {"bare LF to CR LF", vevkit::bare_lf_to_crlf},
        {"CR LF to LF", vevkit::crlf_to_lf},
    };
    // layouts[i] describes sounds[i], and the bit-flip sections find headers and data through it,
    // so the two lists must stay in step.
    std::vector<vevkit::ArchiveLayout> layouts;
    std::vector<Bytes> sounds;
    for (int i = 0; i < archives; i++) {
        layouts.push_back(vevkit::random_archive(rng));
        sounds.push_back(vevkit::build_archive(layouts.back()));
    }
    int all_exact = 0;
    int all_total = 0;
    for (const auto& t : transfers) {
        int exact = 0;
        int total = 0;
        std::vector<double> candidates;
        for (const Bytes& sound : sounds) {
            const Bytes damaged = t.damage(sound);
            // A transfer with nothing to convert leaves the archive as it was. Such archives are
            // left out of the total, which can therefore differ from row to row.
            if (damaged == sound)
                continue;
            uint64_t tried = 0;
            total++;
            // The bool adds 0 or 1. The tried count is kept for misses too, so the median covers
            // both outcomes.
            exact += repairs_exactly(damaged, sound, &tried);
            candidates.push_back(static_cast<double>(tried));
        }
        char extra[64];
        // If the transfer changed no archive the list is empty, and median must not be called.
        std::snprintf(extra, sizeof extra, "median %.0f candidates", candidates.empty() ? 0.0 : median(candidates));
        row(t.name, exact, total, extra);
        all_exact += exact;
        all_total += total;
    }
    // An archive counts here once for each transfer that changed it.
    row("all text-mode transfers", all_exact, all_total);

    for (int bits = 1; bits <= 2; bits++) {
        int exact = 0;
        int total = 0;
        for (size_t i = 0; i < sounds.size(); i++) {
            const vevkit::ArchiveExtents extents = vevkit::archive_extents(layouts[i]);
            const Bytes& sound = sounds[i];
            // The main header or a member's: signature, size, body and CRC.
            const size_t pick = rng() % (extents.members.size() + 1);
            // Pick 0 is the main header and pick k is member k - 1, so an archive without members
            // still has one header to damage.
            const size_t begin = pick == 0 ? extents.main.header_begin : extents.members[pick - 1].header_begin;
            // The body size is little-endian at offset 2. The 8 covers two signature bytes, two
            // size bytes and the four of the CRC: size bytes 0x22 0x00 give 34 + 8 = 42 bytes, or
            // 336 bits to choose from.
            const size_t length = 8 + (sound[begin + 2] | (sound[begin + 3] << 8));
            Bytes damaged = sound;
            size_t first = 0;
            for (int b = 0; b < bits; b++) {
                // The second bit is drawn again until it differs from the first, because flipping
                // one bit twice would restore the header.
                size_t bit;
                do
                    bit = rng() % (length * 8);
                while (b > 0 && bit == first);
                first = bit;
                // Bit 19 is bit 3 of byte 2. Each flip starts from the last result, so two flips
                // add up.
                damaged = vevkit::flip_bit(damaged, begin + bit / 8, static_cast<int>(bit % 8));
            }
            total++;
            exact += repairs_exactly(damaged, sound);
        }
        row(bits == 1 ? "one bit in a header" : "two bits in a header", exact, total);
    }

    int exact = 0;
    int total = 0;
    for (size_t i = 0; i < sounds.size(); i++) {
        const vevkit::ArchiveExtents extents = vevkit::archive_extents(layouts[i]);
        for (size_t m = 0; m < layouts[i].members.size(); m++) {
            const vevkit::PieceExtent& piece = extents.members[m];
            // Only stored data is wanted here, and empty data has no bit to flip: the modulus
            // below would be zero.
            if (layouts[i].members[m].header.method != 0 || piece.data_end == piece.data_begin)
                continue;
            const size_t bit = rng() % ((piece.data_end - piece.data_begin) * 8);
            total++;
            exact += repairs_exactly(vevkit::flip_bit(sounds[i], piece.data_begin + bit / 8, bit % 8), sounds[i]);
        }
    }
    row("one bit in a stored member", exact, total);

    for (size_t size : {1000, 4000, 12000}) {
        int fixed = 0;
        int tried = 0;
        std::vector<double> seconds;
        for (int i = 0; i < 10; i++) {
            // Methods cycle through 1 to 4, so in ten runs methods 1 and 2 come three times, 3 and
            // 4 twice.
            const auto layout =
                vevkit::simple_archive({vevkit::packed_member("t", vevkit::text_like(size * 3, rng()), 1 + i % 4)});
            const Bytes sound = vevkit::build_archive(layout);
            const vevkit::PieceExtent piece = vevkit::archive_extents(layout).members[0];
            const size_t bit = rng() % ((piece.data_end - piece.data_begin) * 8);
            // Building the archive is outside the timing; the flip and the final comparison are
            // inside it.
            const auto start = std::chrono::steady_clock::now();
            tried++;
            fixed += repairs_exactly(vevkit::flip_bit(sound, piece.data_begin + bit / 8, bit % 8), sound);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        char what[96];
        char extra[64];
        std::snprintf(what, sizeof what, "one bit in a compressed member (%zu text bytes packed)", size * 3);
        std::snprintf(extra, sizeof extra, "median %.3f s", median(seconds));
        row(what, fixed, tried, extra);
    }

    // A 10 MB archive of text and binary members, sent in text mode.
    std::vector<vevkit::MemberLayout> members;
    size_t total_size = 0;
    // Every third member is stored random bytes, the others are packed text. The loop ends once
    // the members' data reaches 10485760 bytes, so the last one may overshoot.
    for (int i = 0; total_size < 10u << 20; i++) {
        const size_t size = 200000 + rng() % 400000;
        members.push_back(i % 3 == 2 ? vevkit::stored_member("s" + std::to_string(i), vevkit::random_bytes(size, rng()))
                                     : vevkit::packed_member("p" + std::to_string(i),
                                                             vevkit::text_like(size * 2, rng()), 1 + i % 4));
        total_size += members.back().data.size();
    }
    const Bytes big = vevkit::build_archive(vevkit::simple_archive(members));
    for (const auto& t : transfers) {
        const Bytes damaged = t.damage(big);
        std::vector<double> seconds;
        int good = 0;
        // The same damaged bytes are repaired five times, and the median is the third fastest, so
        // one slow run doesn't move it.
        for (int run = 0; run < 5; run++) {
            const auto start = std::chrono::steady_clock::now();
            good += repairs_exactly(damaged, big);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        char what[96];
        char extra[64];
        std::snprintf(what, sizeof what, "%.1f MB archive, %s", big.size() / 1e6, t.name);
        std::snprintf(extra, sizeof extra, "median %.2f s of 5", median(seconds));
        row(what, good, 5, extra);
    }
    return 0;
}
