// The walk of a salvage over a damaged archive: which headers to trust, in which
// order, and which stretches of the file to skip. It reads headers only; whether a
// member's data decodes is for the front end to find out.
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"

// Kinds of damage.
constexpr int DAMAGE_HEADER = 1;      // a header (its signature is there) that fails its checks
constexpr int DAMAGE_DATA = 2;        // member data that does not decode or check, or that the next header cuts short
constexpr int DAMAGE_TRUNCATED = 3;   // the file ends inside a header or member, or without an end marker
constexpr int DAMAGE_GARBAGE = 4;     // bytes without a header signature where a header belonged

// Faults of stretches beside the HEADER_* verdicts: before the first member when
// the main header is lost, after a header whose extended headers run off the end
// of the file, and from an end marker that trustworthy headers follow.
constexpr int MAIN_HEADER_LOST = -16;
constexpr int EXTENDED_HEADER_DAMAGED = -17;
constexpr int EARLY_END_MARKER = -18;
constexpr int ZERO_FILLED_TAIL = -19;   // garbage that is all zeros, to the end of the file

// What salvage_step gives.
constexpr int SALVAGE_END = 0;
constexpr int SALVAGE_MEMBER = 1;
constexpr int SALVAGE_DAMAGE = 2;

struct SalvageDamage {
    int64_t offset;   // first byte of the stretch
    int64_t length;   // bytes in it; 0 for an end marker missing at the end of the file
    int kind;         // DAMAGE_*
    int fault;        // the HEADER_* verdict where a header belonged, or one of the two above
};

struct SalvageMember {
    int64_t header_offset;
    int64_t data_offset;   // where the extended headers end
    int64_t data_length;   // data bytes in the file: the packed size, unless cut short
    int cut_short;         // 0, DAMAGE_DATA (a header begins inside the data) or DAMAGE_TRUNCATED
    // Its header lies inside the data the member before it declared: bytes deleted
    // from that data, or an old copy of a member among it (cross-linked clusters).
    bool inside_previous;
};

struct SalvageWalk {
    int64_t file_size;
    int64_t main_header_offset;   // -1 when it is lost
    int64_t end_offset;           // once over: just past the end marker, or the file size without one
    int64_t next_header;    // where the next step reads a header; -1 when the walk is over
    // Once over: the main header of another archive joined after this one's end
    // marker, where start_salvage_at goes on; -1 when none follows.
    int64_t next_archive;
    bool damage_waiting;    // damage is given by the next step, before the header
    SalvageDamage damage;
    SalvageMember member;   // of the last SALVAGE_MEMBER step
    int64_t declared_end;   // where the last member's data was declared to end; -1: none yet
};

// start_salvage and salvage_step are routines of the reader (archive/archive_reader.h).
//
// start_salvage finds the main header from offset from on (0: the start of the file). 1: member_header
// holds it and the walk goes on after it. 0: the main header is damaged or missing;
// the first step gives that damage, then the members. -1: no trustworthy header at all.
// start_salvage_at does the same from offset from: the next archive of a file that
// holds several one after another.
//
// The main header is the first trustworthy header unless it reads as a member: one
// of file type 2 is a main header; one that carries data (a packed or original size
// or a CRC) is a member unless the next header follows it at once and none where
// its packed size ends; one without data is a member only where the damaged
// signature of a header that ends just where it begins lies before it.
//
// salvage_step gives the next step of the walk. SALVAGE_MEMBER: member_header and walk->member hold
// the member and the stream stands at its data. SALVAGE_DAMAGE: walk->damage holds
// a stretch skipped. SALVAGE_END: after the end marker, or at the end of the file.
//
// After a member the next header is looked for where its packed size says the
// member ends; failing that, by scanning from the end of its basic header, which
// survives bytes deleted from or put into the data and a damaged extended header.
// An end marker ends the walk only there (or right after the main header) when no
// trustworthy header follows it, or where the end of the file follows it, or where
// the next trustworthy header is another archive's main header (next_archive).
// Zero bytes from where a header belonged to the end of the file are garbage of
// the fault ZERO_FILLED_TAIL.

// "header", "data", "truncated", "garbage".
const char* damage_kind_name(int kind);
// What was wrong, in a few words: "header CRC", "no header signature", ...
const char* damage_fault_text(const SalvageDamage& damage);
