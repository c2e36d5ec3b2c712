// Stored members copied in large reads: the console shows the spinner of the
// 4096-byte piece cut, step for step, on whole and on cut-off archives, the file
// holds exactly the whole pieces read, and the next header is found after the data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "app/fatal.h"
#include "app/progress.h"
#include "archive/crc32.h"
#include "archive/field_readers.h"
#include "archive/header_record.h"
#include "decoder_run.h"
#include "e2e_support.h"
#include "member_setup.h"
#include "members/output_sink.h"
#include "members/stored_copy.h"
#include "core_reader.h"

namespace {

using namespace e2e;

const std::string READ_FAILURE = "Can't read file or unexpected end of file";

// The plain copy loop: one step first, then one per piece read in full; a piece
// that cannot be read in full ends the copy with the read message.
struct PieceCut {
    int ticks;
    size_t written;
    bool read_fails;
};

PieceCut cut_into_pieces(size_t data_start, size_t size, size_t available)
{
    PieceCut cut{1, 0, false};
    size_t chunk = std::min<size_t>(4096 - data_start % 4096, size);
    while (cut.written < size) {
        if (cut.written + chunk > available)
            return PieceCut{cut.ticks, cut.written, true};
        cut.ticks++;
        cut.written += chunk;
        chunk = std::min<size_t>(size - cut.written, 4096);
    }
    return cut;
}

std::string verdict_line(const char* command, const std::string& name)
{
    char line[600];
    std::snprintf(line, sizeof line, "%s %-25s  ", command[0] == 't' ? "Testing   " : "Extracting", name.c_str());
    return line;
}

TEST(StoredCopy, SpinnerAndBytesMatchThePieceCut)
{
    const struct {
        size_t lead;   // data start modulo 4096
        size_t size;
    } members[] = {
        {0, 1},      {100, 4096 - 100}, {4095, 2},       {0, 4096},           {1, 8191},
        {0, 262144}, {3000, 262144},    {4000, 700000},  {0, 3 * 262144 + 5}, {123, 1 << 20},
        {0, 2 << 20}, {2500, (3 << 20) + 777}, {700, (4 << 20) + 100},
    };
    // Cuts, as bytes of the data kept: a whole piece, the byte before and after a
    // piece boundary, a large-read boundary, just short of the end, and no cut.
    auto cuts_for = [](size_t data_start, size_t size) {
        const size_t lead = data_start % 4096;
        std::vector<size_t> keep = {0, 1, 4096 - lead, 4096 - lead - 1, 4096 - lead + 1, 8192 - lead,
                                    262144 - lead, 262144 - lead - 1, 262144 - lead + 4096, size - 1, size};
        // Large members also go a mapped window at a time: cut around the windows
        // (they end on 2 MiB multiples of the file offset) and the pages after them.
        if (size >= (1 << 20)) {
            for (size_t file_end : {size_t{2} << 20, size_t{4} << 20}) {
                const size_t window_end = file_end - data_start;
                const size_t page_after = window_end + 4096 - (data_start + window_end) % 4096;
                keep.insert(keep.end(), {window_end - 1, window_end, window_end + 1, page_after, page_after - 1});
            }
        }
        keep.erase(std::remove_if(keep.begin(), keep.end(), [size](size_t k) { return k > size; }), keep.end());
        return keep;
    };

    TempDir dir;
    for (const auto& m : members) {
        const Bytes content = vevkit::random_bytes(m.size, static_cast<uint32_t>(m.size + m.lead));
        vevkit::ArchiveLayout layout = vevkit::simple_archive(
            {vevkit::stored_member("data.bin", content), vevkit::stored_member("after", "tail")});
        size_t data_start = vevkit::build_archive(vevkit::simple_archive({layout.members[0]})).size() - 4 - m.size;
        // Leading bytes before the archive move the data to the wanted alignment.
        size_t shift = (m.lead + 4096 - data_start % 4096) % 4096;
        layout.leading = Bytes(shift, 0);
        data_start += shift;
        const Bytes archive = vevkit::build_archive(layout);
        ASSERT_EQ(data_start % 4096, m.lead);

        for (size_t keep : cuts_for(data_start, m.size)) {
            const bool whole = keep == m.size;
            const Bytes data(archive.begin(), whole ? archive.end() : archive.begin() + static_cast<long>(data_start + keep));
            const PieceCut cut = cut_into_pieces(data_start, m.size, keep);
            ASSERT_EQ(cut.read_fails, !whole);
            vevkit::write_file(dir.file("D.vev"), data);
            for (const char* command : {"t", "x"}) {
                SCOPED_TRACE(std::string(command) + " lead " + std::to_string(m.lead) + " size " +
                             std::to_string(m.size) + " keep " + std::to_string(keep));
                std::remove(dir.file("data.bin").c_str());
                RunResult r = vevkit::run_deded(dir.path(), {command, "d"});
                std::string expected = vevkit::run_prologue("D.vev") + verdict_line(command, "data.bin") +
                                       vevkit::spinner(0, cut.ticks);
                if (whole)
                    expected += "CRC OK\n" + verdict_line(command, "after") + vevkit::spinner(cut.ticks % 4, 2) +
                                "CRC OK\n" + files_line(2);
                else
                    expected += "\n" + READ_FAILURE + "\n";
                EXPECT_EQ(r.out, expected);
                EXPECT_EQ(r.status, whole ? 0 : 1);
                if (command[0] == 'x') {
                    const Bytes written = vevkit::read_file(dir.file("data.bin"));
                    EXPECT_TRUE(written == Bytes(content.begin(), content.begin() + static_cast<long>(cut.written)))
                        << "file holds " << written.size() << " bytes, " << cut.written << " expected";
                }
            }
        }
    }
}

TEST(StoredCopy, AStreamThatIsNoPlainFileIsReadThroughItsBuffer)
{
    // A memory stream has no descriptor to read at: the copy takes the stdio path,
    // with the same steps, CRC and final position.
    const size_t lead = 1000, size = 300000;
    Bytes bytes = vevkit::random_bytes(lead + size + 10, 5);
    FILE* archive = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(archive, nullptr);
    std::fseek(archive, static_cast<long>(lead), SEEK_SET);
    vevkit::start_member(archive, static_cast<uint32_t>(size), static_cast<uint32_t>(size));
    verify_only = 1;
    spinner_index = 0;

    vevkit::ConsoleCapture console;
    copy_stored_member();
    const std::string shown = console.finish();

    EXPECT_EQ(shown, vevkit::spinner(0, cut_into_pieces(lead, size, size).ticks));
    EXPECT_EQ(running_crc ^ CRC32_PRESET,
              vevkit::crc32_of(Bytes(bytes.begin() + static_cast<long>(lead), bytes.end() - 10)));
    EXPECT_EQ(vevkit::archive_position(), static_cast<long>(lead + size));
    EXPECT_EQ(member_header.packed_remaining, 0u);
    vevkit::close_archive(archive);
}

TEST(StoredCopy, EveryMappedWindowIsGivenBackBeforeTheNext)
{
    // Mapped pages count towards the process's memory: a member of several
    // windows must leave none of them mapped, or a 1 GiB member costs 1 GiB.
    const size_t lead = 300, size = (6 << 20) + 5;
    TempDir dir;
    const std::string path = dir.file("large.vev");
    vevkit::write_file(path, vevkit::random_bytes(lead + size, 3));
    const vevkit::DecoderRun run = vevkit::run_in_child([&] {
        FILE* archive = std::fopen(path.c_str(), "rb");
        std::fseek(archive, static_cast<long>(lead), SEEK_SET);
        vevkit::start_member(archive, static_cast<uint32_t>(size), static_cast<uint32_t>(size));
        verify_only = 1;
        spinner_index = 0;
        copy_stored_member();
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find(path) != std::string::npos)
                fatal_error("still mapped: %s", line.c_str());
    });
    EXPECT_EQ(run.status, 0) << run.fatal_message;
    EXPECT_EQ(run.ticks(), cut_into_pieces(lead, size, size).ticks);
}

