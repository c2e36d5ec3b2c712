// convert: tar and zip files read back by GNU tar, Python's tarfile and zipfile to
// the members' bytes, names and times; members that fail left out; the output
// placed only when the archive was read to its end; the command line's errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>

#include "archive_damage.h"
#include "vevtool_support.h"

namespace {

using namespace vevtest;
using vevjson::Value;
using vevkit::Bytes;
using vevkit::MemberLayout;
using vevkit::packed_member;
using vevkit::stored_member;

const std::string READER = std::string(DEDED_SOURCE_DIR) + "/tests/vevtool/read_converted.py";

// Standard output of a shell command run on the host (never under the emulator of a cross build).
std::string shell(const std::string& command, int* status = nullptr)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int ended = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return text;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string crc_hex(const Bytes& data)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", vevkit::crc32_of(data));
    return text;
}

int64_t local_seconds(uint32_t packed)
{
    std::tm t = {};
    t.tm_year = static_cast<int>(packed >> 25) + 80;
    t.tm_mon = static_cast<int>((packed >> 21) & 15) - 1;
    t.tm_mday = static_cast<int>((packed >> 16) & 31);
    t.tm_hour = static_cast<int>((packed >> 11) & 31);
    t.tm_min = static_cast<int>((packed >> 5) & 63);
    t.tm_sec = static_cast<int>(packed & 31) * 2;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

std::string dos_text(uint32_t packed)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", (packed >> 25) + 1980, (packed >> 21) & 15,
                  (packed >> 16) & 31, (packed >> 11) & 31, (packed >> 5) & 63, (packed & 31) * 2);
    return text;
}

// A member, what its entry holds, and whether a zip deflates it: not where that
// makes it larger, unless it is too large to be held until that is known.
struct Case {
    MemberLayout member;
    Bytes content;
    bool deflates;
};

Case with_time(Case c, uint32_t packed)
{
    c.member.header.modified_time = packed;
    return c;
}

// Names of every kind a tar or zip has to hold: folders, bytes that are not
// UTF-8, UTF-8, names past ustar's fields, empty and large members (a large one
// goes through a spool file), read-only ones and one from another system.
std::vector<Case> round_trip_cases()
{
    std::vector<Case> cases;
    auto add = [&cases](MemberLayout m, const Bytes& content, bool deflates = false) {
        cases.push_back({m, content, deflates});
    };
    MemberLayout text = stored_member("docs/read.me", "words\r\n");
    text.header.file_type = 1;
    add(text, vevkit::to_bytes("words\r\n"));
    const Bytes random = vevkit::random_bytes(40000, 1);
    add(packed_member("data/x.bin", random, 2), random);
    MemberLayout read_only = stored_member("ro.txt", "fixed");
    read_only.header.member_mode = 0x21;
    add(read_only, vevkit::to_bytes("fixed"));
    const Bytes cafe = vevkit::text_like(3000, 4);
    add(packed_member("caf\x82/men\x9a.txt", cafe, 1), cafe, true);   // cp437 bytes
    add(stored_member("na\xc3\xafve/\xc3\xbc" "ber.txt", "utf"), vevkit::to_bytes("utf"));
    const std::string long_folder = "long/" + std::string(120, 'f');
    add(stored_member(long_folder + "/ustar-split.txt", "split"), vevkit::to_bytes("split"));
    add(stored_member(std::string(300, 'p') + ".txt", "pax"), vevkit::to_bytes("pax"));
    add(stored_member("empty", ""), Bytes());
    const Bytes big_text = vevkit::text_like(3 << 19, 5);
    add(packed_member("big/text.txt", big_text, 4), big_text, true);
    const Bytes big_random = vevkit::random_bytes(3 << 19, 6);
    add(stored_member("big/random.bin", big_random), big_random, true);
    MemberLayout foreign = stored_member("\xe9t\xe9.dos", "other system");
    foreign.header.origin_system = 0;
    foreign.header.member_mode = 0x01;
    add(foreign, vevkit::to_bytes("other system"));
    cases[1] = with_time(cases[1], 0x3C215A00);   // 2010-01-01 11:16:00
    cases[3] = with_time(cases[3], 0x58D7A000);   // 2024-06-23 20:00:00
    return cases;
}

