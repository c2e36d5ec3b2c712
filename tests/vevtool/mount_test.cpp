// mount: the tree and bytes are what extract writes, a member that fails reads
// with EIO after its decoded bytes, and unmounting by fusermount3 or a signal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevkit::Bytes;
using vevkit::packed_member;
using vevkit::stored_member;

// A mounted file system has a device number of its own, so a directory on another device than its
// parent is a mount point. When either stat fails, as for a directory not made yet, the answer is
// false.
bool is_mount_point(const std::string& dir)
{
    struct stat inside, parent;
    return stat(dir.c_str(), &inside) == 0 && stat((dir + "/..").c_str(), &parent) == 0 &&
           inside.st_dev != parent.st_dev;
}

// Gives the exit status of fusermount3: 0 once dir is unmounted, 127 when the command could not be
// started, -1 when a signal ended it.
int run_fusermount(const std::string& dir)
{
    const pid_t child = fork();
    if (child == 0) {
        execlp("fusermount3", "fusermount3", "-u", dir.c_str(), static_cast<char*>(nullptr));
        // The child leaves by _exit, so that the exit handlers it copied from the test process do
        // not run and unflushed stdio buffers are not written twice.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// vevtool mount in the background, its standard error kept; whatever a failed
// test leaves mounted is unmounted and the run ended.
class Mounted {
public:
    // Returns once dir is a mount point, the command has ended, or 20 seconds are over. A return
    // therefore does not mean a mount: the tests ask mounted() first, and a command that refuses
    // the archive shows as an early end.
    Mounted(const std::string& archive, const std::string& dir, std::vector<std::string> options = {}) : dir_(dir)
    {
        // The result is ignored because the directory may be there already: two tests mount a
        // second time on a directory they used before.
        mkdir(dir.c_str(), 0777);
        int err[2];
        if (pipe(err) != 0)
            return;
        Launch launch;
        launch.args = {"mount"};
        launch.args.insert(launch.args.end(), options.begin(), options.end());
        launch.args.push_back(archive);
        launch.args.push_back(dir);
        launch.err = err[1];
        child_ = start_vevtool(launch);
        // The command must hold the only write end. With this copy left open, read_to_end on err_
        // would see no end of file after the command is gone.
        close(err[1]);
        err_ = err[0];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!is_mount_point(dir) && std::chrono::steady_clock::now() < deadline) {
            int status;
            // WNOHANG gives 0 while the command runs and its pid once it has ended. That call also
            // reaps it, so the status is kept here: the pid can't be waited for a second time.
            if (waitpid(child_, &status, WNOHANG) == child_) {
                ended_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Mounted()
    {
        // The order matters: unmounting lets the command end by itself, then it is waited for, and
        // only then the pipe closes. Closing the read end earlier could hit the command with
        // SIGPIPE while it still writes a message.
        if (is_mount_point(dir_))
            run_fusermount(dir_);
        if (!ended_ && child_ > 0)
            wait_for(child_, std::chrono::seconds(10));
        if (err_ >= 0)
            close(err_);
    }
    bool mounted() const { return !ended_ && is_mount_point(dir_); }
    pid_t child() const { return child_; }
    // The run's end once unmounted (or signalled), and all it wrote to standard error.
    Ending wait_end()
    {
        // To be called once: a status found by wait_for goes to the caller only, while status_
        // keeps the early end seen by the constructor. A command still serving its mount would
        // make the wait last its 20 seconds, so unmount or signal it first.
        Ending ending;
        if (ended_) {
            ending.status = status_;
        } else {
            ending = wait_for(child_, std::chrono::seconds(20));
            ended_ = true;
        }
        messages_ = read_to_end(err_, std::chrono::seconds(5));
        return ending;
    }
    const std::string& messages() const { return messages_; }

private:
    std::string dir_;
    pid_t child_ = -1;
    int err_ = -1;
    // Set when the constructor or wait_end has dealt with the end of the child; it keeps the
    // destructor from waiting for that pid again.
    bool ended_ = false;
    int status_ = -1;
    std::string messages_;
};

// The mount tests need the command and FUSE; where FUSE is missing they fail. A
// native build without libfuse3 skips them, but not in CI, which installs it.
#define REQUIRE_MOUNT()                                                                           \
    do {                                                                                          \
        if (!mount_built() && (!in_ci() || std::string(DEDED_RUN_PREFIX).size() > 0))            \
            GTEST_SKIP() << "vevtool is not built with mount here (no libfuse3)";               \
        ASSERT_TRUE(mount_built()) << "CI=true, and vevtool is built without mount: install libfuse3-dev"; \
        ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0)                                           \
            << "/dev/fuse is missing or closed to this user: the mount tests need FUSE";         \
    } while (0)

// Only the exact value "true" counts. With CI=1 or no CI at all, REQUIRE_MOUNT skips rather than
// fails when mount is not built.
bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool mount_built()
{
#ifdef VEVTOOL_MOUNT_BUILT
    return true;
#else
    return false;
#endif
}

// Everything of a file up to the first failed read, and that read's errno (0: none).
std::pair<Bytes, int> read_until_failure(const std::string& path, size_t chunk)
{
    Bytes bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {bytes, errno};
    std::vector<uint8_t> buffer(chunk);
    int error = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // errno is saved at once, since close below may change it. A read of 0 bytes is the
            // end of the file and leaves error at 0, so a normal end and a failure can be told
            // apart even when both gave the same bytes.
            error = errno;
            break;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    close(fd);
    return {bytes, error};
}

struct stat stat_of(const std::string& path)
{
    // Zeroed first, so that a path that can't be read gives mode 0, which is neither a regular
    // file nor a folder, and the checks on it fail.
    struct stat info = {};
    stat(path.c_str(), &info);
    return info;
}

TEST(VevtoolMount, NotBuiltSaysSo)
{
    if (mount_built())
        GTEST_SKIP() << "built with mount";
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("a", "x")}));
    RunResult r = run_vevtool(dir.path(), {"mount", "a.vev", "."});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("not built with mount"), std::string::npos) << r.err;
}