TEST(StoredCopy, AnArchiveCutShortUnderTheCopyFailsAsAShortRead)
{
    // Large members are read through a mapping of the file. When the file is cut
    // behind the copy's back, the pages past the cut cannot be read in: the copy
    // must end as on a file that short from the start, not die of the fault. The
    // output is a pipe whose reader cuts the file on the first bytes it gets, so
    // the cut falls before the third window is mapped.
    const size_t lead = 100, size = (4 << 20) + 1000, cut_at = lead + (2 << 20) + 1500;
    TempDir dir;
    const std::string path = dir.file("shrinks.vev");
    const Bytes bytes = vevkit::random_bytes(lead + size, 9);
    vevkit::write_file(path, bytes);
    const std::string received = dir.file("received");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The reader is a process of its own: a thread would share this process's
    // allocator locks with the child that copies.
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(ends[1]);
        FILE* out = std::fopen(received.c_str(), "wb");
        uint8_t chunk[65536];
        bool cut = false;
        ssize_t n;
        while (out != nullptr && (n = read(ends[0], chunk, sizeof chunk)) > 0) {
            if (!cut && truncate(path.c_str(), static_cast<off_t>(cut_at)) != 0)
                break;
            cut = true;
            std::fwrite(chunk, 1, static_cast<size_t>(n), out);
        }
        _exit(out != nullptr && std::fclose(out) == 0 ? 0 : 1);
    }
    close(ends[0]);
    const vevkit::DecoderRun run = vevkit::run_in_child([&] {
        FILE* archive = std::fopen(path.c_str(), "rb");
        std::fseek(archive, static_cast<long>(lead), SEEK_SET);
        vevkit::start_member(archive, static_cast<uint32_t>(size), static_cast<uint32_t>(size));
        output_stream = fdopen(ends[1], "wb");
        verify_only = 0;
        spinner_index = 0;
        copy_stored_member();
    });
    close(ends[1]);
    int reader_status = -1;
    ASSERT_EQ(waitpid(reader, &reader_status, 0), reader);
    ASSERT_TRUE(WIFEXITED(reader_status) && WEXITSTATUS(reader_status) == 0);
    const Bytes written = vevkit::read_file(received);

    // The spinner is that of the short file. The file holds at least its whole
    // pieces, and at most what was still there: a window may end inside a piece
    // that was whole when it was written.
    const PieceCut cut = cut_into_pieces(lead, size, cut_at - lead);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, vevkit::spinner(0, cut.ticks) + "\n" + READ_FAILURE + "\n");
    EXPECT_GE(written.size(), cut.written);
    EXPECT_LE(written.size(), cut_at - lead);
    EXPECT_TRUE(written == Bytes(bytes.begin() + static_cast<long>(lead),
                                 bytes.begin() + static_cast<long>(lead + written.size())));
}

