#include "vevtool/system_services.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

FILE* open_temporary_file()
{
    return std::tmpfile();
}

FILE* open_archive_file(const std::string& path, std::string& reason)
{
    FILE* file = open_file(path.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return nullptr;
    }
    // A folder opens for reading here, but holds no archive.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        reason = "is a folder";
        return nullptr;
    }
    return file;
}

bool reads_regular_file(FILE* stream)
{
    struct stat info;
    return fstat(fileno(stream), &info) != 0 || S_ISREG(info.st_mode);
}

bool entry_exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool enter_folder(const std::string& dir)
{
    return chdir(dir.c_str()) == 0;
}

bool pattern_matches(const char* pattern, const char* text)
{
    return fnmatch(pattern, text, 0) == 0;
}

bool standard_error_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

unsigned processor_count()
{
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? static_cast<unsigned>(cpus) : 1;
}

void keep_bytes_exact(int) {}
