// Writes the archives that the checks of the Windows build run under wine:
//   make_windows_fixtures DIRECTORY
// hostile.vev: names that lead out of the folder on Windows only, then one safe
// member, and hostile-names.txt listing them; windows.vev: text and binary members, a backslash as separator, two
// names that differ only in case, attribute words and names in UTF-8 and in the
// DOS code page; self.vev: members that name the archive; links.vev: members for
// names that the checks give a second hard link; stdout.vev: members named like
// the file the checks make standard output; dirlink.vev: members under a folder
// that the checks make a link to a folder outside; times.vev: members dated on
// both sides of changes of zone rules, in the hours that summer time skips and
// repeats, which the checks extract in several zones. Each member holds its own name,
// so a stray file tells its origin.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"

using vevkit::MemberLayout;

// Every one of these must end in "Can't open" on Windows, with nothing written.
static const char* const HOSTILE_NAMES[] = {
    "..\\evil.txt", "C:\\abs.txt", "c:colon.txt", "C:rel.txt", "\\rooted.txt", "\\\\server\\share\\unc.txt",
    "sub\\..\\..\\up.txt", "file.txt:stream", "CON", "nul.txt", "Com1.log", "LPT9", "aux", "conout$",
    "dots.", "space ", ".. \\x.txt", "...\\y.txt", "dir.\\z.txt", "dir \\w.txt",
    // Spaces and dots before the dot are dropped; superscript digits in UTF-8 and in code page 437.
    "nul .txt", "sub\\CON. .log", "aux  ", "COM\xc2\xb9", "lpt\xc2\xb2.txt", "Com\xc2\xb3 .dat", "LPT\xfd",
};

static MemberLayout named_member(const std::string& name, int method = 0, uint8_t file_type = 0)
{
    MemberLayout m = method == 0 ? vevkit::stored_member(name, "member " + name + "\n")
                                 : vevkit::packed_member(name, vevkit::to_bytes("member " + name + "\n"), method);
    m.header.file_type = file_type;
    m.header.entry_name_pos = 0;   // E and X alike take the whole name
    return m;
}