TEST(StoredCopy, EveryEndingGivesBackTheReservedBlocks)
{
    // A large member's file has its blocks reserved up front. However the run ends
    // in the middle of the copy, the file keeps only the blocks its size needs.
    const size_t size = 24 << 20;
    TempDir dir;
    vevkit::MemberLayout big = vevkit::stored_member("big", std::string(size, 'b'));
    put_archive(dir, "R.vev", vevkit::simple_archive({big}));
    struct Ending {
        const char* what;
        vevkit::RunOptions options;
        int signal;   // that ends the run, else it ends with status 1
    };
    std::vector<Ending> endings(4);
    endings[0] = {"reader gone (SIGPIPE)", {}, SIGPIPE};
    endings[0].options.stdout_to = vevkit::Stdout::ReaderGone;
    for (int i : {1, 2}) {
        endings[i] = {i == 1 ? "SIGTERM" : "SIGINT", {}, i == 1 ? SIGTERM : SIGINT};
        endings[i].options.send_signal = endings[i].signal;
        endings[i].options.signal_after = 4096;   // well into the spinner of the copy
    }
    endings[3] = {"ulimit -f 8192 (SIGXFSZ ignored)", {}, 0};
    endings[3].options.file_size_limit = 8 << 20;
    for (Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        std::remove(dir.file("big").c_str());
        ending.options.capture_stderr = true;
        RunResult r = vevkit::run_deded(dir.path(), {"x", "r"}, ending.options);
        EXPECT_EQ(r.signal, ending.signal);
        EXPECT_EQ(r.err, "");
        if (ending.signal == 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(ends_with(r.out, "\nCan't write file. Disk full?\n")) << r.out.substr(0, 200);
        }
        struct stat left;
        ASSERT_EQ(stat(dir.file("big").c_str(), &left), 0);
        EXPECT_LT(static_cast<size_t>(left.st_size), size);   // it ended inside the copy
        const long long rounded = (left.st_size + left.st_blksize - 1) / left.st_blksize * left.st_blksize;
        EXPECT_LE(static_cast<long long>(left.st_blocks) * 512, rounded) << "size " << left.st_size;
    }
}

TEST(StoredCopy, FullDiskIsNeverCrcOk)
{
    // Files may hold 5 bytes, with SIGXFSZ at its default as a shell leaves it:
    // deded ignores it, so larger writes fail as on a full disk.
    vevkit::RunOptions small_disk;
    small_disk.file_size_limit = 5;
    for (uint8_t type : {0, 1}) {
        // The largest is copied through mappings, into blocks reserved up front.
        for (size_t size : {size_t{10}, size_t{200000}, size_t{3} << 20}) {
            TempDir dir;
            vevkit::MemberLayout m = vevkit::stored_member("full", std::string(size, 'z'));
            m.header.file_type = type;
            put_archive(dir, "F.vev", vevkit::simple_archive({m, vevkit::stored_member("next", "n")}));
            RunResult x = vevkit::run_deded(dir.path(), {"x", "f"}, small_disk);
            EXPECT_EQ(x.status, 1);
            EXPECT_EQ(x.out.find("CRC OK"), std::string::npos);
            EXPECT_TRUE(ends_with(x.out, "\nCan't write file. Disk full?\n"));
            EXPECT_FALSE(access(dir.file("next").c_str(), F_OK) == 0);
            // Blocks reserved for the rest are given back at the exit.
            struct stat left;
            ASSERT_EQ(stat(dir.file("full").c_str(), &left), 0);
            EXPECT_LE(left.st_size, 5);
            EXPECT_LE(left.st_blocks * 512, 4096) << "size " << size;
        }
    }
}

TEST(StoredCopy, ForeignTextLosesBitSevenOnlyInTheFile)
{
    // Larger than a read and a mapped window, so the stripping covers every block.
    Bytes content = vevkit::random_bytes(1600000, 77);
    vevkit::MemberLayout m = vevkit::stored_member("text.txt", content);
    m.header.file_type = 1;
    m.header.origin_system = 0;
    TempDir dir;
    put_archive(dir, "D.vev", vevkit::simple_archive({m}));
    RunResult r = vevkit::run_deded(dir.path(), {"x", "d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, "CRC OK\n" + files_line(1))) << r.out;
    Bytes stripped = content;
    for (uint8_t& b : stripped)
        b &= 0x7F;
    EXPECT_TRUE(vevkit::read_file(dir.file("TEXT.TXT")) == stripped);
}

}  // namespace
