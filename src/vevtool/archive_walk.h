// The walk of one archive's headers, ahead of the work on its members: from the
// first header to the end marker, or with --salvage past damage, every item in
// archive order. It reads headers only.
#pragma once
#include <string>
#include <vector>

#include "listing/reader.h"
#include "vevtool/run_state.h"

// The archive of run open (a pipe or device kept in a temporary file first);
// false with the message for the error record, and with run_out_of_descriptors
// set when the process has no descriptor left.
bool open_run_archive(ArchiveRun& run, std::string& message, bool& run_out_of_descriptors);
// The next items of the walk into made (reader over the archive): the archive
// record first, then a member, a damage, or the end (or a fatal error, which ends
// the walk too). Only the walk's own fields of run change.
void walk_step(Reader& reader, ArchiveRun& run, std::vector<ItemPointer>& made);
// A FatalError's text as a record gives it.
std::string fatal_text(const FatalError& error);