std::vector<MemberLayout> members_of(const std::vector<Case>& cases)
{
    std::vector<MemberLayout> members;
    for (const Case& c : cases)
        members.push_back(c.member);
    return members;
}

bool non_ascii(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char ch) { return (ch & 0x80) != 0; });
}

bool utf8_name(const std::string& name)
{
    return name.find('\xc3') != std::string::npos;   // the only UTF-8 of the cases
}

// The pax records a tar entry of name has: where ustar's name field (100 bytes),
// or its prefix (155) and name fields split at a '/', cannot hold it, or where it is not ASCII.
std::string pax_keys(const std::string& name)
{
    if (non_ascii(name))
        return utf8_name(name) ? "path" : "hdrcharset,path";
    if (name.size() <= 100)
        return "-";
    for (size_t slash = 1; slash + 1 < name.size() && slash <= 155; slash++)
        if (name[slash] == '/' && name.size() - slash - 1 <= 100)
            return "-";
    return "path";
}

// What read_converted.py should print, folders before the first entry inside them.
std::string expected_lines(const std::vector<Case>& cases, bool zip, int level)
{
    std::vector<std::string> made;
    std::string lines;
    for (const Case& c : cases) {
        const vevkit::HeaderLayout& h = c.member.header;
        const uint32_t time = h.modified_time;
        for (size_t i = h.name.find('/'); i != std::string::npos; i = h.name.find('/', i + 1)) {
            const std::string folder = h.name.substr(0, i + 1);
            if (std::find(made.begin(), made.end(), folder) != made.end())
                continue;
            made.push_back(folder);
            lines += "d " + hex(folder) + " 0 00000000 " +
                     (zip ? dos_text(time) + " 10 " + (utf8_name(folder) ? "utf8" : "-") + ",0,0"
                          : std::to_string(local_seconds(time)) + " 755 " + pax_keys(folder)) +
                     "\n";
        }
        const bool native = h.origin_system == 2;
        std::string line = "f " + hex(h.name) + " " + std::to_string(c.content.size()) + " " + crc_hex(c.content) + " ";
        if (zip) {
            char attributes[8];
            std::snprintf(attributes, sizeof attributes, "%X", native ? h.member_mode & 0xE7 : 0);
            line += dos_text(time) + " " + attributes + " " + (utf8_name(h.name) ? "utf8" : "-") + "," +
                    (level > 0 && c.deflates ? "8" : "0") + "," + (h.file_type == 1 ? "1" : "0");
        } else {
            const bool read_only = native && (h.member_mode & 1) != 0;
            line += std::to_string(local_seconds(time)) + (read_only ? " 444 " : " 644 ") + pax_keys(h.name);
        }
        lines += line + "\n";
    }
    return lines;
}

class VevtoolConvertRoundTrip : public ::testing::TestWithParam<std::vector<std::string>> {};

// Each format and level read back by Python to the same bytes, names, times and modes.
TEST_P(VevtoolConvertRoundTrip, PythonReadsBackEveryMember)
{
    TempDir dir;
    const std::vector<Case> cases = round_trip_cases();
    put_archive(dir, "a.vev", vevkit::simple_archive(members_of(cases)));
    std::vector<std::string> args = {"convert", "a.vev"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    RunResult r = run_vevtool(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = GetParam()[1];
    const bool zip = out.size() > 4 && out.compare(out.size() - 4, 4, ".zip") == 0;
    int level = zip ? 6 : 0;
    for (size_t i = 0; i + 1 < GetParam().size(); i++)
        if (GetParam()[i] == "-l")
            level = std::stoi(GetParam()[i + 1]);
#ifndef VEVTOOL_DEFLATE
    level = 0;
#endif
    int status = 0;
    const std::string lines = shell("python3 '" + READER + "' '" + dir.file(out) + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, expected_lines(cases, zip, level));
    EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});
}

