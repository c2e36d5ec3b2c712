// The progress bar of test and extract on a terminal: bytes done of the total, and
// the rate, on standard error, once the work has lasted about a second.
#pragma once
#include <cstdint>

// Whether a bar may be drawn at all: standard error is a terminal, and the command
// and -q allow it.
bool progress_bar_wanted();
// Draws the bar for done of total bytes (total 0: unknown), when it is time to.
void update_progress_bar(uint64_t done, uint64_t total);
// Takes the bar off the line before other text goes to standard error, and at the end.
void clear_progress_bar();
