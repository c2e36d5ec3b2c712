// Windows stand-ins for the DOS file services, beside the Linux ones: paths in
// wide characters, output files created exclusively or opened without following a
// reparse point at any component, packed times as local time through the
// system's zone rules, the DOS attribute word applied whole.
#ifdef _WIN32
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/windows_path.h"

namespace {

// Code page 437 for names that are no UTF-8: what a DOS archiver wrote.
constexpr UINT DOS_CODE_PAGE = 437;
// Past this length a path needs the \\?\ form (CreateDirectoryW allows 12 less).
constexpr size_t CLASSIC_PATH_LIMIT = MAX_PATH - 12;

std::wstring widen(const char* text, UINT code_page, DWORD flags)
{
    int length = MultiByteToWideChar(code_page, flags, text, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(code_page, flags, text, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

std::wstring windows_name(const char* path)
{
    std::wstring wide = widen(path, CP_UTF8, MB_ERR_INVALID_CHARS);
    return wide.empty() && path[0] != '\0' ? widen(path, DOS_CODE_PAGE, 0) : wide;
}

bool is_windows_device(const std::wstring& name)
{
    size_t stem = name.find(L'.');
    if (stem == std::wstring::npos)
        stem = name.size();
    // Windows drops trailing spaces and dots: "nul .txt" and "nul." are NUL too.
    while (stem > 0 && (name[stem - 1] == L' ' || name[stem - 1] == L'.'))
        stem--;
    std::wstring upper;
    for (size_t i = 0; i < stem; i++)
        upper += name[i] >= L'a' && name[i] <= L'z' ? static_cast<wchar_t>(name[i] - L'a' + L'A') : name[i];
    static const wchar_t* const DEVICES[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : DEVICES)
        if (upper == device)
            return true;
    if (upper.size() != 4 || (upper.compare(0, 3, L"COM") != 0 && upper.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t digit = upper[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
}

std::wstring windows_path(const char* path)
{
    std::wstring wide = windows_name(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    if (wide.size() < CLASSIC_PATH_LIMIT || wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return wide;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
    full.resize(length);
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string utf8_of(const std::wstring& wide)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], length, nullptr, nullptr);
    text.pop_back();
    return text;
}

void take_arguments(int argc, wchar_t** wide_argv, Utf8Arguments& arguments)
{
    for (int i = 0; i < argc; i++)
        arguments.texts.push_back(utf8_of(wide_argv[i]));
    for (std::string& text : arguments.texts)
        arguments.argv.push_back(&text[0]);
    arguments.argv.push_back(nullptr);
}

std::wstring quoted_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

namespace {

FILE* open_wide(const std::wstring& path, const char* mode)
{
    std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

}  // namespace

FILE* open_file(const char* path, const char* mode)
{
    return open_wide(windows_path(path), mode);
}

FILE* open_file_any_case(const char* as_typed, const char* path, const char* mode)
{
    // Names on Windows are found without regard to case already, and a directory
    // does not open as a stream. The archive's name came from the command line, in UTF-8.
    FILE* stream = open_wide(windows_path(as_typed), mode);
    return stream != nullptr ? stream : open_wide(windows_path(path), mode);
}

namespace {

HANDLE handle_of(FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& info)
{
    return static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

GuardedFile guard_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &info))
        return GuardedFile{false, 0, 0};
    return GuardedFile{true, info.dwVolumeSerialNumber, file_index(info)};
}

bool is_guarded(const OutputGuards& guards, const BY_HANDLE_FILE_INFORMATION& info)
{
    for (const GuardedFile& file : guards.files)
        if (file.set && info.dwVolumeSerialNumber == file.device && file_index(info) == file.inode)
            return true;
    return false;
}

bool is_reparse_or_directory(DWORD attributes, DWORD kind)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != kind;
}

// The directories that lead to the last component of path, each opened without
// following a reparse point and held without delete sharing, so that none can be
// swapped for a link until release_dirs; false when one is no plain directory.
// A drive or root at the start is the user's and is not looked at.
bool hold_parent_dirs(const char* path, std::vector<HANDLE>& held)
{
    std::string prefix;
    bool first = true;
    for (const char* c = path; *c != '\0'; c++) {
        if (is_separator(*c) && !prefix.empty() && !is_separator(prefix.back()) &&
            !(first && prefix.find(':') != std::string::npos)) {
            HANDLE dir = CreateFileW(windows_path(prefix.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (dir == INVALID_HANDLE_VALUE)
                return false;
            held.push_back(dir);
            BY_HANDLE_FILE_INFORMATION info;
            if (!GetFileInformationByHandle(dir, &info) ||
                is_reparse_or_directory(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY))
                return false;
            // wine shows a Linux link to a folder as a reparse point only to a query
            // by path; the folder is held, so the answer stays true.
            const DWORD by_path = GetFileAttributesW(windows_path(prefix.c_str()).c_str());
            if (by_path == INVALID_FILE_ATTRIBUTES || (by_path & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                return false;
        }
        if (is_separator(*c) && !prefix.empty())
            first = false;
        prefix += *c;
    }
    return true;
}

void release_dirs(std::vector<HANDLE>& held)
{
    for (HANDLE dir : held)
        CloseHandle(dir);
    held.clear();
}

HANDLE create_file(const std::wstring& path, DWORD disposition)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The regular file path, never through a reparse point and never a guarded file.
// With create a new name is made by an exclusive create; a link standing at the
// name itself, or a file with other names, is removed first and a new file made
// in its place, as the Linux layer does; without create both are refused. An
// existing file is truncated when truncate is set.
HANDLE open_regular_file(const char* path, bool create, bool truncate, const OutputGuards& guards)
{
    std::vector<HANDLE> held;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (hold_parent_dirs(path, held)) {
        const std::wstring wide = windows_path(path);
        if (create)
            file = create_file(wide, CREATE_NEW);
        if (file == INVALID_HANDLE_VALUE && (!create || GetLastError() == ERROR_FILE_EXISTS)) {
            file = create_file(wide, OPEN_EXISTING);
            BY_HANDLE_FILE_INFORMATION info = {};
            bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
            bool shared = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                          ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1);
            bool plain = known && !shared && !is_reparse_or_directory(info.dwFileAttributes, 0) && !is_guarded(guards, info);
            if (!plain && file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
                file = INVALID_HANDLE_VALUE;
            }
            if (known && shared && create && !is_guarded(guards, info) && DeleteFileW(wide.c_str()))
                file = create_file(wide, CREATE_NEW);
            else if (plain && truncate && !SetEndOfFile(file)) {
                CloseHandle(file);
                file = INVALID_HANDLE_VALUE;
            }
        }
    }
    release_dirs(held);
    return file;
}

}  // namespace

void protect_from_output(OutputGuards& guards, FILE* stream)
{
    guards.files[0] = guard_of(stream != nullptr ? handle_of(stream) : INVALID_HANDLE_VALUE);
    guards.files[1] = guard_of(stream != nullptr ? GetStdHandle(STD_OUTPUT_HANDLE) : INVALID_HANDLE_VALUE);
}

namespace {

// A stream over the handle, which it then owns; null (the handle closed) when none.
FILE* stream_of_handle(HANDLE file, const char* mode)
{
    // Text members ("w", "r+") get the CR LF of this system from the C runtime.
    bool text = mode[std::char_traits<char>::length(mode) - 1] != 'b';
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), text ? _O_TEXT : _O_BINARY);
    if (fd == -1) {
        CloseHandle(file);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr)
        _close(fd);
    return stream;
}

}  // namespace

FILE* open_output_file(const char* path, const char* mode, const OutputGuards& guards)
{
    bool create = mode[0] == 'w';
    HANDLE file = open_regular_file(path, create, create, guards);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return stream_of_handle(file, mode);
}

void guard_standard_error(OutputGuards& guards)
{
    guards.files[2] = guard_of(GetStdHandle(STD_ERROR_HANDLE));
}

namespace {

int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

}  // namespace

FILE* create_output_file(const char* path, const char* mode)
{
    std::vector<HANDLE> held;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (hold_parent_dirs(path, held))
        file = create_file(windows_path(path), CREATE_NEW);
    const DWORD error = GetLastError();
    release_dirs(held);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_of(error);
        return nullptr;
    }
    return stream_of_handle(file, mode);
}

int rename_output_file(const char* from, const char* to, bool replace, const OutputGuards& guards)
{
    std::vector<HANDLE> held;
    if (!hold_parent_dirs(from, held) || !hold_parent_dirs(to, held)) {
        release_dirs(held);
        return ENOTDIR;
    }
    const std::wstring wide_to = windows_path(to);
    int result = 0;
    if (replace) {
        HANDLE target = CreateFileW(wide_to.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
        if (target != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileInformationByHandle(target, &info)) {
                if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                    result = EISDIR;
                else if (is_guarded(guards, info))
                    result = EINVAL;
                else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
                    // A read-only file is replaced like any other, as on Linux.
                    SetFileAttributesW(wide_to.c_str(), info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            }
            CloseHandle(target);
        }
    }
    if (result == 0 &&
        !MoveFileExW(windows_path(from).c_str(), wide_to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        result = errno_of(GetLastError());
    release_dirs(held);
    return result;
}

int remove_output_file(const char* path)
{
    std::vector<HANDLE> held;
    int result = ENOTDIR;
    if (hold_parent_dirs(path, held)) {
        const std::wstring wide = windows_path(path);
        // A file made read-only by its member's attributes is removed all the same.
        if (!DeleteFileW(wide.c_str()) &&
            !(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL) && DeleteFileW(wide.c_str())))
            result = errno_of(GetLastError());
        else
            result = 0;
    }
    release_dirs(held);
    return result;
}

int path_exists(const char* path)
{
    return GetFileAttributesW(windows_path(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

int folder_exists(const char* path)
{
    const DWORD attributes = GetFileAttributesW(windows_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                   (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0
               ? 1
               : 0;
}

int make_dir(const char* path)
{
    std::vector<HANDLE> held;
    int made = hold_parent_dirs(path, held) && CreateDirectoryW(windows_path(path).c_str(), nullptr) ? 1 : 0;
    release_dirs(held);
    return made;
}

namespace {

// Minutes since 1 January of year at 00:00 for a SYSTEMTIME of the year.
int64_t minutes_into_year(int year, int month, int day, int hour, int minute)
{
    static const int DAYS_BEFORE[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int days = DAYS_BEFORE[month - 1] + (month > 2 && leap ? 1 : 0) + day - 1;
    return (static_cast<int64_t>(days) * 24 + hour) * 60 + minute;
}

// When a zone's rule takes effect in year: an absolute date, or day of week
// wDayOfWeek in week wDay (5: the last) of the month, in wall time before it.
int64_t transition_minute(const SYSTEMTIME& rule, int year)
{
    int day = rule.wDay;
    if (rule.wYear == 0) {
        static const int MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        int length = MONTH_DAYS[rule.wMonth - 1] + (rule.wMonth == 2 && leap ? 1 : 0);
        // Day of week of the 1st (Sakamoto's rule, 0 Sunday).
        static const int OFFSETS[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
        int y = rule.wMonth < 3 ? year - 1 : year;
        int first = (y + y / 4 - y / 100 + y / 400 + OFFSETS[rule.wMonth - 1] + 1) % 7;
        day = 1 + (rule.wDayOfWeek - first + 7) % 7 + 7 * (rule.wDay - 1);
        while (day > length)
            day -= 7;
    }
    return minutes_into_year(year, rule.wMonth, day, rule.wHour, rule.wMinute);
}

// Minutes to add to a wall time of year to get UTC, by the zone's rules of that
// year. A time that the change to summer time skips is taken in the time before
// it, and one that the change back repeats in standard time, as glibc's mktime
// does on Linux (which the Linux layer keeps to).
bool utc_offset_for(const DosDateTime& t, LONG& offset)
{
    DYNAMIC_TIME_ZONE_INFORMATION zone;
    TIME_ZONE_INFORMATION rules;
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ||
        !GetTimeZoneInformationForYear(static_cast<USHORT>(t.year), &zone, &rules))
        return false;
    offset = rules.Bias + rules.StandardBias;
    if (rules.StandardDate.wMonth == 0 || rules.DaylightDate.wMonth == 0)
        return true;
    const int64_t shift = rules.StandardBias - rules.DaylightBias;
    const int64_t wall = minutes_into_year(t.year, t.month, t.day, t.hour, t.minute);
    const int64_t summer_from = transition_minute(rules.DaylightDate, t.year) + shift;
    const int64_t summer_to = transition_minute(rules.StandardDate, t.year) - shift;
    const bool summer = summer_from < summer_to ? wall >= summer_from && wall < summer_to
                                                : wall >= summer_from || wall < summer_to;
    if (summer)
        offset = rules.Bias + rules.DaylightBias;
    return true;
}

// The UTC file time of DOS words; 0 or an error code.
int file_time_of(uint16_t dos_date, uint16_t dos_time, FILETIME& when)
{
    DosDateTime t;
    LONG offset = 0;
    if (!unpack_dos_date_time(dos_date, dos_time, t) || !utc_offset_for(t, offset))
        return EINVAL;
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(t.year);
    local.wMonth = static_cast<WORD>(t.month);
    local.wDay = static_cast<WORD>(t.day);
    local.wHour = static_cast<WORD>(t.hour);
    local.wMinute = static_cast<WORD>(t.minute);
    local.wSecond = static_cast<WORD>(t.second);
    FILETIME wall;
    if (!SystemTimeToFileTime(&local, &wall))
        return EINVAL;
    // FILETIME counts 100 ns.
    ULARGE_INTEGER moment;
    moment.LowPart = wall.dwLowDateTime;
    moment.HighPart = wall.dwHighDateTime;
    moment.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(offset) * 60 * 10000000);
    when.dwLowDateTime = moment.LowPart;
    when.dwHighDateTime = moment.HighPart;
    return 0;
}

}  // namespace

bool local_time_of_dos(uint16_t dos_date, uint16_t dos_time, int64_t& when)
{
    FILETIME moment;
    if (file_time_of(dos_date, dos_time, moment) != 0)
        return false;
    ULARGE_INTEGER ticks;   // 100 ns since 1601
    ticks.LowPart = moment.dwLowDateTime;
    ticks.HighPart = moment.dwHighDateTime;
    when = static_cast<int64_t>(ticks.QuadPart / 10000000) - 11644473600;
    return true;
}

int set_file_time(FILE* stream, uint16_t dos_date, uint16_t dos_time, TimeCache&)
{
    FILETIME when;
    const int failure = file_time_of(dos_date, dos_time, when);
    if (failure != 0)
        return failure;
    // DOS keeps no access time: only the modification time is set.
    return SetFileTime(handle_of(stream), nullptr, nullptr, &when) ? 0 : static_cast<int>(GetLastError());
}

int set_folder_time(const char* path, uint16_t dos_date, uint16_t dos_time, TimeCache&)
{
    FILETIME when;
    const int failure = file_time_of(dos_date, dos_time, when);
    if (failure != 0)
        return failure;
    // A junction or link at path is opened itself, not followed.
    HANDLE folder = CreateFileW(windows_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    const int result = SetFileTime(folder, nullptr, nullptr, &when) ? 0 : static_cast<int>(GetLastError());
    CloseHandle(folder);
    return result;
}

int set_file_attributes(FILE* stream, uint16_t attributes)
{
    constexpr uint16_t DOS_ATTR_KEPT = DOS_ATTR_READ_ONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE;
    FILE_BASIC_INFO info = {};   // zero times: left as they are
    info.FileAttributes = attributes & DOS_ATTR_KEPT;
    if (info.FileAttributes == 0)
        info.FileAttributes = FILE_ATTRIBUTE_NORMAL;   // 0 would mean "unchanged"
    return SetFileInformationByHandle(handle_of(stream), FileBasicInfo, &info, sizeof info)
               ? 0
               : static_cast<int>(GetLastError());
}
#endif
