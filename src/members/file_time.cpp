// Set through the output file's own descriptor once all its data is flushed, so no
// later write changes the time and no path is looked up again; attributes come last.
#include "members/file_time.h"

#include "archive/vev_format.h"
#include "platform/platform.h"

int16_t MemberReader::set_file_time_and_mode(FILE* stream, uint32_t modified_time, uint16_t member_mode,
                                             uint16_t origin_system)
{
    int result = set_file_time(stream, static_cast<uint16_t>(modified_time >> 16),
                               static_cast<uint16_t>(modified_time & 0xFFFF), time_cache);
    if (origin_system == NATIVE_SYSTEM && set_file_attributes(stream, member_mode) != 0)
        return -1;
    return static_cast<int16_t>(result);
}