// A member that goes on a file of offset bytes left by the previous volume.
static MemberLayout continued_member(const std::string& name, uint32_t offset)
{
    MemberLayout m = named_member(name);
    m.header.archive_flags = 0x08;
    m.header.continuation_offset = offset;
    return m;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_windows_fixtures DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];

    std::vector<MemberLayout> hostile;
    for (const char* name : HOSTILE_NAMES)
        hostile.push_back(named_member(name));
    hostile.push_back(named_member("safe.txt"));
    vevkit::write_file(dir + "/hostile.vev", vevkit::build_archive(vevkit::simple_archive(hostile)));
    // The names for the checks, one a line.
    std::string listing;
    for (const char* name : HOSTILE_NAMES)
        listing += std::string(name) + "\n";
    vevkit::write_file(dir + "/hostile-names.txt", vevkit::to_bytes(listing));

    MemberLayout text = vevkit::packed_member("text.txt", vevkit::to_bytes("line one\nline two\n\nend\n"), 1);
    text.header.file_type = 1;
    MemberLayout binary = vevkit::stored_member("binary.bin", std::string("a\nb\r\nc\x1a\n", 8));
    // Large enough for the blocks that bypass the stream's buffer, stored and packed.
    std::string lines;
    for (int i = 0; lines.size() < 300000; i++)
        lines += "text line " + std::to_string(i) + "\n";
    MemberLayout big_stored = vevkit::stored_member("big-stored.txt", lines);
    big_stored.header.file_type = 1;
    MemberLayout big_packed = vevkit::packed_member("big-packed.txt", vevkit::to_bytes(lines), 1);
    big_packed.header.file_type = 1;
    MemberLayout summer = named_member("summer.txt");
    summer.header.modified_time = 0x2AEF6000;   // 2001-07-15 12:00:00: daylight saving in many zones
    MemberLayout read_only = named_member("readonly.txt");
    read_only.header.member_mode = 0x21;
    MemberLayout hidden = named_member("hidden.txt");
    hidden.header.member_mode = 0x22;
    MemberLayout foreign_binary = named_member("Foreign.bin");
    foreign_binary.header.origin_system = 0;   // upper-cased, no attributes
    foreign_binary.header.member_mode = 0x01;
    vevkit::write_file(dir + "/windows.vev",
                       vevkit::build_archive(vevkit::simple_archive({
                           text,
                           binary,
                           big_stored,
                           big_packed,
                           summer,
                           named_member("ok\\inner.txt"),
                           named_member("Same.txt"),
                           named_member("SAME.TXT", 2),
                           read_only,
                           hidden,
                           foreign_binary,
                           named_member("caf\xC3\xA9.txt"),   // UTF-8
                           named_member("\x82t\x82.txt"),     // code page 437: e acute
                       })));
    // Run in its own folder: both members name the archive itself, the second by
    // another case, and must not be written over it.
    vevkit::write_file(dir + "/self.vev", vevkit::build_archive(vevkit::simple_archive(
                                              {named_member("self.vev"), named_member("SELF.VEV")})));
    // out.bin, out.txt and part are made second names of a file of 5 bytes: the
    // new members replace them, the continued one is refused.
    vevkit::write_file(dir + "/links.vev", vevkit::build_archive(vevkit::simple_archive(
                                               {named_member("out.bin"), named_member("out.txt", 0, 1),
                                                continued_member("part", 5), named_member("next")})));
    // Run with standard output on log, whose second name is twin.
    vevkit::write_file(dir + "/stdout.vev", vevkit::build_archive(vevkit::simple_archive(
                                                {named_member("log"), continued_member("log", 0),
                                                 named_member("twin"), named_member("next")})));
    // Run where linked is a link to a folder outside: nothing may land there.
    vevkit::write_file(dir + "/dirlink.vev", vevkit::build_archive(vevkit::simple_archive(
                                                 {named_member("linked/inner.txt"), named_member("linked/sub/deep.txt"),
                                                  named_member("linked\\back.txt"), named_member("next")})));
    // Local times of 2001 on, where Windows keeps each year's rules: New York's
    // change of 2007, Sydney's of 2008 and its early end of 2001, and the hours
    // skipped and repeated in Europe, America and Australia. A summer time first,
    // so that a repeated hour follows one.
    static const uint16_t TIMES[][5] = {
        {2021, 7, 1, 12, 0},   {2021, 10, 31, 2, 30}, {2021, 3, 28, 2, 30},  {2003, 10, 26, 2, 30},
        {2007, 7, 15, 12, 0},  {2006, 10, 29, 1, 30}, {2006, 3, 15, 12, 0},  {2006, 4, 2, 2, 30},
        {2006, 11, 2, 12, 0},  {2007, 3, 11, 2, 30},  {2007, 11, 4, 1, 30},  {2007, 12, 25, 12, 0},
        {2001, 3, 28, 12, 0},  {2008, 10, 5, 2, 30},  {2008, 4, 6, 2, 30},   {2015, 3, 29, 1, 30},
        {2015, 10, 25, 1, 30}, {2012, 2, 29, 23, 58}, {2030, 11, 3, 1, 0},   {2001, 1, 1, 0, 0},
    };
    std::vector<MemberLayout> dated;
    for (const auto& t : TIMES) {
        dated.push_back(named_member("time-" + std::to_string(dated.size())));
        dated.back().header.modified_time = static_cast<uint32_t>(t[0] - 1980) << 25 | static_cast<uint32_t>(t[1]) << 21 |
                                            static_cast<uint32_t>(t[2]) << 16 | static_cast<uint32_t>(t[3]) << 11 |
                                            static_cast<uint32_t>(t[4]) << 5;
    }
    vevkit::write_file(dir + "/times.vev", vevkit::build_archive(vevkit::simple_archive(dated)));
    return 0;
}
