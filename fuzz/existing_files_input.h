// Input of fuzz_existing_files: an archive, then TREE_MARKER and a description of
// the files and directories that exist before the extraction. Without the marker
// the whole input is the archive and nothing exists beforehand.
//
// Description: one byte of options (bit 0: the archive lies inside the extraction
// folder), then up to MAX_TREE_ENTRIES entries of three bytes and a name:
//   kind: bits 0-1 what (0 file, 1 read-only file, 2 directory, 3 read-only directory),
//         bits 2-3 its path (0 the full name of header ref, 1 its bare name, 2 the
//         directory part of the full name, 3 the explicit name that follows),
//         bit 4 placed beside the extraction folder instead of inside it,
//         bits 5-6 file size (0 size * 17, 1 the continuation offset of header ref,
//         2 one byte less, 3 one byte more);
//   ref: the index of a valid header in the archive, or the explicit name's length;
//   size.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzing {

constexpr char TREE_MARKER[] = "@tree@";
constexpr size_t TREE_MARKER_SIZE = sizeof TREE_MARKER - 1;
constexpr size_t MAX_TREE_ENTRIES = 8;

// The size of the archive part: up to the last marker, or all of the input.
inline size_t archive_part_size(const uint8_t* data, size_t size)
{
    const uint8_t* marker = reinterpret_cast<const uint8_t*>(TREE_MARKER);
    const uint8_t* end = data + size;
    const uint8_t* found = std::find_end(data, end, marker, marker + TREE_MARKER_SIZE);
    return found == end ? size : static_cast<size_t>(found - data);
}

}  // namespace fuzzing
