// One archive from its first header to its end marker, in a worker process: each
// member described, and tested or extracted as the command says.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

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
    int spool_fd;         // the spooled standard input for "-", else -1
};

// The member whose header was just loaded from header_offset, with the archive
// stream at its data: reported, and tested or extracted as the command says; the
// stream ends at the next header.
void work_member(int64_t index, int64_t header_offset);

// Walks the archive; the worker's exit status. Fatal errors exit from inside with
// EXIT_ARCHIVE_UNREADABLE, their message in share->fatal_message.
int walk_archive(const ArchiveJob& job, WorkerShare* share);
