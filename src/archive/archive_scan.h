// Finds every archive inside a larger file (a disk image, a self-extracting
// program, archives joined end to end), the members left of one whose main header
// is lost, and the stretches that belong to none. Headers only: whether the
// members' data decodes is for the front end to find out.
#pragma once
#include <cstdint>

#include "archive/archive_stream.h"

struct ArchiveReader;

// Kinds of stretch.
constexpr int FOUND_ARCHIVE = 1;    // from a main header on
constexpr int FOUND_FRAGMENT = 2;   // member headers in a chain, with no main header before them
constexpr int FOUND_GAP = 3;        // bytes of no archive

// How an archive or fragment ends.
constexpr int CHAIN_COMPLETE = 0;    // at its end marker
// The file ends, or another header begins, inside its last header or member; or a
// header's extended headers do not end inside the file (the stretch ends after it).
constexpr int CHAIN_TRUNCATED = 1;
constexpr int CHAIN_BROKEN = 2;      // no header where the next belonged (the member before may be cut short)

struct FoundStretch {
    int kind;          // FOUND_*
    int64_t start;     // first byte; for an archive its main header, for a fragment its first member header
    int64_t end;       // one past the last byte: after the end marker, or where the chain stops
    int64_t members;   // archives and fragments
    int verdict;       // CHAIN_*, archives and fragments
};

struct ArchiveScan {
    int64_t file_size;
    int64_t position;       // where the next step goes on
    FoundStretch found;     // of the last step
    FoundStretch waiting;   // the archive or fragment after the gap just given
    bool is_waiting;
    // The last search for a trustworthy header: from searched_from on, none
    // before found_at (-1: none to the end of the file).
    int64_t searched_from;
    int64_t found_at;
};

// The stretches come in file order and cover the file without overlap. A chain is
// followed header by header over the members' data, so an archive stored inside a
// member is part of that member. Where a chain breaks or the file ends inside it,
// a header found inside its last member's data is taken for the start of whatever
// came after the cut; otherwise the stretch ends where the next header belonged.
//
// false when the stream's size cannot be known.
bool start_scan(ArchiveScan* scan, ArchiveStream* stream);
// The next stretch into scan->found; false once the whole file is given. The
// reader's member_header and header buffer are its scratch.
bool scan_step(ArchiveReader& reader, ArchiveScan* scan, ArchiveStream* stream);

// "archive", "fragment", "gap"; "complete", "truncated", "broken".
const char* found_kind_name(int kind);
const char* chain_verdict_name(int verdict);
