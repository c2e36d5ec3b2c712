// Test-support damage: sound archives with random members, one random damage each,
// and which members the damage left whole, for the checks that salvage gives back
// every member it did not touch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"

namespace vevkit {

// Where build_archive put one header (signature to the extended headers' final
// zero word) and the data after it; [begin, end) file offsets.
struct PieceExtent {
    size_t header_begin;
    size_t data_begin;
    size_t data_end;
};

struct ArchiveExtents {
    PieceExtent main;                 // data_begin == data_end
    std::vector<PieceExtent> members;
    size_t end_marker;                // offset of the end marker, or the size if none
    size_t size;
};

ArchiveExtents archive_extents(const ArchiveLayout& archive);

// One to max_members members of 0 to 3000 bytes (text-like, runs or noise), methods
// 0 to 4, names unique, now and then a comment or an extended header.
// Each member's content goes to contents when given.
ArchiveLayout random_archive(std::mt19937& rng, size_t max_members = 12, std::vector<Bytes>* contents = nullptr);

enum class DamageKind {
    FLIP,          // one to eight bits of one byte inverted
    ZERO_SECTOR,   // a 512-byte sector (at a multiple of 512) set to zeros
    DELETE,        // length bytes taken out at offset
    INSERT,        // length random bytes put in at offset
    CUT,           // everything from offset on gone
};
const char* damage_kind_name(DamageKind kind);

struct Damage {
    DamageKind kind;
    size_t offset;
    size_t length;         // bytes deleted, inserted or zeroed; 1 for a flip
    uint8_t flip_mask;     // FLIP only
    uint32_t insert_seed;  // INSERT only: random_bytes(length, insert_seed)
};

constexpr size_t SECTOR_SIZE = 512;

// Somewhere in an archive of archive_size bytes (at least 1), every kind alike.
Damage random_damage(size_t archive_size, std::mt19937& rng);
Bytes apply_damage(const Bytes& archive, const Damage& damage);

// Members whose header and data bytes are all still there, unchanged, after the
// damage: compared byte by byte for flips and zeroed sectors, by position for the
// others (an insertion exactly between two members touches neither).
std::vector<bool> untouched_members(const Bytes& archive, const ArchiveExtents& extents, const Damage& damage);
// Where a byte at offset before the damage stands after it (a deletion or
// insertion moves what follows); only meaningful for bytes the damage left.
size_t offset_after(const Damage& damage, size_t offset);

// A random sound archive with one random damage, and what the damage left whole.
struct DamagedArchive {
    ArchiveLayout layout;
    std::vector<Bytes> contents;   // by member, unpacked
    Bytes sound;
    ArchiveExtents extents;
    Damage damage;
    Bytes damaged;
    std::vector<bool> untouched;   // by member
};
DamagedArchive random_damaged_archive(std::mt19937& rng);
// "deletion at 1234 +56 in 7890", for failure messages.
std::string describe(const DamagedArchive& archive);

// The hand-damaged archives of the salvage tables, all made from one archive of
// four members: "one" stored (1000 noise bytes with a false signature of a
// plausible size at 400), "two" method 1 (text and noise, packed beyond 512
// bytes), "three" method 4 (text), "four" stored (600 noise bytes).
struct SalvageFixture {
    ArchiveLayout layout;
    std::vector<Bytes> contents;   // by member, unpacked
    Bytes sound;
    ArchiveExtents extents;
    const char* names[4];
};
SalvageFixture salvage_fixture();

enum class HandDamage {
    NONE,
    LEADING_STUB,          // 29 bytes before the archive, a stray signature among them
    FLIPPED_HEADER_BYTE,   // a bit of two's modification time
    ZEROED_SECTOR,         // the 512-byte sector holding two's header start and one's last bytes
    DELETED_IN_DATA,       // bytes 200 to 299 of one's data taken out
    INSERTED_GARBAGE,      // 500 random bytes, an end marker among them, before three
    CUT_IN_MEMBER,         // the file ends 50 bytes into three's data
    CUT_AT_END_MARKER,     // the file ends where the end marker begins
    MAIN_HEADER_FLIPPED,   // a bit of the main header's body
    MAIN_SIGNATURE_GONE,   // the main header's first byte zeroed
    EARLY_END_MARKER,      // 512 zeros from the third byte of two's header on
    EXTENDED_OFF,          // the main header's last byte and one's first four taken out
    DATA_BROKEN,           // two's first four data bytes set to 0xFF: its decoding fails
};
// Offsets of what follows a deletion or insertion move by this much.
constexpr int64_t DELETED_IN_DATA_SHIFT = -100, INSERTED_GARBAGE_SHIFT = 500, LEADING_STUB_SHIFT = 29,
                  EXTENDED_OFF_SHIFT = -5;
Bytes hand_damaged(const SalvageFixture& fixture, HandDamage damage);

}  // namespace vevkit
