// The worker's side: the helpers that it starts beside its walk, each doing
// work of worker_share.h in a process of its own. Linux forks them
// (helper_processes.cpp); Windows starts the program again, as for a worker
// (helper_processes_windows.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "vevtool/worker_share.h"

// Memory that the worker shares with its helpers, zeroed; null when there is none.
void* share_with_helpers(size_t bytes);
void unshare_with_helpers(void* memory, size_t bytes);
// A helper that runs count_work_ahead from the archive stream's position; its
// number, or -1 when none could start.
int64_t start_counting(const ArchiveJob& archive, WorkerShare* share);
void stop_counting(int64_t counter);
// What ended the helper of walk_on_in_helper.
constexpr int HELPER_DONE = 0;         // it walked to the end
constexpr int HELPER_FAILED = 1;       // a fatal error, its message in share->fatal_message
constexpr int HELPER_NOT_STARTED = 2;  // errno set
// The salvage walk from progress on (walk_on), in a helper of its own; progress
// is memory from share_with_helpers.
int walk_on_in_helper(const ArchiveJob& archive, SalvageProgress* progress, WorkerShare* share);
