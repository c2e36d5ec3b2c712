// The archive stream over a plain file (read at offsets) and over a stream that is
// none (read in order): the same bytes, positions and ends either way.
#include <gtest/gtest.h>

#include "archive/archive_stream.h"
#include "archive_writer.h"
#include "member_setup.h"
#include "core_reader.h"

namespace {

using vevkit::Bytes;
using vevkit::StreamOver;

// Four buffers and a bit, so refills and views cross buffer ends.
const size_t SIZE = 4 * ARCHIVE_BUFFER_SIZE + 1234;

struct Source {
    const char* kind;
    bool plain;
};
const Source SOURCES[] = {{"plain file", true}, {"memory stream", false}};

TEST(ArchiveStream, BytesPositionsAndTheEndAlike)
{
    const Bytes data = vevkit::random_bytes(SIZE, 21);
    for (const Source& source : SOURCES) {
        SCOPED_TRACE(source.kind);
        StreamOver s(data, source.plain, 100);
        ArchiveStream* st = s.get();
        EXPECT_EQ(st->descriptor >= 0, source.plain);
        EXPECT_EQ(archive_tell(st), 100);
        EXPECT_EQ(archive_size(st), static_cast<int64_t>(SIZE));

        // Byte by byte over the first refill.
        bool same = true;
        for (size_t i = 100; i < ARCHIVE_BUFFER_SIZE + 50; i++)
            same = same && archive_getc(st) == data[i];
        EXPECT_TRUE(same);
        EXPECT_EQ(archive_tell(st), static_cast<int64_t>(ARCHIVE_BUFFER_SIZE + 50));

        // Back inside what was read, and forward past it.
        archive_seek(st, 5000);
        EXPECT_EQ(archive_getc(st), data[5000]);
        archive_seek(st, 2 * ARCHIVE_BUFFER_SIZE + 7);
        EXPECT_EQ(archive_getc(st), data[2 * ARCHIVE_BUFFER_SIZE + 7]);
        archive_seek(st, -1);   // refused
        EXPECT_EQ(archive_tell(st), static_cast<int64_t>(2 * ARCHIVE_BUFFER_SIZE + 8));

        // A view that must reach across the end of the buffer.
        const int64_t near_end = archive_tell(st) + static_cast<int64_t>(st->end - st->next) - 10;
        archive_seek(st, near_end);
        const uint8_t* at = nullptr;
        const size_t seen = archive_view(st, &at, 4096);
        ASSERT_GE(seen, 4096u);
        EXPECT_TRUE(Bytes(at, at + 4096) == Bytes(data.begin() + near_end, data.begin() + near_end + 4096));
        archive_advance(st, 4096);
        EXPECT_EQ(archive_tell(st), near_end + 4096);

        // Reads stop at the end of the file, and stay there.
        archive_seek(st, static_cast<int64_t>(SIZE) - 3);
        uint8_t tail[10];
        EXPECT_EQ(archive_read(st, tail, sizeof tail), 3u);
        EXPECT_TRUE(Bytes(tail, tail + 3) == Bytes(data.end() - 3, data.end()));
        EXPECT_EQ(archive_getc(st), EOF);
        EXPECT_EQ(archive_view(st, &at, 1), 0u);
        EXPECT_EQ(archive_tell(st), static_cast<int64_t>(SIZE));

        // Past the end: nothing there, and the position is kept.
        archive_seek(st, static_cast<int64_t>(SIZE) + 100);
        EXPECT_EQ(archive_getc(st), EOF);
        EXPECT_EQ(archive_tell(st), static_cast<int64_t>(SIZE) + 100);
        archive_seek(st, 1);
        EXPECT_EQ(archive_getc(st), data[1]);
    }
}

TEST(ArchiveStream, EmptyFile)
{
    for (const Source& source : SOURCES) {
        SCOPED_TRACE(source.kind);
        const Bytes one = {0x60};
        StreamOver s(one, source.plain, 1);
        EXPECT_EQ(archive_size(s.get()), 1);
        EXPECT_EQ(archive_getc(s.get()), EOF);
        EXPECT_EQ(archive_tell(s.get()), 1);
    }
}

}  // namespace