// Every file extract writes is there with the same bytes, time and write bits;
// what extract refuses or keeps back is left out; reads at any offset.
TEST(VevtoolMount, EveryFileAsExtractWritesIt)
{
    REQUIRE_MOUNT();
    TempDir dir;
    const Bytes big = vevkit::text_like(300000, 7);
    std::vector<vevkit::MemberLayout> members = {
        stored_member("top.txt", "at the top\r\n"),
        packed_member("docs/deep/m1.bin", vevkit::text_like(5000, 1), 1),
        packed_member("docs/deep/m2.bin", vevkit::text_like(7000, 2), 2),
        packed_member("docs/m3.bin", vevkit::text_like(9000, 3), 3),
        packed_member("big.txt", big, 4),
        stored_member("empty", ""),
        stored_member("./odd//path.txt", "normalised"),
        stored_member("\x81" "ber.txt", "cp437 name"),
        stored_member("top.txt", "a second top.txt, kept back"),
        stored_member("../escape.txt", "refused"),
        stored_member("/etc/absolute", "refused"),
        stored_member("top.txt/under", "a file stands there"),
    };
    // Packed as DOS date and time: 0x3C21 is year 30 after 1980, month 1, day 1, and 0x5A00 is 11
    // hours, 16 minutes, 0 seconds. members[1] is docs/deep/m1.bin, so an entry put in before it
    // in the list would shift these indexes.
    members[1].header.modified_time = 0x3C215A00;   // 2010-01-01 11:16:00
    members[3].header.member_mode = 0x01;           // read-only
    members[5].header.modified_time = 0x00210000;   // no valid date
    vevkit::MemberLayout encrypted = stored_member("secret", "x");
    encrypted.header.archive_flags = 0x01;
    members.push_back(encrypted);
    vevkit::MemberLayout folder = stored_member("made/empty/", "");
    folder.header.file_type = 3;
    members.push_back(folder);
    vevkit::MemberLayout label = stored_member("DISK ONE", "");
    label.header.file_type = 4;   // a volume label: neither a file nor a failure
    members.push_back(label);
    put_archive(dir, "a.vev", vevkit::simple_archive(members));

    // The extracted tree is the reference for the mount. Its status is 1 because five members are
    // refused or kept back: the second top.txt, ../escape.txt, /etc/absolute, top.txt/under and
    // secret.
    RunResult extracted = run_vevtool(dir.path(), {"extract", "-q", "-o", "out", "a.vev"});
    ASSERT_EQ(extracted.status, 1) << extracted.err;
    Mounted m(dir.file("a.vev"), dir.file("mnt"));
    // The streamed part is evaluated only when the check fails, and from left to right, so
    // wait_end has filled the messages by the time they are printed.
    ASSERT_TRUE(m.mounted()) << m.wait_end().status << m.messages();

    const std::string out = dir.file("out"), mnt = dir.file("mnt");
    const std::vector<std::string> files = files_under(out);
    EXPECT_EQ(files_under(mnt), files);
    // Twelve members in the list less the four left out are eight; the encrypted member, the
    // folder and the label add no file. The count also keeps two empty trees from passing as
    // equal.
    EXPECT_EQ(files.size(), 8u);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(vevkit::read_file(mnt + "/" + name), vevkit::read_file(out + "/" + name));
        const struct stat a = stat_of(out + "/" + name), b = stat_of(mnt + "/" + name);
        EXPECT_TRUE(S_ISREG(b.st_mode));
        EXPECT_EQ(b.st_size, a.st_size);
        EXPECT_EQ(b.st_mode & 0777, a.st_mode & 0777);
        if (name != "empty") {   // extract leaves a time that names no moment as it finds it
            EXPECT_EQ(b.st_mtime, a.st_mtime);
        }
    }
    EXPECT_TRUE(S_ISDIR(stat_of(mnt + "/made/empty").st_mode));
    EXPECT_EQ(stat_of(mnt + "/made/empty").st_mtime, stat_of(out + "/top.txt").st_mtime);

    // Reads at any offset, in any order, of a member packed with method 4.
    const int fd = open((mnt + "/big.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Jumps back and forth, so that reading can't rely on the last position. At 299990 only 10 of
    // the 300000 bytes are left, so want is 10 and the read comes back short.
    for (size_t at : {size_t{250000}, size_t{17}, size_t{299990}, size_t{131072}}) {
        char buffer[64];
        const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
        const size_t want = std::min(sizeof buffer, big.size() - at);
        ASSERT_EQ(n, static_cast<ssize_t>(want)) << at;
        EXPECT_EQ(Bytes(buffer, buffer + n), Bytes(big.begin() + static_cast<long>(at),
                                                   big.begin() + static_cast<long>(at + want)));
    }
    // An open file keeps the mount busy, and fusermount3 -u below would then fail.
    close(fd);
    EXPECT_EQ(open((mnt + "/new").c_str(), O_WRONLY | O_CREAT, 0666), -1);
    EXPECT_EQ(errno, EROFS);

    EXPECT_EQ(run_fusermount(mnt), 0);
    const Ending end = m.wait_end();
    EXPECT_EQ(end.status, 1);   // members left out as extract fails them
    for (const char* said : {"../escape.txt: left out: path leaves the output folder",
                             "/etc/absolute: left out: path leaves the output folder", "top.txt: left out: exists",
                             "secret: left out: password encrypted",
                             "top.txt/under: left out: a file stands where its folder goes"})
        EXPECT_NE(m.messages().find(said), std::string::npos) << said << "\n" << m.messages();
    EXPECT_EQ(m.messages().find("DISK ONE"), std::string::npos) << m.messages();
    EXPECT_FALSE(is_mount_point(mnt));
}

TEST(VevtoolMount, RawNamesKeepTheStoredBytes)
{
    REQUIRE_MOUNT();
    TempDir dir;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the b
    // and e of "ber" would belong to \x81.
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("\x81" "ber.txt", "raw")}));
    Mounted m(dir.file("a.vev"), dir.file("mnt"), {"--names=raw"});
    ASSERT_TRUE(m.mounted()) << m.wait_end().status << m.messages();
    EXPECT_EQ(files_under(dir.file("mnt")), std::vector<std::string>{"\x81" "ber.txt"});
}

