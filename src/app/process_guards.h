// What a front end installs for the whole process, and the library never does:
// the release of an output file's reserved blocks when a signal ends the run, the
// guard that turns a mapped page that cannot be read in into a failed read, and
// the file size signal turned into a failed write. deded and vevtool share them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file_io.h"

// A write past the file size limit then fails as a write (EFBIG), as on a full
// disk, instead of ending the process by SIGXFSZ.
void ignore_file_size_signal();

// Catches the signals whose default ends the process and that a user, a terminal
// or a reader that left sends in the middle of a copy (SIGHUP, SIGINT, SIGQUIT,
// SIGPIPE, SIGTERM; only those left at their default). The handler gives back the
// blocks past the end of the file in the returned slot, then ends the process as
// the signal would have. For a reader's release_slot.
ReleaseSlot* catch_ending_signals();

// A reader's run_on_mapped: runs work(context, bytes, count) under a SIGBUS guard;
// false when a page of them could not be read, with the work cut short there.
bool guarded_run_on_mapped(void (*work)(void*, const uint8_t*, size_t), void* context, const uint8_t* bytes,
                           size_t count);
