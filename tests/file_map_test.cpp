// Mapped reads of a file: work on pages the file no longer has fails as a call,
// and whatever handled SIGBUS before handles it again afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "archive_writer.h"
#include "e2e_support.h"
#include "app/process_guards.h"
#include "platform/file_map.h"

namespace {

size_t bytes_seen = 0;

void count_bytes(void*, const uint8_t* bytes, size_t count)
{
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < count; i++) {
        sink = static_cast<uint8_t>(sink + bytes[i]);
        bytes_seen++;
    }
}

TEST(FileMap, PagesCutFromTheFileFailTheWorkNotTheProcess)
{
    const size_t page = file_page_size();
    e2e::TempDir dir;
    const std::string path = dir.file("mapped");
    vevkit::write_file(path, vevkit::random_bytes(3 * page, 4));
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileMapping mapping;
    ASSERT_TRUE(map_file(fd, 0, 3 * page, mapping));
    const uint8_t* bytes = static_cast<const uint8_t*>(mapping.start);
    bytes_seen = 0;
    EXPECT_TRUE(guarded_run_on_mapped(count_bytes, nullptr, bytes, 3 * page));
    EXPECT_EQ(bytes_seen, 3 * page);

    // Half a page stays: its rest reads as zeros, the pages after it fault.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(page + page / 2)), 0);
    bytes_seen = 0;
    EXPECT_TRUE(guarded_run_on_mapped(count_bytes, nullptr, bytes, 2 * page));
    EXPECT_EQ(bytes_seen, 2 * page);
    bytes_seen = 0;
    EXPECT_FALSE(guarded_run_on_mapped(count_bytes, nullptr, bytes, 3 * page));
    EXPECT_EQ(bytes_seen, 2 * page);
    EXPECT_FALSE(guarded_run_on_mapped(count_bytes, nullptr, bytes + 2 * page, page));   // and again

    // The guard stays installed for every thread's runs, but a fault outside a run
    // still ends the process as it would have.
    EXPECT_EXIT(
        {
            volatile uint8_t byte = bytes[2 * page];
            (void)byte;
        },
        testing::KilledBySignal(SIGBUS), "");
    unmap_file(mapping);
    close(fd);
}

}  // namespace
