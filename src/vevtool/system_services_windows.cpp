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
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

FILE* open_memory_file()
{
    return open_temporary_file();
}

FILE* open_prefix_stream(FILE*, uint64_t)
{
    return nullptr;   // the whole member goes to a temporary file instead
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

std::string whole_folder_path(const std::string& dir)
{
    const std::wstring wide = windows_path(dir.c_str());
    if (wide.size() < 2 || wide[1] != L':' || (wide.size() > 2 && wide[2] == L'\\'))
        return dir;
    std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length = full.empty() ? 0 : GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (length == 0 || length >= full.size())
        return dir;
    full.resize(length);
    return utf8_of(full);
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
    // The processors of the process's affinity mask, as on Linux.
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1)
            count++;
        return count;
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? static_cast<unsigned>(system.dwNumberOfProcessors) : 1;
}

void keep_bytes_exact(int fd)
{
    _setmode(fd, _O_BINARY);
}

std::string path_from_here(const std::string& path)
{
    std::error_code failure;
    std::filesystem::path whole = std::filesystem::absolute(std::filesystem::u8path(path), failure);
    if (failure)
        return path;
    return whole.u8string();
}

unsigned descriptors_left()
{
    return 1u << 20;   // handles are not the scarce resource here
}

void share_one_memory_arena() {}

unsigned long process_id()
{
    return static_cast<unsigned long>(GetCurrentProcessId());
}

void cut_file_back(const std::string& path, int64_t size)
{
    HANDLE file = CreateFileW(windows_path(path.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER at;
    at.QuadPart = size;
    if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
    CloseHandle(file);
}

bool standard_output_closed()
{
    return false;
}

namespace {

volatile sig_atomic_t stop_signal = 0;

void note_stop(int signal_number)
{
    stop_signal = signal_number;
    // The C runtime puts the default back before each call.
    std::signal(signal_number, note_stop);
}

}  // namespace

void catch_stopping_signals()
{
    for (int s : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(s, note_stop);
}

int stopping_signal()
{
    return stop_signal;
}

std::string signal_description(int signal_number)
{
    switch (signal_number) {
    case SIGINT:
        return "Interrupt";
    case SIGTERM:
        return "Terminated";
    case SIGBREAK:
        return "Break";
    default:
        return "signal " + std::to_string(signal_number);
    }
}

void hold_stopping_signals() {}

void release_stopping_signals() {}

void ignore_closed_output_signal() {}

void die_of_closed_output()
{
    _exit(128 + 13);   // as a filter ends on Linux
}

void end_process_now(int status)
{
    _exit(status);
}

int write_standard(int fd, const char* bytes, size_t count)
{
    // Through the C runtime's text mode, which gives each line its CR LF: records carry LF, as on Linux.
    while (count > 0) {
        unsigned piece = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
        int n = _write(fd, bytes, piece);
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return EIO;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}
#endif
