// Every archive of the seed corpus and of past fuzzing findings, run through the
// built binary: each run ends with status 0 or 1 and writes only inside its folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

namespace {

TEST(FuzzCorpus, EveryArchiveEndsCleanly)
{
    int archives = 0;
    for (const char* folder : {"fuzz/corpus", "fuzz/regressions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(DEDED_SOURCE_DIR) + "/" + folder)) {
            if (entry.path().filename().string()[0] == '.')
                continue;
            archives++;
            vevkit::TempDir dir;
            std::filesystem::create_directory(dir.file("out"));
            std::filesystem::copy_file(entry.path(), dir.file("A.vev"));
            for (const char* command : {"l", "t", "x", "e"}) {
                vevkit::RunResult r = vevkit::run_deded(dir.file("out"), {command, "../A.vev"});
                EXPECT_TRUE(r.status == 0 || r.status == 1) << entry.path() << " " << command;
            }
            size_t outside = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                outside += e.path().filename() != "out" && e.path().filename() != "A.vev";
            EXPECT_EQ(outside, 0u) << entry.path();
        }
    }
    EXPECT_GT(archives, 0);
}

}  // namespace
