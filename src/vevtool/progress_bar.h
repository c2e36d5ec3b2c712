// The progress bar of test and extract on a terminal: bytes done of the total, and
// the rate, on standard error, once the work has lasted about a second.
#pragma once
#include <cstdint>
#include <string>

// Draws the bar for done of total bytes (total 0: unknown), the time left and the
// member being worked, when it is time to.
void update_progress_bar(uint64_t done, uint64_t total, const std::string& member);
// Takes the bar off the line before other text goes to standard error, and at the end.
void clear_progress_bar();
