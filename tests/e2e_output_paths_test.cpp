// Whatever already stands at an output path: links, symbolic and hard, are
// replaced, never written through; FIFOs, sockets, directories and the file behind
// standard output are refused without being opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "e2e_support.h"
#include "platform/platform.h"

namespace {

using namespace e2e;
using vevkit::stored_member;

// Extracts archives into directories where something already stands at an output path, then checks
// the console text, the exit status and what is left on disk. The tests plant links, FIFOs or
// other obstacles, give archive members the same names and run the program among them. Where a
// link leads out of the working directory, Outside supplies a file beyond it whose unchanged
// content shows that nothing was written through. In several tests an ordinary member follows the
// refused ones, to show that a refusal costs that member and a status of 1 but does not end the
// run.
bool is_link(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// lstat examines the name itself, so a link to a regular file does not count as regular. That is
// how the tests tell a replaced link from one that was followed.
bool is_regular(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A member that carries on a file already on disk: extraction appends at offset instead of
// creating the file. The tests pass the size of the existing file, such as 5 for "notes", so that
// a wrong size cannot be the reason for a refusal.
vevkit::MemberLayout continued(const std::string& name, const std::string& bytes, uint32_t offset)
{
    vevkit::MemberLayout m = stored_member(name, bytes);
    m.header.archive_flags = 0x08;
    m.header.continuation_offset = offset;
    return m;
}

// outer/notes.txt stands outside the working directory outer/inside.
struct Outside {
    // Must stay the first field: inside and notes are initialised from it, in order of
    // declaration.
    TempDir outer;
    std::string inside = outer.file("inside");
    std::string notes = outer.file("notes.txt");
    Outside()
    {
        mkdir(inside.c_str(), 0777);
        vevkit::write_file(notes, vevkit::to_bytes("notes"));
    }
    std::string in(const std::string& name) const { return inside + "/" + name; }
};

// New members may take the place of a link, as they need nothing of what it leads to. Each command
// gets a fresh Outside, because the first run has already turned the links into files.
TEST(OutputPaths, LinksAreReplacedByTheExtractedFile)
{
    for (const char* command : {"x", "e"}) {
        SCOPED_TRACE(command);
        Outside place;
        // A relative target is resolved from the directory that holds the link, so this leads to
        // outer/notes.txt.
        ASSERT_EQ(symlink("../notes.txt", place.in("out.txt").c_str()), 0);
        ASSERT_EQ(symlink("../never", place.in("dangling").c_str()), 0);   // its target does not exist
        // A link to a directory is replaced like other links, whereas a real directory at the path
        // is refused.
        ASSERT_EQ(symlink("/tmp", place.in("todir").c_str()), 0);
        std::vector<vevkit::MemberLayout> members = {stored_member("out.txt", "new"), stored_member("dangling", "d"),
                                                   stored_member("todir", "t")};
        members[0].header.file_type = 1;   // text mode as well as binary
        vevkit::write_file(place.in("L.vev"), vevkit::build_archive(vevkit::simple_archive(members)));
        RunResult r = vevkit::run_deded(place.inside, {command, "l"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, vevkit::run_prologue("L.vev") + extracted("out.txt", 0, 2) + extracted("dangling", 2, 2) +
                             extracted("todir", 0, 2) + files_line(3));
        EXPECT_EQ(file_text(place.notes), "notes");
        // Creating a file through the dangling link would have made this one.
        EXPECT_FALSE(access(place.outer.file("never").c_str(), F_OK) == 0);
        for (const char* name : {"out.txt", "dangling", "todir"})
            EXPECT_TRUE(is_regular(place.in(name))) << name;
        EXPECT_EQ(file_text(place.in("out.txt")), "new");
    }
}

// The output name leads to the very archive being read, so writing through it would destroy the
// input in the middle of the run. The archive is compared byte for byte afterwards.
TEST(OutputPaths, ALinkNamedLikeTheArchiveIsReplacedAndTheArchiveKept)
{
    TempDir dir;
    vevkit::Bytes archive = vevkit::build_archive(vevkit::simple_archive({stored_member("alias.vev", "a")}));
    vevkit::write_file(dir.file("A.vev"), archive);
    ASSERT_EQ(symlink("A.vev", dir.file("alias.vev").c_str()), 0);
    RunResult r = vevkit::run_deded(dir.path(), {"x", "a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, vevkit::run_prologue("A.vev") + extracted("alias.vev", 0, 2) + files_line(1));
    EXPECT_EQ(vevkit::read_file(dir.file("A.vev")), archive);
    EXPECT_TRUE(is_regular(dir.file("alias.vev")));
    EXPECT_EQ(file_text(dir.file("alias.vev")), "a");
}

// A continued member needs the contents already there, so replacing the link is no way out: the
// member is refused and the link stays as it was.
TEST(OutputPaths, AContinuedMemberNeverAppendsThroughALink)
{
    Outside place;
    ASSERT_EQ(symlink("../notes.txt", place.in("part").c_str()), 0);   // of the expected size, 5
    vevkit::write_file(place.in("C.vev"),
                       vevkit::build_archive(vevkit::simple_archive({continued("part", "more", 5),
                                                                     stored_member("next", "n")})));
    RunResult r = vevkit::run_deded(place.inside, {"x", "c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, vevkit::run_prologue("C.vev") + "Can't open part\n" + extracted("next", 0, 2) + files_line(1) +
                         errors_line(1));
    EXPECT_EQ(file_text(place.notes), "notes");
    EXPECT_TRUE(is_link(place.in("part")));
}

TEST(OutputPaths, HardLinksAreReplacedNeverWrittenThrough)
{
    // notes.txt, outside, has three more names inside: two new members get files
    // of their own; a continued member is refused, as it would append through it.
    Outside place;
    // Sets only the modification time, to a fixed past second, and leaves the access time alone. A
    // write through any of the names would move it, even one that left the same text.
    struct timespec old_times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, place.notes.c_str(), old_times, 0), 0);
    for (const char* name : {"out.bin", "out.txt", "part"})
        ASSERT_EQ(link(place.notes.c_str(), place.in(name).c_str()), 0);
    std::vector<vevkit::MemberLayout> members = {stored_member("out.bin", "new"), stored_member("out.txt", "text"),
                                               continued("part", "more", 5), stored_member("next", "n")};
    members[1].header.file_type = 1;
    vevkit::write_file(place.in("H.vev"), vevkit::build_archive(vevkit::simple_archive(members)));
    RunResult r = vevkit::run_deded(place.inside, {"x", "h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, vevkit::run_prologue("H.vev") + extracted("out.bin", 0, 2) + extracted("out.txt", 2, 2) +
                         "Can't open part\n" + extracted("next", 0, 2) + files_line(3) + errors_line(1));
    EXPECT_EQ(file_text(place.notes), "notes");
    EXPECT_EQ(stat_of(place.notes).st_mtime, 1000000000);
    // Four names at first; replacing out.bin and out.txt takes two away, and the refused part
    // keeps its own.
    EXPECT_EQ(stat_of(place.notes).st_nlink, 2u);   // itself and part
    EXPECT_EQ(stat_of(place.in("part")).st_ino, stat_of(place.notes).st_ino);
    EXPECT_EQ(file_text(place.in("out.bin")), "new");
    EXPECT_EQ(file_text(place.in("out.txt")), "text");
    for (const char* name : {"out.bin", "out.txt"}) {
        // One link means a file of its own, no longer sharing anything with notes.txt.
        EXPECT_EQ(stat_of(place.in(name)).st_nlink, 1u) << name;
        EXPECT_EQ(stat_of(place.in(name)).st_mtime, dos_local_time(members[0].header.modified_time)) << name;
    }
}

// Replacing this file, as is done with other hard links, would take the console text away from its
// name, and writing to it would mix data into the text. Hence new members are refused here as well
// as continued ones.
TEST(OutputPaths, TheFileBehindStandardOutputIsNeverAnOutput)
{
    // As "deded x S > m0": the console text is all m0 holds. Under any of its
    // names, new or continued.
    const struct {
        const char* stdout_name;
        const char* twin;   // a second name of it, or none
        std::vector<vevkit::MemberLayout> members;
        const char* refused;
    } cases[] = {
        {"m0", nullptr, {stored_member("m0", "data"), continued("m0", "more", 0)}, "Can't open m0\nCan't open m0\n"},
        {"log", "twin", {stored_member("twin", "data")}, "Can't open twin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stdout_name);
        TempDir dir;
        std::vector<vevkit::MemberLayout> members = c.members;
        members.push_back(stored_member("next", "n"));
        put_archive(dir, "S.vev", vevkit::simple_archive(members));
        // Made before the run, so that the twin can be linked to it.
        vevkit::write_file(dir.file(c.stdout_name), vevkit::to_bytes(""));
        if (c.twin != nullptr) {
            ASSERT_EQ(link(dir.file(c.stdout_name).c_str(), dir.file(c.twin).c_str()), 0);
        }
        vevkit::RunOptions options;
        options.stdout_to = vevkit::Stdout::File;
        options.stdout_file = dir.file(c.stdout_name);
        RunResult r = vevkit::run_deded(dir.path(), {"x", "s"}, options);
        EXPECT_EQ(r.status, 1);
        // Each member of a case is refused, so the error count is 2 for m0 and 1 for twin; the
        // appended next is the one file extracted.
        const int refusals = static_cast<int>(c.members.size());
        EXPECT_EQ(file_text(dir.file(c.stdout_name)), vevkit::run_prologue("S.vev") + c.refused +
                                                          extracted("next", 0, 2) + files_line(1) +
                                                          errors_line(refusals));
        EXPECT_EQ(file_text(dir.file("next")), "n");
    }
}

// A link in the middle of a path is neither followed nor replaced. linked/sub/file also checks
// that no missing directory is created behind the link, while real/file shows that directories are
// still made where no link is involved.
TEST(OutputPaths, LinkedDirectoriesAreNeverWrittenThrough)
{
    Outside place;
    mkdir(place.outer.file("elsewhere").c_str(), 0777);
    ASSERT_EQ(symlink("../elsewhere", place.in("linked").c_str()), 0);
    vevkit::write_file(place.in("D.vev"),
                       vevkit::build_archive(vevkit::simple_archive({stored_member("linked/file", "f"),
                                                                     stored_member("linked/sub/file", "g"),
                                                                     stored_member("real/file", "r")})));
    RunResult r = vevkit::run_deded(place.inside, {"x", "d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, vevkit::run_prologue("D.vev") + "Can't open linked/file\nCan't open linked/sub/file\n" +
                         extracted("real/file", 0, 2) + files_line(1) + errors_line(2));
    EXPECT_FALSE(access(place.outer.file("elsewhere/file").c_str(), F_OK) == 0);
    EXPECT_FALSE(access(place.outer.file("elsewhere/sub").c_str(), F_OK) == 0);
    EXPECT_EQ(file_text(place.in("real/file")), "r");
}

TEST(OutputPaths, PathsThatAreNoRegularFileAreRefusedUnopened)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0777), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.file("sock").c_str());
    // Binding creates the socket file at the path, which remains there for both runs.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    vevkit::write_file(dir.file("P.vev"),
                       vevkit::build_archive(vevkit::simple_archive(
                           {stored_member("fifo", "f"), stored_member("sock", "s"), stored_member("folder", "d"),
                            continued("fifo", "f", 0), stored_member("after", "a")})));
    vevkit::RunOptions options;
    options.timeout_seconds = 20;   // an open of the FIFO for writing would never return
    // Both commands run in the same directory, so the second also finds the file after from the
    // first and replaces it with the same output. The FIFO is named by two members, one new and
    // one continued, which makes four errors.
    for (const char* command : {"x", "e"}) {
        RunResult r = vevkit::run_deded(dir.path(), {command, "p"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, vevkit::run_prologue("P.vev") + "Can't open fifo\nCan't open sock\nCan't open folder\n" +
                             "Can't open fifo\n" + extracted("after", 0, 2) + files_line(1) + errors_line(4));
    }
    close(sock);
    struct stat info;
    ASSERT_EQ(lstat(dir.file("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(OutputPaths, TimeAndAttributesAreNeverSetThroughALink)
{
    Outside place;
    // Gives the file a known mode with a write bit, so that a read-only attribute applied through
    // the link would show.
    ASSERT_EQ(chmod(place.notes.c_str(), 0644), 0);
    struct stat before = stat_of(place.notes);
    std::string link = place.in("link");
    ASSERT_EQ(symlink("../notes.txt", link.c_str()), 0);
    // Both modes open an existing file for update, and a link is turned down although its target
    // exists.
    EXPECT_EQ(open_output_file(link.c_str(), "r+b", OutputGuards{}), nullptr);
    EXPECT_EQ(open_output_file(link.c_str(), "r+", OutputGuards{}), nullptr);
    // A read-only member with a stored time over the link: the new file gets both.
    vevkit::MemberLayout member = stored_member("link", "ro");
    member.header.member_mode = 0x01;
    vevkit::write_file(place.in("T.vev"), vevkit::build_archive(vevkit::simple_archive({member})));
    RunResult r = vevkit::run_deded(place.inside, {"x", "t"});
    EXPECT_EQ(r.status, 0);
    struct stat after = stat_of(place.notes);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(file_text(place.notes), "notes");
    ASSERT_TRUE(is_regular(link));
    // Mode bit 0x01 clears the write permission for owner, group and others.
    EXPECT_EQ(stat_of(link).st_mode & 0222, 0u);
    EXPECT_EQ(stat_of(link).st_mtime, dos_local_time(member.header.modified_time));

    // The same services on a regular file do their work.
    std::string plain = place.in("plain");
    vevkit::write_file(plain, vevkit::to_bytes("p"));
    FILE* stream = open_output_file(plain.c_str(), "r+b", OutputGuards{});
    ASSERT_NE(stream, nullptr);
    // Works on the open stream rather than on a path, so no second lookup of the name can end at a
    // link; it has to come before fclose.
    EXPECT_EQ(set_file_attributes(stream, 0x01), 0);
    std::fclose(stream);
    EXPECT_EQ(stat_of(plain).st_mode & 0222, 0u);
}

}  // namespace
