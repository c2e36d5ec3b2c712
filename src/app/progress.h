// The console spinner that the stored copy and the decoders step. A front end
// that draws its own progress (from the sink's byte count) turns it off once at
// start-up; deded keeps it on.
#pragma once
#include <cstdint>

extern bool spinner_shown;       // true: each tick prints "(%c)\b\b\b" on stdout
extern uint16_t spinner_index;   // 0..3, next character of SPINNER_CHARS

void progress_tick();
// The same bytes as count calls of progress_tick, in few writes.
void progress_ticks(uint32_t count);
