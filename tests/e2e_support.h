// Shared pieces of the end-to-end tests: archives on disk, expected output pieces.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "run_deded.h"
#ifdef _WIN32
#include "posix_windows.h"
#endif

namespace e2e {

using vevkit::Bytes;
using vevkit::RunResult;
using vevkit::TempDir;

// Returns the path it wrote to, so a test can build the archive and name it in one step.
inline std::string put_archive(const TempDir& dir, const std::string& name, const vevkit::ArchiveLayout& layout)
{
    vevkit::write_file(dir.file(name), vevkit::build_archive(layout));
    return dir.file(name);
}

inline std::string file_text(const std::string& path)
{
    Bytes b = vevkit::read_file(path);
    return std::string(b.begin(), b.end());
}

// What the file of a text member holds: on Windows the C runtime writes each LF as CR LF.
template <class Text>
Text text_file(const Text& lines)
{
#ifdef _WIN32
    Text crlf;
    for (auto c : lines) {
        if (c == '\n')
            crlf.push_back('\r');
        crlf.push_back(c);
    }
    return crlf;
#else
    return lines;
#endif
}

inline bool ends_with(const std::string& text, const std::string& tail)
{
    // The size test comes first: with a tail longer than the text the subtraction would wrap
    // around. An empty tail matches any text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline std::string banner_fatal(const std::string& message)
{
    return std::string(vevkit::BANNER_LINE) + "\n" + message + "\n";
}

inline std::string tested(const std::string& name, int first_tick, int ticks, bool ok = true)
{
    char line[600];
    // A short name is padded with blanks to 25 columns; a longer one pushes the rest of the line
    // to the right.
    std::snprintf(line, sizeof line, "Testing    %-25s  ", name.c_str());
    return line + vevkit::spinner(first_tick, ticks) + (ok ? "CRC OK\n" : "CRC error!\n");
}

inline std::string extracted(const std::string& path, int first_tick, int ticks, bool ok = true,
                             bool foreign_binary = false)
{
    char line[600];
    std::snprintf(line, sizeof line, "Extracting %-25s", path.c_str());
    // The notice stands between the padded name and the two blanks before the spinner, so those
    // blanks are added here and not in the format, as tested() does.
    return line + std::string(foreign_binary ? "  Binary file!" : "") + "  " + vevkit::spinner(first_tick, ticks) +
           (ok ? "CRC OK\n" : "CRC error!\n");
}

inline std::string files_line(int count)
{
    char line[32];
    // Right-aligned in five columns: 3 gives four blanks and then "3 file(s)".
    std::snprintf(line, sizeof line, "%5d file(s)\n", count);
    return line;
}

inline std::string errors_line(int count)
{
    char line[64];
    std::snprintf(line, sizeof line, "\nFound %5d error(s)!\n", count);
    return line;
}

// Sets TZ for the runs that follow (null: unset), in the form both systems' runs read.
inline void set_zone(const char* zone)
{
#ifdef _WIN32
    _putenv_s("TZ", zone != nullptr ? zone : "");
#else
    if (zone != nullptr)
        setenv("TZ", zone, 1);
    else
        unsetenv("TZ");
#endif
}

// The local time a DOS packed value stands for.
inline time_t dos_local_time(uint32_t packed)
{
    std::tm t = {};
    t.tm_year = static_cast<int>(packed >> 25) + 80;
    t.tm_mon = static_cast<int>((packed >> 21) & 0x0F) - 1;
    t.tm_mday = static_cast<int>((packed >> 16) & 0x1F);
    t.tm_hour = static_cast<int>((packed >> 11) & 0x1F);
    t.tm_min = static_cast<int>((packed >> 5) & 0x3F);
    t.tm_sec = static_cast<int>((packed & 0x1F) * 2);
    t.tm_isdst = -1;
#ifdef _WIN32
    // By the system's zone rules for that date, as deded takes them: the C
    // runtime's mktime reads TZ in a form of its own ("CET-1CEST") and misreads
    // a zone name such as Europe/Berlin.
    SYSTEMTIME local = {}, universal;
    local.wYear = static_cast<WORD>(t.tm_year + 1900);
    local.wMonth = static_cast<WORD>(t.tm_mon + 1);
    local.wDay = static_cast<WORD>(t.tm_mday);
    local.wHour = static_cast<WORD>(t.tm_hour);
    local.wMinute = static_cast<WORD>(t.tm_min);
    local.wSecond = static_cast<WORD>(t.tm_sec);
    FILETIME when;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) || !SystemTimeToFileTime(&universal, &when))
        return -1;
    return static_cast<time_t>(
        ((static_cast<long long>(when.dwHighDateTime) << 32 | when.dwLowDateTime) - UNIX_EPOCH_IN_TICKS) / 10000000);
#else
    return std::mktime(&t);
#endif
}

inline struct stat stat_of(const std::string& path)
{
    struct stat info = {};
    ::stat(path.c_str(), &info);
    return info;
}

}  // namespace e2e
