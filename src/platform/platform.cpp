// Linux stand-ins for the DOS file services: names are found without regard to
// case for the archive, output files are opened without following links, packed
// times are local time, read-only drops write bits.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

FILE* open_file(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

namespace {

// The entries of directory base (empty: the current one) whose names equal name
// without regard to ASCII case: name itself first when it exists, then the others
// in byte order.
std::vector<std::string> matches_any_case(const std::string& base, const std::string& name)
{
    std::vector<std::string> matches;
    struct stat info;
    if (lstat((base + name).c_str(), &info) == 0)
        matches.push_back(name);
    if (name == "." || name == "..")
        return matches;
    std::vector<std::string> others;
    if (DIR* listing = opendir(base.empty() ? "." : base.c_str())) {
        while (dirent* entry = readdir(listing))
            if (strcasecmp(entry->d_name, name.c_str()) == 0 && name != entry->d_name)
                others.push_back(entry->d_name);
        closedir(listing);
    }
    std::sort(others.begin(), others.end());
    matches.insert(matches.end(), others.begin(), others.end());
    return matches;
}

// Completes found with components[i..] below base, trying every match of each
// component until the whole path names something other than a directory.
bool find_any_case(const std::vector<std::string>& components, size_t i, const std::string& base,
                   std::string& found)
{
    bool last = i + 1 == components.size();
    for (const std::string& match : matches_any_case(base, components[i])) {
        std::string candidate = base + match;
        struct stat info;
        if (stat(candidate.c_str(), &info) != 0)
            continue;
        if (last && !S_ISDIR(info.st_mode)) {
            found = candidate;
            return true;
        }
        if (!last && S_ISDIR(info.st_mode) && find_any_case(components, i + 1, candidate + "/", found))
            return true;
    }
    return false;
}

std::string resolve_any_case(const std::string& path)
{
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    std::string found;
    if (components.empty() || !find_any_case(components, 0, path[0] == '/' ? "/" : "", found))
        return std::string();
    return found;
}

// A directory opens for reading on Linux but is no archive: refuse it here.
FILE* open_unless_directory(const char* path, const char* mode)
{
    FILE* stream = open_file(path, mode);
    struct stat info;
    if (stream != nullptr && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

}  // namespace

FILE* open_file_any_case(const char* as_typed, const char* path, const char* mode)
{
    for (const char* exact : {as_typed, path}) {
        struct stat info;
        // Missing and directories go on to the next form; anything else that stands
        // there (unreadable, say) is the user's file and fails as such.
        bool absent = stat(exact, &info) == 0 ? S_ISDIR(info.st_mode) : errno == ENOENT || errno == ENOTDIR;
        if (!absent)
            return open_unless_directory(exact, mode);
    }
    std::string resolved = resolve_any_case(as_typed);
    if (resolved.empty())
        return nullptr;
    return open_unless_directory(resolved.c_str(), mode);
}

namespace {

GuardedFile guard_of(int fd)
{
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0)
        return GuardedFile{false, 0, 0};
    return GuardedFile{true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

void protect_from_output(OutputGuards& guards, FILE* stream)
{
    guards.files[0] = guard_of(stream != nullptr ? fileno(stream) : -1);
    guards.files[1] = guard_of(stream != nullptr ? STDOUT_FILENO : -1);
}

namespace {

bool is_guarded(const OutputGuards& guards, const struct stat& info)
{
    for (const GuardedFile& file : guards.files)
        if (file.set && static_cast<uint64_t>(info.st_dev) == file.device &&
            static_cast<uint64_t>(info.st_ino) == file.inode)
            return true;
    return false;
}

void close_dir(int dir)
{
    if (dir != AT_FDCWD)
        close(dir);
}

// The directory that holds the last component of path, opened without following a
// symbolic link at any directory component, or -1; name receives that component.
// A path without a directory part is looked up in the current directory as it is.
int open_parent_dir(const char* path, std::string& name)
{
    const std::string whole(path);
    int dir = AT_FDCWD;
    if (whole.compare(0, 1, "/") == 0)
        dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    size_t slash;
    while (dir != -1 && (slash = whole.find('/', start)) != std::string::npos) {
        std::string component = whole.substr(start, slash - start);
        start = slash + 1;
        if (component.empty())
            continue;
        int next = openat(dir, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (next >= 0 && (fstat(next, &info) != 0 || !S_ISDIR(info.st_mode))) {
            close(next);
            next = -1;
            errno = ENOTDIR;
        }
        close_dir(dir);
        dir = next;
    }
    name = whole.substr(start);
    return dir;
}

// Opens name in dir when something may already stand there. Anything but a regular
// file is refused before any open, and O_NONBLOCK keeps a FIFO swapped in after that
// look from blocking the open. A symbolic link, or a file with more than one name,
// is never written through: with replace_link the name is removed first and a new
// file made in its place, else it is refused. O_TRUNC in flags is applied only once
// the open file is known to be regular, of one name and not a guarded one.
int open_in_place(int dir, const char* name, int flags, bool replace_link, const OutputGuards& guards)
{
    struct stat info = {};
    bool present = fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    bool shared = S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink > 1);
    if (present && shared && replace_link && !is_guarded(guards, info) && unlinkat(dir, name, 0) == 0) {
        present = false;
        flags |= O_EXCL;   // whatever takes the name meanwhile is not written through
    }
    if (present && (!S_ISREG(info.st_mode) || shared || is_guarded(guards, info))) {
        errno = S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    int fd = openat(dir, name, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd == -1)
        return -1;
    // F_SETFL 0: none of the status flags it can change is wanted, O_NONBLOCK included.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1 || is_guarded(guards, info) ||
        fcntl(fd, F_SETFL, 0) != 0 || ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// A descriptor of the regular file path, never through a symbolic link and never
// on the guarded file; -1 for anything else. With create, a name not yet taken is
// made by an exclusive create, which follows no link and can only yield a new
// regular file; whatever stands there already takes the careful way.
int open_regular_file(const char* path, int flags, bool create, const OutputGuards& guards)
{
    std::string name;
    int dir = open_parent_dir(path, name);
    if (dir == -1)
        return -1;
    int fd = -1;
    if (create)
        fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd == -1)
        fd = open_in_place(dir, name.c_str(), flags, create, guards);
    int failure = errno;
    close_dir(dir);
    errno = failure;
    return fd;
}

}  // namespace

FILE* open_output_file(const char* path, const char* mode, const OutputGuards& guards)
{
    bool create = mode[0] == 'w';
    int fd = open_regular_file(path, create ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR, create, guards);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr)
        close(fd);
    return stream;
}

void guard_standard_error(OutputGuards& guards)
{
    guards.files[2] = guard_of(STDERR_FILENO);
}

FILE* create_output_file(const char* path, const char* mode)
{
    std::string name;
    int dir = open_parent_dir(path, name);
    if (dir == -1)
        return nullptr;
    int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int failure = errno;
    close_dir(dir);
    if (fd == -1) {
        errno = failure;
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr)
        close(fd);
    return stream;
}

int rename_output_file(const char* from, const char* to, bool replace, const OutputGuards& guards)
{
    std::string from_name, to_name;
    int from_dir = open_parent_dir(from, from_name);
    if (from_dir == -1)
        return errno;
    int to_dir = open_parent_dir(to, to_name);
    if (to_dir == -1) {
        int failure = errno;
        close_dir(from_dir);
        return failure;
    }
    int result = 0;
    struct stat info;
    if (replace) {
        if (fstatat(to_dir, to_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISDIR(info.st_mode) || is_guarded(guards, info)))
            result = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        else if (renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) != 0)
            result = errno;
    } else {
#ifdef RENAME_NOREPLACE
        result = renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
#else
        result = ENOSYS;
#endif
        // File systems (and C libraries) without the flag: a second name, made only where none stands.
        if (result == EINVAL || result == ENOSYS) {
            result = linkat(from_dir, from_name.c_str(), to_dir, to_name.c_str(), 0) == 0 ? 0 : errno;
            if (result == 0)
                unlinkat(from_dir, from_name.c_str(), 0);
        }
    }
    close_dir(from_dir);
    close_dir(to_dir);
    return result;
}

int remove_output_file(const char* path)
{
    std::string name;
    int dir = open_parent_dir(path, name);
    if (dir == -1)
        return errno;
    int result = unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
    close_dir(dir);
    return result;
}

int path_exists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 ? 1 : 0;
}

int folder_exists(const char* path)
{
    std::string name;
    const int dir = open_parent_dir(path, name);
    if (dir == -1)
        return 0;
    struct stat info;
    const int found = fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
    close_dir(dir);
    return found;
}

int make_dir(const char* path)
{
    std::string name;
    int dir = open_parent_dir(path, name);
    if (dir == -1)
        return 0;
    int made = mkdirat(dir, name.c_str(), 0777) == 0 ? 1 : 0;
    close_dir(dir);
    return made;
}

namespace {

// A time in the hour that repeats when the clocks go back names two moments, and
// glibc's mktime takes either, by what its earlier calls met: the later one is
// taken always. when is mktime's answer for asked, converted its fields.
std::time_t later_of_repeated_hour(const std::tm& asked, std::time_t when, const std::tm& converted)
{
    if (when == static_cast<std::time_t>(-1))
        return when;
    std::tm other = asked;
    other.tm_isdst = converted.tm_isdst > 0 ? 0 : 1;
    const std::time_t later = std::mktime(&other);
    const bool same_time = other.tm_hour == asked.tm_hour && other.tm_min == asked.tm_min &&
                           other.tm_mday == asked.tm_mday;
    return later > when && other.tm_isdst != converted.tm_isdst && same_time ? later : when;
}

}  // namespace

bool local_time_of_dos(uint16_t dos_date, uint16_t dos_time, int64_t& when)
{
    DosDateTime t;
    if (!unpack_dos_date_time(dos_date, dos_time, t))
        return false;
    std::tm local = {};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    std::time_t converted;
    {
        // The zone rules that mktime loads are shared: readers in several
        // threads take turns, whatever the C library does inside.
        static std::mutex zone_rules;
        std::lock_guard<std::mutex> hold(zone_rules);
        const std::tm asked = local;
        converted = std::mktime(&local);
        converted = later_of_repeated_hour(asked, converted, local);
    }
    if (converted == static_cast<std::time_t>(-1))
        return false;
    when = static_cast<int64_t>(converted);
    return true;
}

namespace {

// The modification time of DOS words, with its access time omitted; 0 or an error code.
int file_times_of(uint16_t dos_date, uint16_t dos_time, TimeCache& cache, struct timespec times[2])
{
    // mktime looks at the zone file on every call.
    uint32_t packed = (static_cast<uint32_t>(dos_date) << 16) | dos_time;
    if (!cache.converted || cache.packed != packed) {
        int64_t when;
        if (!local_time_of_dos(dos_date, dos_time, when))
            return EINVAL;
        cache.converted = true;
        cache.packed = packed;
        cache.when = when;
    }
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;   // DOS keeps no access time
    times[1].tv_sec = static_cast<std::time_t>(cache.when);
    times[1].tv_nsec = 0;
    return 0;
}

}  // namespace

int set_file_time(FILE* stream, uint16_t dos_date, uint16_t dos_time, TimeCache& cache)
{
    struct timespec times[2];
    const int failure = file_times_of(dos_date, dos_time, cache, times);
    if (failure != 0)
        return failure;
    return futimens(fileno(stream), times) == 0 ? 0 : errno;
}

int set_folder_time(const char* path, uint16_t dos_date, uint16_t dos_time, TimeCache& cache)
{
    struct timespec times[2];
    const int failure = file_times_of(dos_date, dos_time, cache, times);
    if (failure != 0)
        return failure;
    std::string name;
    const int dir = open_parent_dir(path, name);
    if (dir == -1)
        return errno;
    const int result = utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    close_dir(dir);
    return result;
}

int set_file_attributes(FILE* stream, uint16_t attributes)
{
    if ((attributes & DOS_ATTR_READ_ONLY) == 0)
        return 0;
    struct stat info;
    if (fstat(fileno(stream), &info) != 0)
        return errno;
    mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    return fchmod(fileno(stream), mode) == 0 ? 0 : errno;
}