#ifdef VEVTOOL_DEFLATE
INSTANTIATE_TEST_SUITE_P(Formats, VevtoolConvertRoundTrip,
                         ::testing::Values(std::vector<std::string>{"-o", "out.tar"},
                                           std::vector<std::string>{"-o", "out.zip"},
                                           std::vector<std::string>{"-o", "stored.zip", "-l", "0"},
                                           std::vector<std::string>{"-o", "best.zip", "-l", "9", "--jobs=1"}));
#else
INSTANTIATE_TEST_SUITE_P(Formats, VevtoolConvertRoundTrip,
                         ::testing::Values(std::vector<std::string>{"-o", "out.tar"},
                                           std::vector<std::string>{"-o", "stored.zip", "-l", "0"}));
#endif

// GNU tar extracts the same files as extract, under the same name bytes and times.
TEST(VevtoolConvert, GnuTarExtractsWhatExtractWrites)
{
    int status = 0;
    shell("tar --version >/dev/null 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "GNU tar is not installed";
    TempDir dir;
    std::vector<Case> cases = round_trip_cases();
    // No file system takes a name of 300 bytes.
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [](const Case& c) { return c.member.header.name.size() > 255; }),
                cases.end());
    put_archive(dir, "a.vev", vevkit::simple_archive(members_of(cases)));
    ASSERT_EQ(run_vevtool(dir.path(), {"convert", "a.vev", "-o", "a.tar"}).status, 0);
    ASSERT_EQ(run_vevtool(dir.path(), {"extract", "--names=raw", "a.vev", "-o", "extracted"}).status, 0);
    mkdir(dir.file("untarred").c_str(), 0777);
    // GNU tar does not know the keyword that says a name is bytes, not UTF-8: it
    // says so, once for each such name, and takes the bytes as they are.
    const std::string errors = shell("cd '" + dir.path() + "' && LC_ALL=C tar -xf a.tar -C untarred 2>&1", &status);
    EXPECT_EQ(status, 0) << errors;
    std::string unknown;
    for (int i = 0; i < 3; i++)   // caf\x82/, its member, and the name from another system
        unknown += "tar: Ignoring unknown extended header keyword 'hdrcharset'\n";
    EXPECT_EQ(errors, unknown);
    ASSERT_EQ(files_under(dir.file("untarred")), files_under(dir.file("extracted")));
    for (const Case& c : cases) {
        const std::string name = c.member.header.name;
        EXPECT_EQ(vevkit::read_file(dir.file("untarred/" + name)), c.content) << name;
        struct stat from_tar, from_extract;
        ASSERT_EQ(stat(dir.file("untarred/" + name).c_str(), &from_tar), 0);
        ASSERT_EQ(stat(dir.file("extracted/" + name).c_str(), &from_extract), 0);
        EXPECT_EQ(from_tar.st_mtime, from_extract.st_mtime) << name;
        EXPECT_EQ(from_tar.st_mode & 0222, from_extract.st_mode & 0222) << name;
    }
    // The listing sees the name bytes as stored too.
    EXPECT_NE(shell("cd '" + dir.path() + "' && LC_ALL=C tar --quoting-style=literal -tf a.tar").find("caf\x82/men\x9a.txt\n"),
              std::string::npos);
}

TEST(VevtoolConvert, StandardOutputGetsTheSameBytesAsAFile)
{
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive(members_of(round_trip_cases())));
    for (const char* format : {"tar", "zip"}) {
        const std::string file = std::string("a.") + format;
        ASSERT_EQ(run_vevtool(dir.path(), {"convert", "a.vev", "-o", file}).status, 0);
        RunResult r = run_vevtool(dir.path(), {"convert", "--json", "a.vev", "-o", "-", std::string("--to=") + format});
        EXPECT_EQ(r.status, 0) << r.err;
        const Bytes written = vevkit::read_file(dir.file(file));
        EXPECT_TRUE(r.out == std::string(written.begin(), written.end())) << format;
        // The records go to standard error beside the bytes.
        EXPECT_EQ(vevjson::of_type(records_of(r.err), "member").size(), round_trip_cases().size());
    }
}

