// Pieces of a plain file mapped for reading, so large members are checked and
// written without a copy into a buffer. A page that cannot be read in (the file
// shrank meanwhile, or the device failed) raises SIGBUS on access: a front end
// that maps runs the work on mapped bytes under a guard of its own (a MappedRunner)
// that turns that into a failed call. The library installs no such guard.
#pragma once
#include <cstddef>
#include <cstdint>

struct FileMapping {
    void* start;
    size_t length;
};

// The folio size in which the page cache holds large files (the huge page size
// of x86-64 and of 4 KiB-page arm64); a mapping of at least this length is placed
// on a multiple of it, so whole folios can be mapped at once.
constexpr int64_t LARGE_FOLIO_SIZE = int64_t{2} << 20;

// The unit of map offsets; a multiple of 4096.
size_t file_page_size();
// Maps length bytes from offset, a multiple of file_page_size(); false when the
// system refuses (or has no mappings).
bool map_file(int descriptor, int64_t offset, size_t length, FileMapping& mapping);
void unmap_file(FileMapping& mapping);
using MappedWork = void (*)(void* context, const uint8_t* bytes, size_t count);
// Runs work(context, bytes, count); false when a page of them could not be read,
// with the work cut short there.
using MappedRunner = bool (*)(MappedWork work, void* context, const uint8_t* bytes, size_t count);
// The runner without a guard: a page that fails to read in ends the process.
bool run_on_mapped_unguarded(MappedWork work, void* context, const uint8_t* bytes, size_t count);
