// Linux stand-ins for the DOS file services: names are found without regard to
// case for the archive, packed times are local time, read-only drops write bits.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

FILE* open_file(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

// The one entry of directory dir whose name equals name without regard to ASCII
// case; empty when there is none or more than one.
static std::string match_entry_any_case(const std::string& dir, const std::string& name)
{
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return std::string();
    std::string found;
    int matches = 0;
    while (dirent* entry = readdir(listing)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            matches++;
        }
    }
    closedir(listing);
    return matches == 1 ? found : std::string();
}

static std::string resolve_any_case(const std::string& path)
{
    std::string resolved;
    size_t start = 0;
    if (!path.empty() && path[0] == '/') {
        resolved = "/";
        start = 1;
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        std::string candidate = resolved + component;
        struct stat info;
        if (component != "." && component != ".." && lstat(candidate.c_str(), &info) != 0) {
            std::string match = match_entry_any_case(resolved.empty() ? "." : resolved, component);
            if (match.empty())
                return std::string();
            candidate = resolved + match;
        }
        resolved = candidate;
        if (end < path.size())
            resolved += '/';
    }
    return resolved;
}

// A directory opens for reading on Linux but is no archive: refuse it here.
static FILE* open_unless_directory(const char* path, const char* mode)
{
    FILE* stream = open_file(path, mode);
    struct stat info;
    if (stream != nullptr && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

FILE* open_file_any_case(const char* path, const char* mode)
{
    struct stat info;
    if (stat(path, &info) == 0 || errno != ENOENT)
        return open_unless_directory(path, mode);
    std::string resolved = resolve_any_case(path);
    if (resolved.empty())
        return nullptr;
    return open_unless_directory(resolved.c_str(), mode);
}

int path_exists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 ? 1 : 0;
}

int is_same_file(const char* path, FILE* stream)
{
    struct stat named, opened;
    if (stat(path, &named) != 0 || fstat(fileno(stream), &opened) != 0)
        return 0;
    return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino ? 1 : 0;
}

int make_dir(const char* path)
{
    return mkdir(path, 0777) == 0 ? 1 : 0;
}

static bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int set_file_time(FILE* stream, uint16_t dos_date, uint16_t dos_time)
{
    static const int DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = DOS_YEAR_BASE + (dos_date >> 9);
    int month = (dos_date >> 5) & 0x0F;
    int day = dos_date & 0x1F;
    int hour = dos_time >> 11;
    int minute = (dos_time >> 5) & 0x3F;
    int second = (dos_time & 0x1F) * 2;
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return EINVAL;
    int month_days = DAYS_IN_MONTH[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
    if (day < 1 || day > month_days)
        return EINVAL;

    std::tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    std::time_t when = std::mktime(&local);
    if (when == static_cast<std::time_t>(-1))
        return EINVAL;

    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;   // DOS keeps no access time
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return futimens(fileno(stream), times) == 0 ? 0 : errno;
}

int set_file_attributes(const char* path, uint16_t attributes)
{
    if ((attributes & DOS_ATTR_READ_ONLY) == 0)
        return 0;
    struct stat info;
    if (stat(path, &info) != 0)
        return errno;
    mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    return chmod(path, mode) == 0 ? 0 : errno;
}