// --names reads names that are not UTF-8 in a code page and writes them as UTF-8.
TEST(VevtoolConvert, NamesInACodePageBecomeUtf8)
{
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("caf\x82.txt", "x")}));
    ASSERT_EQ(run_vevtool(dir.path(), {"convert", "--names=cp437", "a.vev", "-o", "a.tar"}).status, 0);
    ASSERT_EQ(run_vevtool(dir.path(), {"convert", "--names=cp850", "a.vev", "-o", "a.zip", "-l0"}).status, 0);
    EXPECT_EQ(shell("python3 '" + READER + "' '" + dir.file("a.tar") + "'"),
              "f " + hex("caf\xc3\xa9.txt") + " 1 8CDC1683 " + std::to_string(local_seconds(0x2A4320A3)) + " 644 path\n");
    EXPECT_EQ(shell("python3 '" + READER + "' '" + dir.file("a.zip") + "'"),
              "f " + hex("caf\xc3\xa9.txt") + " 1 8CDC1683 2001-02-03T04:05:06 20 utf8,0,0\n");
}

// Members that fail are left out and reported; the others make the output, which is placed.
TEST(VevtoolConvert, MembersThatFailAreLeftOut)
{
    TempDir dir;
    MemberLayout bad_crc = stored_member("bad.txt", "damaged");
    bad_crc.header.member_crc ^= 1;
    MemberLayout encrypted = stored_member("secret", "xx");
    encrypted.header.archive_flags = 0x01;
    MemberLayout continued = stored_member("part2", "rest");
    continued.header.archive_flags = 0x08;
    continued.header.continuation_offset = 10;
    put_archive(dir, "a.vev",
                vevkit::simple_archive({stored_member("good", "kept"), bad_crc, encrypted, continued,
                                        stored_member("../up", "no"), stored_member("/abs", "no"),
                                        stored_member("folder/", ""), stored_member("also good", "kept too")}));
    RunResult r = run_vevtool(dir.path(), {"convert", "--json", "a.vev", "-o", "a.tar"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> statuses;
    for (const Value& m : vevjson::of_type(records_of(r.out), "member"))
        statuses.push_back(vevjson::str(m, "status"));
    EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "crc_error", "unsupported", "unsupported", "refused",
                                                  "refused", "refused", "ok"}));
    EXPECT_EQ(shell("python3 '" + READER + "' '" + dir.file("a.tar") + "' | cut -d' ' -f1-3"),
              "f " + hex("good") + " 4\nf " + hex("also good") + " 8\n");
}

