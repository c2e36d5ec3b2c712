// X over an arbitrary archive in a fresh directory; nothing may appear outside it.
#include <dirent.h>

#include <filesystem>
#include <set>

#include "fuzz_common.h"

namespace {

std::set<std::string> entries_of(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& top = fuzzing::work_dir();
    static const std::string sentinel = [&] {
        std::string s = top + "/outside";
        mkdir(s.c_str(), 0777);
        return s;
    }();
    const std::string out_dir = top + "/out";
    fuzzing::write_archive(top + "/X.vev", data, size);
    mkdir(out_dir.c_str(), 0777);
    {
        fuzzing::CurrentDirectory here(out_dir);
        fuzzing::run_command("x", "../X.vev");
        fuzzing::run_command("e", "../X.vev");
    }
    const std::set<std::string> expected = {"X.vev", "out", "outside"};
    if (entries_of(top) != expected || !entries_of(sentinel).empty())
        std::abort();   // something was written outside the extraction directory
    fuzzing::make_writable_and_remove(out_dir);
    return 0;
}
