// Windows reads at offsets and whole writes, beside the Linux ones.
#ifdef _WIN32
#include "platform/file_io.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

namespace {

HANDLE handle_of(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

}  // namespace

int plain_file_descriptor(FILE* stream)
{
    int fd = _fileno(stream);
    BY_HANDLE_FILE_INFORMATION info;
    return fd >= 0 && GetFileType(handle_of(fd)) == FILE_TYPE_DISK &&
                   GetFileInformationByHandle(handle_of(fd), &info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
               ? fd
               : -1;
}

size_t read_file_at(int descriptor, int64_t offset, uint8_t* buffer, size_t count)
{
    // A read at an offset moves the file pointer of a synchronous handle: it is
    // put back, as the interface promises.
    HANDLE file = handle_of(descriptor);
    LARGE_INTEGER zero = {}, kept;
    if (!SetFilePointerEx(file, zero, &kept, FILE_CURRENT))
        return 0;
    size_t done = 0;
    while (done < count) {
        OVERLAPPED at = {};
        uint64_t position = static_cast<uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD want = count - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count - done);
        DWORD got = 0;
        if (!ReadFile(file, buffer + done, want, &got, &at) || got == 0)
            break;
        done += got;
    }
    SetFilePointerEx(file, kept, nullptr, FILE_BEGIN);
    return done;
}

int64_t file_size(int descriptor)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_of(descriptor), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

bool write_file(int descriptor, const uint8_t* bytes, size_t count, int* error)
{
    // Through the C runtime, so that a text-mode descriptor gets its CR LF.
    while (count > 0) {
        unsigned piece = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
        int n = _write(descriptor, bytes, piece);
        if (n <= 0) {
            if (error != nullptr)
                *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Windows grows files fast enough without a reservation.
bool reserve_file_space(int, int64_t, int64_t, ReleaseSlot*)
{
    return false;
}

bool release_space_past_end(int, ReleaseSlot* slot)
{
    if (slot != nullptr)
        *slot = -1;
    return true;
}

void settle_reserved_space(ReleaseSlot* slot)
{
    *slot = -1;
}

// Pipes and consoles cannot seek; a file on disk, or a stream in memory, can.
bool stream_can_seek(FILE* stream)
{
    int fd = _fileno(stream);
    return fd < 0 || GetFileType(handle_of(fd)) == FILE_TYPE_DISK;
}
#endif
