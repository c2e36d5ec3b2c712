// The few POSIX calls that the end-to-end suites built for Windows make, done with
// the Windows ones, so that those suites compile there unchanged.
#pragma once
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>

#include <cstddef>
#include <ctime>

// No Windows run ends by a signal (RunResult::signal stays 0): the number only
// lets the suites compile, and the tests that expect it are not run there.
constexpr int SIGPIPE = 13;

// 1970-01-01 in the 100 ns ticks from 1601 of a FILETIME.
constexpr long long UNIX_EPOCH_IN_TICKS = 116444736000000000LL;

inline int mkdir(const char* path, int)
{
    return _mkdir(path);
}

inline int link(const char* existing, const char* name)
{
    return CreateHardLinkA(name, existing, nullptr) ? 0 : -1;
}

inline long long pwrite(int fd, const void* bytes, size_t count, long long offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) != offset)
        return -1;
    return _write(fd, bytes, static_cast<unsigned>(count));
}

// utimensat(AT_FDCWD, path, times, 0), each time left as it is by UTIME_OMIT.
constexpr int AT_FDCWD = -100;
constexpr long UTIME_OMIT = (1L << 30) - 2;

inline bool to_file_time(const timespec& t, FILETIME& file_time)
{
    const long long ticks = UNIX_EPOCH_IN_TICKS + static_cast<long long>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
    file_time.dwLowDateTime = static_cast<DWORD>(ticks);
    file_time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t.tv_nsec != UTIME_OMIT;
}

inline int utimensat(int, const char* path, const timespec times[2], int)
{
    HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    FILETIME access, modification;
    bool set_access = to_file_time(times[0], access), set_modification = to_file_time(times[1], modification);
    bool done = SetFileTime(file, nullptr, set_access ? &access : nullptr, set_modification ? &modification : nullptr);
    CloseHandle(file);
    return done ? 0 : -1;
}
#endif
