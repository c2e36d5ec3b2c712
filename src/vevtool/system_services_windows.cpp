// Windows forms of vevtool's system services, beside the Linux ones: names go
// through the platform layer's windows_path, temporary files live in the user's
// temporary folder (the C runtime's tmpfile would put them at the root of the
// drive, where a user may not write), and patterns match as fnmatch does.
#ifdef _WIN32
#include "vevtool/system_services.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows_path.h"
#include "vevtool/glob_match.h"

FILE* open_temporary_file()
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"vev", 0, name) == 0) {
        errno = ENOENT;
        return nullptr;
    }
    // Made empty by GetTempFileNameW; from now on only this handle knows it.
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(name);
        errno = EACCES;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd == -1) {
        CloseHandle(file);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr)
        _close(fd);
    return stream;
}

FILE* open_archive_file(const std::string& path, std::string& reason)
{
    FILE* file = open_file(path.c_str(), "rb");
    if (file != nullptr)
        return file;
    // A folder does not open as a stream here: said as on Linux.
    DWORD attributes = GetFileAttributesW(windows_path(path.c_str()).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        reason = "is a folder";
    else
        reason = std::strerror(errno);
    return nullptr;
}

bool reads_regular_file(FILE* stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return GetFileType(handle) == FILE_TYPE_DISK;
}

bool entry_exists(const std::string& path)
{
    return path_exists(path.c_str()) != 0;
}

bool enter_folder(const std::string& dir)
{
    return _wchdir(windows_path(dir.c_str()).c_str()) == 0;
}

bool pattern_matches(const char* pattern, const char* text)
{
    return glob_matches(pattern, text);
}

bool standard_error_is_terminal()
{
    // A console, and one that takes the bar's escape sequence (Windows 10 on).
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) &&
           ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING));
}

unsigned processor_count()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? static_cast<unsigned>(system.dwNumberOfProcessors) : 1;
}

void keep_bytes_exact(int fd)
{
    _setmode(fd, _O_BINARY);
}
#endif
