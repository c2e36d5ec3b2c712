// The time is set on a fresh open, after the data is closed, so no later write can
// change it; attributes come last because read-only would forbid that open.
#include "members/file_time.h"

#include <cstdio>

#include "archive/vev_format.h"
#include "platform/platform.h"

int16_t set_file_time_and_mode(const char* file_path, uint32_t modified_time, uint16_t member_mode,
                               uint16_t origin_system)
{
    FILE* stream = open_output_file(file_path, "r+b");
    if (stream == nullptr)
        return -1;
    int result = set_file_time(stream, static_cast<uint16_t>(modified_time >> 16),
                               static_cast<uint16_t>(modified_time & 0xFFFF));
    std::fclose(stream);
    if (origin_system == NATIVE_SYSTEM && set_file_attributes(file_path, member_mode) != 0)
        return -1;
    return static_cast<int16_t>(result);
}
