// What a worker shares with the parent and with its helpers, and the work of the
// helpers. A leaf below the processes that start them: archive_walk.cpp defines
// the work and the linker binds it, so the process layer never includes the walk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/salvage_walk.h"

constexpr int PIPE_BUFFER_SIZE = 1 << 20;   // of each channel of a worker

// What a worker shares with the parent, in memory both see.
constexpr size_t FATAL_MESSAGE_SIZE = 1024;
struct WorkerShare {
    uint64_t bytes_done;      // through the sink so far
    uint64_t bytes_total;     // what there is to do, 0 while unknown
    int64_t header_offset;    // of the header being read or the member being worked, -1 before the first
    char fatal_message[FATAL_MESSAGE_SIZE];   // what ended the worker, written by the core's fatal path
    char member_path[FATAL_MESSAGE_SIZE];     // --salvage: where the member being worked is written
};

struct ArchiveJob {
    std::string path;     // as given
    int position;         // among the archives of the command line, from 0
    int spool_fd;         // the spooled standard input for "-" (for a helper: the worker's open archive), else -1
};

// How far a salvage has come, in memory the worker shares with the helper that
// does the work: when a fatal error ends the helper (the core's decoders end the
// process on damaged data), the worker reports the member it was in and a new
// helper goes on from here. The flags of the patterns and index ranges used
// follow the record, a byte each.
struct SalvageProgress {
    SalvageWalk walk;
    int64_t members;
    int64_t failures;
    bool damage_found;
    bool in_member;          // the helper ended inside the work of walk.member
    int64_t member_index;
};

// The work of the helpers (see helper_processes.h). The bytes there are to
// produce, from the headers ahead of the archive stream's position, into
// share->bytes_total.
void count_work_ahead(WorkerShare* share);
// The salvage walk from where progress stands to its end, every member worked as
// without --salvage, with its data as far as the file holds it.
void walk_on(SalvageProgress* progress, WorkerShare* share);
// For a helper that starts as a process of its own: the worker's state again, as
// far as a helper needs it. The archive opened from job, the tally fresh, the
// records going on for the archive; the worker's folder is the helper's already.
void resume_walk(const ArchiveJob& job);
