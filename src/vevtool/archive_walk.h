// One archive from its first header to its end marker, in a worker process: each
// member described, and tested or extracted as the command says.
#pragma once
#include <cstdint>

#include "vevtool/worker_share.h"

// The member whose header was just loaded from header_offset, with the archive
// stream at its data: reported, and tested or extracted as the command says; the
// stream ends at the next header.
void work_member(int64_t index, int64_t header_offset);

// Walks the archive; the worker's exit status. Fatal errors exit from inside with
// EXIT_ARCHIVE_UNREADABLE, their message in share->fatal_message.
int walk_archive(const ArchiveJob& job, WorkerShare* share);
