// The repair of a damaged archive in memory: text-mode transfer damage undone
// by choosing, at each line end, whether a CR was added or lost, with the header
// CRCs and then the member CRCs as judges; one or two flipped bits in a header or
// a stored member found from the CRC syndrome, one in a small compressed member
// by trying each bit. What no CRC confirms is left as it was and reported.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Change kinds, as the records name them.
constexpr const char* CHANGE_CRLF_REMOVED = "crlf_removed";   // a CR added before an LF, taken out
constexpr const char* CHANGE_CR_RESTORED = "cr_restored";     // a CR lost before an LF, put back
constexpr const char* CHANGE_BIT_FLIPPED = "bit_flipped";
constexpr const char* CHANGE_HEADER_REBUILT = "header_rebuilt";   // a header's signature or size put back

// What confirmed a change.
constexpr const char* CONFIRMED_HEADER_CRC = "header_crc";
constexpr const char* CONFIRMED_MEMBER_CRC = "member_crc";

enum class Transfer { NONE, CR_ADDED, CR_LOST };

struct RepairLimits {
    int64_t main_header = -1;    // --offset: the main header is there, no search; -1: search
    int64_t search_limit = -1;   // --search-limit: headers starting before it; -1: the usual window
    uint64_t candidates = 100000;   // per search: one header, or one member's data
    std::chrono::milliseconds time{60000};   // for the whole repair
    // Compressed members up to this packed size get every single bit tried.
    uint32_t compressed_flip_limit = 16384;
    // Stored members up to this size get two-bit errors searched.
    // Stored members up to this size get two-bit errors searched: beyond it,
    // many bit pairs share each syndrome.
    uint32_t stored_two_bit_limit = 2048;
    // Bytes of candidate data judged per member, beside the count of candidates:
    // a large member's candidates cost much more than a small one's.
    uint64_t bytes_per_search = uint64_t{1} << 25;
    // A decoder stops after this many bytes of one candidate (a fuzz harness lowers it).
    uint64_t decoded_size_limit = UINT64_MAX;
    // Asked with the clock: true ends every search as the time budget does (a
    // signal that stops the run).
    bool (*stop_asked)() = nullptr;
};

struct RepairChange {
    int64_t offset;        // in the damaged archive
    int64_t out_offset;    // in the repaired copy
    const char* kind;      // CHANGE_*
    const char* confirmed_by;   // CONFIRMED_*
    int64_t count;         // bytes changed (crlf_removed, cr_restored) or bits (bit_flipped)
    int bit;               // bit_flipped: 0..7 of the byte at offset; -1 otherwise
    std::string member;    // the member's stored name; empty for the main header
};

struct RepairLeft {
    int64_t offset;    // in the damaged archive
    int64_t length;
    std::string reason;
};

struct RepairResult {
    bool readable = false;        // a main header was found
    Transfer transfer = Transfer::NONE;   // the damage undone
    std::vector<uint8_t> repaired;
    std::vector<RepairChange> changes;
    std::vector<RepairLeft> left;   // stretches copied as they were
    std::vector<std::string> notes;   // budgets run out, 7-bit data
    int64_t members = 0;
    int64_t members_ok = 0;       // whose data matches its CRC in the copy
    bool passes = false;          // the copy reads to its end marker with every member good
    uint64_t candidates = 0;      // tried, over every search
};

// The damaged bytes at in, of size bytes, repaired into result.
void repair_archive(const uint8_t* in, size_t size, const RepairLimits& limits, RepairResult& result);

// Whether the archive's members all decode to their CRCs and its headers chain
// to an end marker; members and members_ok count them.
bool archive_passes(const uint8_t* bytes, size_t size, int64_t* members, int64_t* members_ok,
                    uint64_t decoded_size_limit = UINT64_MAX);

const char* transfer_name(Transfer transfer);