// An archive that cannot be read to its end leaves no output (without --salvage);
// --salvage converts what checks, with the damage on standard error.
TEST(VevtoolConvert, DamageLeavesNoOutputUnlessSalvaged)
{
    TempDir dir;
    const vevkit::SalvageFixture fixture = vevkit::salvage_fixture();
    vevkit::write_file(dir.file("a.vev"), vevkit::hand_damaged(fixture, vevkit::HandDamage::FLIPPED_HEADER_BYTE));
    vevkit::write_file(dir.file("old.zip"), vevkit::to_bytes("before"));
    RunResult r = run_vevtool(dir.path(), {"convert", "a.vev", "-o", "old.zip"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(text_of(dir.file("old.zip")), "before");
    EXPECT_EQ(temporaries_under(dir.path()), std::vector<std::string>{});

    r = run_vevtool(dir.path(), {"convert", "--salvage", "a.vev", "-o", "old.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("skipped"), std::string::npos) << r.err;
    std::string expected;
    for (size_t i = 0; i < fixture.contents.size(); i++) {
        if (i == 1)
            continue;   // its header is the damaged one
        expected += "f " + hex(fixture.names[i]) + " " + std::to_string(fixture.contents[i].size()) + "\n";
    }
    EXPECT_EQ(shell("python3 '" + READER + "' '" + dir.file("old.zip") + "' | cut -d' ' -f1-3"), expected);
}

TEST(VevtoolConvert, NeverOverTheArchiveNorOutsideItsFolder)
{
    TempDir dir;
    const std::string archive = put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("x", "y")}));
    const Bytes before = vevkit::read_file(archive);
    RunResult r = run_vevtool(dir.path(), {"convert", "a.vev", "-o", "a.vev", "--to=tar"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(vevkit::read_file(archive), before);
    r = run_vevtool(dir.path(), {"convert", "a.vev", "-o", "missing/a.tar"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no folder"), std::string::npos) << r.err;
    EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"a.vev"});
}

// A signal stops the run at once: neither OUT nor a temporary file or spool is left.
TEST(VevtoolConvert, AStoppedRunLeavesNoOutput)
{
    SKIP_SIGNAL_STOPS_UNDER_EMULATION();
    TempDir dir;
    std::vector<MemberLayout> members;
    for (uint32_t i = 0; i < 600; i++)
        members.push_back(stored_member("m" + std::to_string(i), vevkit::random_bytes(i % 10 == 0 ? 600000 : 4096, i)));
    put_archive(dir, "a.vev", vevkit::simple_archive(members));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    // The records fill the pipe, which is then left unread: the run waits in a write.
    const pid_t run = start_vevtool({dir.path(), {"convert", "--json", "a.vev", "-o", "a.zip"}, -1, out[1], -1});
    close(out[1]);
    EXPECT_EQ(read_to_end(out[0], std::chrono::seconds(10), 8192).size(), 8192u);
    kill(run, SIGTERM);
    read_to_end(out[0], std::chrono::seconds(10));
    close(out[0]);
    const Ending ending = wait_for(run, std::chrono::seconds(10));
    EXPECT_EQ(ending.status, 128 + SIGTERM);
    EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"a.vev"});
}

// More members than a zip's end record counts take the zip64 end records.
TEST(VevtoolConvert, SeventyThousandMembersInAZip)
{
    TempDir dir;
    std::vector<MemberLayout> members;
    for (int i = 0; i < 70000; i++)
        members.push_back(stored_member("m" + std::to_string(i), ""));
    put_archive(dir, "a.vev", vevkit::simple_archive(members));
    RunResult r = run_vevtool(dir.path(), {"convert", "-q", "a.vev", "-o", "a.zip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shell("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                    "print(len(z.infolist()), z.infolist()[-1].filename)' '" +
                    dir.file("a.zip") + "'"),
              "70000 m69999\n");
}

TEST(VevtoolConvert, CommandLineErrors)
{
    TempDir dir;
    put_archive(dir, "a.vev", vevkit::simple_archive({stored_member("x", "y")}));
    const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
        {{"convert", "a.vev"}, "convert wants -o OUT.tar, -o OUT.zip or -o -"},
        {{"convert", "a.vev", "-o", "out.bin"}, "can't tell the format from 'out.bin': give --to=tar or --to=zip"},
        {{"convert", "a.vev", "-o", "-"}, "can't tell the format from '-': give --to=tar or --to=zip"},
        {{"convert", "a.vev", "-o", "a.tar", "-l", "5"}, "-l goes with zip only"},
        {{"convert", "a.vev", "-o", "a.zip", "-l", "10"}, "-l wants a level from 0 to 9, not '10'"},
        {{"convert", "a.vev", "-o", "a.zip", "--to=cpio"}, "--to wants tar or zip, not 'cpio'"},
        {{"convert", "a.vev", "a.vev", "-o", "a.zip"}, "convert takes one archive"},
        {{"convert", "a.vev", "-o", "a.zip", "--flat"}, "option '--flat' does not go with 'convert'"},
        {{"extract", "a.vev", "--to=zip"}, "option '--to' does not go with 'extract'"},
    };
    for (const auto& row : table) {
        RunResult r = run_vevtool(dir.path(), row.first);
        EXPECT_EQ(r.status, 64) << row.second;
        EXPECT_EQ(r.err, "vevtool: " + row.second + "\nTry 'vevtool --help' for more information.\n");
    }
    EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"a.vev"});
}

}  // namespace
