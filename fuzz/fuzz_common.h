// Runs deded_main in-process on an archive given as bytes; its fatal errors unwind
// to it and it returns, whatever it had open closed.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app/entry.h"
#include "archive_mutator.h"

namespace fuzzing {

// Removes dir with everything below it, read-only entries included.
inline void make_writable_and_remove(const std::string& dir)
{
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir, ignored);
}

// A private working directory, made once per process and removed at a normal exit;
// stdout goes to /dev/null.
inline const std::string& work_dir()
{
    // Never destroyed, so that it is still there when the exit handler runs.
    static const std::string* dir = [] {
        char pattern[] = "/tmp/deded-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            std::abort();
        std::atexit([] { make_writable_and_remove(work_dir()); });
        return new std::string(pattern);
    }();
    return *dir;
}

// Extraction runs in WORK/out on WORK/X.vev; WORK/outside stands beside it, and
// nothing but these three may ever be in WORK, nor anything in outside.
inline void make_extraction_folder()
{
    mkdir((work_dir() + "/outside").c_str(), 0777);
    mkdir((work_dir() + "/out").c_str(), 0777);
}

inline std::set<std::string> entries_of(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Aborts when something was written outside the extraction folder; then removes it.
inline void check_nothing_outside()
{
    const std::set<std::string> expected = {"X.vev", "out", "outside"};
    if (entries_of(work_dir()) != expected || !entries_of(work_dir() + "/outside").empty())
        std::abort();
    make_writable_and_remove(work_dir() + "/out");
}

// Works in dir for one input and goes back, so libFuzzer's relative paths stay valid.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& dir)
    {
        if (getcwd(saved_, sizeof saved_) == nullptr || chdir(dir.c_str()) != 0)
            std::abort();
    }
    ~CurrentDirectory()
    {
        if (chdir(saved_) != 0)
            std::abort();
    }

private:
    char saved_[4096];
};

inline void write_archive(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

// Runs "deded <command> <archive>" in the current directory.
inline void run_command(const char* command, const char* archive)
{
    char program[] = "deded";
    std::string command_text = command, archive_text = archive;
    char* argv[] = {program, command_text.data(), archive_text.data(), nullptr};
    deded_main(3, argv, FUZZ_DECODED_SIZE_LIMIT);
}

}  // namespace fuzzing