// --names=auto reads the names in the page its guess finds, as extract does.
TEST(VevtoolMount, AutoNamesReadTheGuessedPage)
{
    REQUIRE_MOUNT();
    TempDir dir;
    // Six bytes of code page 866 that come out as twelve bytes of UTF-8: 0x8F becomes D0 9F, 0xE0
    // becomes D1 80, and so on.
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("\x8F\xE0\xA8\xA2\xA5\xE2.txt", "cp866")}));
    Mounted m(dir.file("a.vev"), dir.file("mnt"), {"--names=auto"});
    ASSERT_TRUE(m.mounted()) << m.wait_end().status << m.messages();
    EXPECT_EQ(files_under(dir.file("mnt")),
              std::vector<std::string>{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"});   // Привет
}

// A member whose CRC-32 fails gives its decoded bytes, then EIO, on every open;
// one that the file cuts short (under --salvage) gives what decoded, then EIO.
TEST(VevtoolMount, FailedMemberReadsWithEioAfterItsGoodBytes)
{
    REQUIRE_MOUNT();
    TempDir dir;
    const Bytes stored = vevkit::random_bytes(200000, 5), packed = vevkit::text_like(150000, 6);
    vevkit::MemberLayout bad_stored = stored_member("bad_stored", stored);
    // Flipping one bit of the stored CRC-32 makes the check fail for sure while the data stays
    // right, so the reads can be compared with the whole content.
    bad_stored.header.member_crc ^= 1;
    vevkit::MemberLayout bad_packed = packed_member("bad_packed", packed, 2);
    bad_packed.header.member_crc ^= 1;
    put_archive(dir, "a.vev",
                vevkit::simple_archive({bad_stored, stored_member("good", "fine"), bad_packed}));
    {
        Mounted m(dir.file("a.vev"), dir.file("mnt"));
        ASSERT_TRUE(m.mounted()) << m.wait_end().status << m.messages();
        struct Case {
            const char* name;
            const Bytes& bytes;
        };
        for (const Case& c : {Case{"bad_stored", stored}, Case{"bad_packed", packed}}) {
            for (size_t chunk : {size_t{4096}, size_t{1} << 20}) {
                SCOPED_TRACE(std::string(c.name) + " in reads of " + std::to_string(chunk));
                const auto [bytes, error] = read_until_failure(dir.file("mnt/") + c.name, chunk);
                EXPECT_EQ(error, EIO);
                EXPECT_EQ(bytes, c.bytes);
            }
        }
        EXPECT_EQ(read_until_failure(dir.file("mnt/good"), 4096), std::make_pair(vevkit::to_bytes("fine"), 0));
        EXPECT_EQ(run_fusermount(dir.file("mnt")), 0);
        EXPECT_EQ(m.wait_end().status, 1);
        EXPECT_NE(m.messages().find("bad_stored: "), std::string::npos) << m.messages();
    }

    // The file ends inside the second member's data.
    vevkit::ArchiveLayout layout = vevkit::simple_archive({stored_member("first", "whole"),
                                                           stored_member("cut", stored)});
    Bytes cut = vevkit::build_archive(layout);
    // The last 4 bytes of the archive stand after the member's data, so taking off 4 + 1000 leaves
    // 199000 of the 200000 stored bytes.
    cut.resize(cut.size() - 4 - 1000);
    vevkit::write_file(dir.file("cut.vev"), cut);
    {
        // Without --salvage the command ends before it mounts, so the constructor reaps it and
        // wait_end passes on that status.
        Mounted refused(dir.file("cut.vev"), dir.file("mnt2"));
        EXPECT_FALSE(refused.mounted());
        EXPECT_EQ(refused.wait_end().status, 2);
        EXPECT_NE(refused.messages().find("--salvage"), std::string::npos) << refused.messages();
    }
    Mounted m(dir.file("cut.vev"), dir.file("mnt2"), {"--salvage"});
    ASSERT_TRUE(m.mounted()) << m.wait_end().status << m.messages();
    EXPECT_EQ(read_until_failure(dir.file("mnt2/first"), 4096), std::make_pair(vevkit::to_bytes("whole"), 0));
    const auto [bytes, error] = read_until_failure(dir.file("mnt2/cut"), 65536);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(bytes, Bytes(stored.begin(), stored.end() - 1000));
    EXPECT_EQ(run_fusermount(dir.file("mnt2")), 0);
    EXPECT_EQ(m.wait_end().status, 1);
    EXPECT_NE(m.messages().find("damage at"), std::string::npos) << m.messages();
}

// A cache smaller than the members: those evicted while open still read whole,
// those of a quarter of it or more come from a temporary file, reads interleaved.
TEST(VevtoolMount, SmallCacheServesOpenFilesWhole)
{
    REQUIRE_MOUNT();
    TempDir dir;
    std::vector<vevkit::MemberLayout> members;
    std::vector<Bytes> contents;
    // Sizes on both sides of a quarter of the 64K cache, 16384: eight members of 12000 bytes,
    // 96000 together and so too many for the cache at once, and two of over 100000.
    for (uint32_t i = 0; i < 10; i++) {
        contents.push_back(vevkit::text_like(i < 8 ? 12000 : 100000 + i, i));   // 16K and up: the temporary file
        members.push_back(packed_member("m" + std::to_string(i), contents.back(), 1 + static_cast<int>(i % 4)));
    }
    put_archive(dir, "a.vev", vevkit::simple_archive(members));
    Mounted m(dir.file("a.vev"), dir.file("mnt"), {"--cache-size=64K"});
    ASSERT_TRUE(m.mounted()) << m.wait_end().status << m.messages();
    for (int round = 0; round < 2; round++) {
        std::vector<int> fds;
        std::vector<Bytes> read_back(contents.size());
        for (size_t i = 0; i < contents.size(); i++)
            fds.push_back(open(dir.file("mnt/m" + std::to_string(i)).c_str(), O_RDONLY));
        // Each pass reads up to 4096 bytes from every file in turn, and the loop ends after a pass
        // in which none gave any. All files stay open meanwhile, including those whose data the
        // cache has dropped.
        for (bool more = true; more;) {
            more = false;
            for (size_t i = 0; i < fds.size(); i++) {
                char buffer[4096];
                const ssize_t n = read(fds[i], buffer, sizeof buffer);
                ASSERT_GE(n, 0) << i;
                read_back[i].insert(read_back[i].end(), buffer, buffer + n);
                more = more || n > 0;
            }
        }
        for (size_t i = 0; i < fds.size(); i++) {
            EXPECT_EQ(read_back[i], contents[i]) << "m" << i << " in round " << round;
            close(fds[i]);
        }
    }
    EXPECT_EQ(run_fusermount(dir.file("mnt")), 0);
    EXPECT_EQ(m.wait_end().status, 0) << m.messages();
}

// --recursive: an archive inside shows as a folder under its own name, 8 deep;
// bytes that only start like one stay a file.
TEST(VevtoolMount, RecursiveShowsArchivesInsideAsFolders)
{
    REQUIRE_MOUNT();
    TempDir dir;
    Bytes nested = vevkit::build_archive(vevkit::simple_archive({stored_member("leaf.txt", "leaf")}));
    const Bytes deepest = nested;
    // The eight wraps and the entry in a.vev put nine archives called n.vev inside each other. The
    // first eight show as folders and the ninth, which is deepest, stays a file.
    for (int level = 0; level < 8; level++)
        nested = vevkit::build_archive(vevkit::simple_archive({packed_member("n.vev", nested, 1 + level % 4)}));
    const Bytes inner = vevkit::build_archive(
        vevkit::simple_archive({stored_member("a/x.txt", "inside"), stored_member("a/y.txt", "also")}));
    const Bytes fake = vevkit::to_bytes("\x60\xEA but no archive after it");
    put_archive(dir, "a.vev",
                vevkit::simple_archive({packed_member("inner.vev", inner, 2), stored_member("fake.vev", fake),
                                        stored_member("n.vev", nested)}));
    std::string nine;
    for (int level = 0; level < 9; level++)
        nine += (level ? "/" : "") + std::string("n.vev");
    {
        // The block ends this mount before the same directory is mounted again without
        // --recursive, where inner.vev must be a plain file.
        Mounted m(dir.file("a.vev"), dir.file("mnt"), {"--recursive"});
        ASSERT_TRUE(m.mounted()) << m.wait_end().status << m.messages();
        EXPECT_EQ(files_under(dir.file("mnt")),
                  (std::vector<std::string>{"fake.vev", "inner.vev/a/x.txt", "inner.vev/a/y.txt", nine}));
        EXPECT_EQ(text_of(dir.file("mnt/inner.vev/a/x.txt")), "inside");
        EXPECT_EQ(vevkit::read_file(dir.file("mnt/fake.vev")), fake);
        EXPECT_EQ(vevkit::read_file(dir.file("mnt/" + nine)), deepest);   // the ninth stays a file
        EXPECT_TRUE(S_ISDIR(stat_of(dir.file("mnt/inner.vev")).st_mode));
        EXPECT_EQ(run_fusermount(dir.file("mnt")), 0);
        EXPECT_EQ(m.wait_end().status, 0) << m.messages();
    }
    Mounted plain(dir.file("a.vev"), dir.file("mnt"));
    ASSERT_TRUE(plain.mounted()) << plain.wait_end().status << plain.messages();
    EXPECT_EQ(vevkit::read_file(dir.file("mnt/inner.vev")), inner);
}

class VevtoolMountSignal : public ::testing::TestWithParam<int> {};

// The signal ends the mount as fusermount3 -u does: unmounted, status 0.
TEST_P(VevtoolMountSignal, Unmounts)
{
    REQUIRE_MOUNT();
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("a.txt", "a")}));
    Mounted m(dir.file("a.vev"), dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.wait_end().status << m.messages();
    EXPECT_EQ(text_of(dir.file("mnt/a.txt")), "a");
    kill(m.child(), GetParam());
    const Ending end = m.wait_end();
    // 0 here means that the command caught the signal and left by itself, rather than being killed
    // by it, which could leave its mount behind.
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, 0) << m.messages();
    EXPECT_FALSE(is_mount_point(dir.file("mnt")));
    // With the mount gone the path shows the directory underneath, which must be as empty as mkdir
    // made it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("mnt")));
}

INSTANTIATE_TEST_SUITE_P(Signals, VevtoolMountSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
