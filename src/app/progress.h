// The console spinner that the stored copy and the decoders step: progress_tick and
// progress_ticks are the reader's routines (archive/archive_reader.h), writing into
// its console. A front end that draws its own progress (from the sink's byte count)
// turns spinner_shown off; deded keeps it on.
#pragma once

constexpr char SPINNER_CHARS[4] = {'|', '/', '-', '\\'};
