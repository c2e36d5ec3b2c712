// The one output buffer of both decoders.
#include "decode/window.h"

alignas(64) uint8_t window_buffer[OUTPUT_BUFFER_SIZE];
bool window_history_written = false;
