// A chain is trusted from its first header on as the plain reader trusts it: each
// header where the one before says, checked by its CRC. Only its first header has
// to be found by scanning, and that scan is the salvage's, so a stretch of random
// bytes costs what memchr costs.
#include "archive/archive_scan.h"

#include "archive/archive_reader.h"
#include "archive/header_record.h"
#include "archive/header_scanner.h"

namespace {

int header_verdict_at(ArchiveStream* stream, int64_t offset)
{
    archive_seek(stream, offset);
    const uint8_t* at = nullptr;
    return view_basic_header(stream, &at);
}

// The first trustworthy header at or after from, or -1; searches no stretch twice.
int64_t trusted_header(ArchiveScan* scan, ArchiveStream* stream, int64_t from)
{
    const bool known = scan->searched_from >= 0 && scan->searched_from <= from &&
                       (scan->found_at < 0 || scan->found_at >= from);
    if (!known) {
        scan->searched_from = from;
        scan->found_at = find_next_header(stream, from);
    }
    return scan->found_at;
}

// Where a chain stops that could not go on at limit: at a member header inside the
// last member's data, which says that the archive was cut there and something else
// put after it; else at limit.
void stop_chain(ArchiveScan* scan, ArchiveStream* stream, FoundStretch& chain, int64_t last_data, int64_t limit,
                int verdict)
{
    chain.end = limit;
    chain.verdict = verdict;
    if (last_data < 0)
        return;
    const int64_t inside = trusted_header(scan, stream, last_data);
    if (inside >= 0 && inside < limit && header_verdict_at(stream, inside) == HEADER_READ) {
        chain.end = inside;
        chain.verdict = CHAIN_TRUNCATED;
    }
}

// Just past the basic header at offset, whose body the view has checked.
int64_t basic_header_end(ArchiveReader& reader, int64_t offset)
{
    return offset + BASIC_HEADER_OVERHEAD + reader.member_header.basic_header_size;
}

// The archive or fragment whose first header, trustworthy, is at start.
FoundStretch follow_chain(ArchiveReader& reader, ArchiveScan* scan, ArchiveStream* stream, int64_t start)
{
    FoundStretch chain = {FOUND_ARCHIVE, start, scan->file_size, 0, CHAIN_TRUNCATED};
    archive_seek(stream, start);
    if (reader.read_basic_header(stream) != HEADER_READ) {
        // Its extended headers do not end inside the file: a cut there, and
        // whatever follows read as their sizes. Only the header itself is trusted.
        chain.end = basic_header_end(reader, start);
        return chain;
    }
    const int64_t data = archive_tell(stream);
    const uint32_t packed = reader.member_header.packed_remaining;
    // A main header is followed at once by a header; a member by its data. An
    // empty member looks like a main header and is taken for one.
    const int after = header_verdict_at(stream, data);
    const bool is_member = packed > 0 && after != HEADER_READ && after != HEADER_END_MARKER;
    int64_t next = data;
    int64_t last_data = -1;
    if (is_member) {
        chain.kind = FOUND_FRAGMENT;
        chain.members = 1;
        last_data = data;
        next = data + packed;
    }
    for (;;) {
        if (next > scan->file_size) {
            stop_chain(scan, stream, chain, last_data, scan->file_size, CHAIN_TRUNCATED);
            return chain;
        }
        archive_seek(stream, next);
        const int verdict = reader.read_basic_header(stream);
        if (verdict == HEADER_END_MARKER) {
            chain.end = next + 4;
            chain.verdict = CHAIN_COMPLETE;
            return chain;
        }
        if (verdict == HEADER_TRUNCATED) {
            stop_chain(scan, stream, chain, last_data, next, CHAIN_TRUNCATED);
            if (chain.end == next) {
                // The file ends inside this header; or the header is whole and its
                // extended headers are not, which a cut followed by other bytes leaves.
                const bool whole = header_verdict_at(stream, next) == HEADER_READ;
                chain.end = whole ? basic_header_end(reader, next) : scan->file_size;
            }
            return chain;
        }
        if (verdict != HEADER_READ) {
            stop_chain(scan, stream, chain, last_data, next, CHAIN_BROKEN);
            return chain;
        }
        chain.members++;
        last_data = archive_tell(stream);
        next = last_data + reader.member_header.packed_remaining;
    }
}

}  // namespace

bool start_scan(ArchiveScan* scan, ArchiveStream* stream)
{
    *scan = ArchiveScan{};
    scan->file_size = archive_size(stream);
    scan->searched_from = -1;
    scan->found_at = -1;
    return scan->file_size >= 0;
}

bool scan_step(ArchiveReader& reader, ArchiveScan* scan, ArchiveStream* stream)
{
    if (scan->is_waiting) {
        scan->is_waiting = false;
        scan->found = scan->waiting;
        scan->position = scan->found.end;
        return true;
    }
    if (scan->position >= scan->file_size)
        return false;
    int64_t start = trusted_header(scan, stream, scan->position);
    // An end marker is trusted only where the file ends; alone, it belongs to no archive.
    if (start >= 0 && header_verdict_at(stream, start) == HEADER_END_MARKER)
        start = -1;
    if (start < 0) {
        scan->found = {FOUND_GAP, scan->position, scan->file_size, 0, 0};
        scan->position = scan->file_size;
        return true;
    }
    const FoundStretch chain = follow_chain(reader, scan, stream, start);
    if (start > scan->position) {
        scan->found = {FOUND_GAP, scan->position, start, 0, 0};
        scan->waiting = chain;
        scan->is_waiting = true;
        scan->position = start;
        return true;
    }
    scan->found = chain;
    scan->position = chain.end;
    return true;
}

const char* found_kind_name(int kind)
{
    switch (kind) {
    case FOUND_ARCHIVE: return "archive";
    case FOUND_FRAGMENT: return "fragment";
    default: return "gap";
    }
}

const char* chain_verdict_name(int verdict)
{
    switch (verdict) {
    case CHAIN_COMPLETE: return "complete";
    case CHAIN_TRUNCATED: return "truncated";
    default: return "broken";
    }
}
