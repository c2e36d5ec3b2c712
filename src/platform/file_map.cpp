/*
 * Maps pieces of a file read-only through mmap, or under Emscripten refuses every request so that
 * callers must read instead; the runner at the end serves both builds.
 */
#include "platform/file_map.h"

#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#include <unistd.h>

#endif

#ifdef __EMSCRIPTEN__

// The browser's file system is memory already: the buffered reads serve.
size_t file_page_size()
{
    return 4096;
}

bool map_file(int, int64_t, size_t, FileMapping&)
{
    return false;
}

void unmap_file(FileMapping&) {}


#else

size_t file_page_size()
{
    static const size_t size = [] {
        long page = sysconf(_SC_PAGESIZE);
        // A failed query gives -1 and falls back to 4096, as would 6144; 16384 is kept.
        return page >= 4096 && page % 4096 == 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

bool map_file(int descriptor, int64_t offset, size_t length, FileMapping& mapping)
{
    void* start = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, static_cast<off_t>(offset));
    // On failure, a zero length included, mapping keeps its old values.
    if (start == MAP_FAILED)
        return false;
    mapping.start = start;
    mapping.length = length;
    return true;
}

void unmap_file(FileMapping& mapping)
{
    munmap(mapping.start, mapping.length);
    mapping.start = nullptr;
    mapping.length = 0;
}

#endif

bool run_on_mapped_unguarded(MappedWork work, void* context, const uint8_t* bytes, size_t count)
{
    work(context, bytes, count);
    // Reached only once work has returned, so this runner never reports false.
    return true;
}
