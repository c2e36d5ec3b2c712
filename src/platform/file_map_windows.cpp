// No mappings on Windows: a page that fails to read in raises an exception there
// that only __try could catch, so the archive is read with plain reads instead.
#ifdef _WIN32
#include "platform/file_map.h"

size_t file_page_size()
{
    return 65536;   // the allocation granularity that map offsets would need
}

bool map_file(int, int64_t, size_t, FileMapping&)
{
    return false;
}

void unmap_file(FileMapping& mapping)
{
    mapping.start = nullptr;
    mapping.length = 0;
}

bool run_on_mapped_unguarded(MappedWork work, void* context, const uint8_t* bytes, size_t count)
{
    work(context, bytes, count);
    return true;
}
#endif
