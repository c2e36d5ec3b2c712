// Writes the archives that the browser tests give the web page:
//   make_web_fixtures DIRECTORY
// every method, a tree of directories, a member with a damaged byte, an archive cut
// short inside a member, members whose names are markup or leave the folder, names
// whose bytes are Latin-1, UTF-8 or neither, and members that fail in every way a
// run goes on after, then one that ends it.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"

using vevkit::Bytes;
using vevkit::MemberLayout;

static Bytes text_lines(int count, const std::string& word)
{
    std::string text;
    for (int i = 1; i <= count; i++)
        text += word + " line " + std::to_string(i) + ", with words that come back again and again\n";
    return vevkit::to_bytes(text);
}

static MemberLayout text_member(const std::string& name, const Bytes& content, int method)
{
    MemberLayout m = vevkit::packed_member(name, content, method);
    m.header.file_type = 1;
    return m;
}

static void write_archive(const std::string& path, const std::vector<MemberLayout>& members, size_t cut_to = 0)
{
    Bytes archive = vevkit::build_archive(vevkit::simple_archive(members));
    if (cut_to > 0)
        archive.resize(cut_to);
    vevkit::write_file(path, archive);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_web_fixtures DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes text = text_lines(3000, "text");   // larger than the window: several blocks
    const Bytes binary = vevkit::random_bytes(40000, 7);

    std::vector<MemberLayout> methods;
    for (int method = 0; method <= 4; method++) {
        const std::string n = std::to_string(method);
        methods.push_back(text_member("text" + n + ".txt", text, method));
        methods.push_back(vevkit::packed_member("binary" + n + ".bin", binary, method));
    }
    methods.push_back(vevkit::packed_member("empty.bin", {}, 1));
    methods.push_back(text_member("a name longer than the column.txt", text_lines(20, "long"), 2));
    write_archive(dir + "/methods.vev", methods);

    MemberLayout read_only = text_member("docs/READ.ME", text_lines(5, "read-only"), 0);
    read_only.header.member_mode = 0x21;
    MemberLayout foreign = text_member("other/System.txt", text_lines(5, "foreign"), 1);
    foreign.header.origin_system = 0;   // another system: the output path is upper-cased
    write_archive(dir + "/tree.vev", {
        text_member("top.txt", text_lines(10, "top"), 1),
        text_member("docs/guide.txt", text_lines(200, "guide"), 2),
        vevkit::packed_member("docs/deep/er/table.bin", vevkit::random_bytes(3000, 3), 3),
        text_member("docs/deep/notes.txt", text_lines(50, "notes"), 4),
        read_only,
        foreign,
    });

    MemberLayout damaged = vevkit::stored_member("damaged.txt", text_lines(40, "damaged"));
    damaged.data[100] ^= 0x20;   // the stored CRC no longer matches
    write_archive(dir + "/damaged.vev", {
        text_member("before.txt", text_lines(30, "before"), 1),
        damaged,
        text_member("after.txt", text_lines(30, "after"), 4),
    });

    // Cut inside the second member's compressed data.
    const std::vector<MemberLayout> whole = {text_member("first.txt", text_lines(30, "first"), 1),
                                           text_member("second.txt", text, 1)};
    const size_t second_data = vevkit::build_archive(vevkit::simple_archive({whole[0]})).size() - 4 +
                               vevkit::header_bytes(whole[1].header).size();
    write_archive(dir + "/truncated.vev", whole, second_data + whole[1].data.size() / 2);

    write_archive(dir + "/hostile.vev", {
        text_member("<img src=x onerror=alert(1)>", text_lines(3, "markup"), 0),
        text_member("\"><script>alert(2)</script>", text_lines(3, "script"), 1),
        text_member("a&amp;b.txt", text_lines(3, "entity"), 2),
        text_member("../outside.txt", text_lines(3, "outside"), 0),
        text_member("/tmp/absolute.txt", text_lines(3, "absolute"), 0),
        text_member("inside.txt", text_lines(3, "inside"), 1),
    });
    // Names as bytes: Latin-1 (not UTF-8), UTF-8, bytes that only code page 437 reads,
    // two names that differ in one such byte, and one far wider than any screen.
    const std::string long_folder(200, 'w');
    write_archive(dir + "/names.vev", {
        text_member("caf\xe9.txt", text_lines(3, "latin"), 1),
        text_member("caf\xe9/cr\xe8me br\xfbl\xe9" "e.txt", text_lines(4, "folder"), 2),
        text_member("na\xc3\xafve/\xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac.txt", text_lines(5, "utf8"), 0),
        vevkit::packed_member("\x80\x81/\xb0\xb1\xdb box\xc9\xcd\xbb.bin", vevkit::random_bytes(500, 5), 3),
        text_member("pair/\xe8.txt", text_lines(2, "grave"), 4),
        text_member("pair/\xe9.txt", text_lines(2, "acute"), 4),
        text_member("ok/\xc3\xa9 then \xe9.txt", text_lines(2, "mixed"), 1),
        text_member(long_folder + "/" + std::string(150, 'n') + ".txt", text_lines(2, "long"), 1),
    });

    // Good members around a CRC error and two refusals, then a member whose codes
    // are damaged: the run ends there with that member's file half written.
    MemberLayout crc_error = text_member("docs/crc.txt", text_lines(40, "crc"), 1);
    crc_error.header.member_crc ^= 1;
    MemberLayout unsupported = vevkit::stored_member("new-method.bin", vevkit::random_bytes(100, 9));
    unsupported.header.method = 7;
    MemberLayout encrypted = text_member("secret.txt", text_lines(3, "secret"), 1);
    encrypted.header.archive_flags |= 0x01;
    MemberLayout bad_codes = text_member("docs/bad codes.txt", text_lines(100, "codes"), 2);
    for (size_t i = 0; i < 8 && i < bad_codes.data.size(); i++)
        bad_codes.data[i] = 0xFF;
    write_archive(dir + "/broken.vev", {
        text_member("good.txt", text_lines(20, "good"), 1),
        crc_error,
        unsupported,
        encrypted,
        text_member("docs/fine.txt", text_lines(20, "fine"), 4),
        bad_codes,
        text_member("never.txt", text_lines(3, "never"), 1),
    });

    // Nothing in here that this program can read.
    std::vector<MemberLayout> refused;
    for (int method = 5; method <= 7; method++) {
        MemberLayout m = vevkit::stored_member("method" + std::to_string(method) + ".bin", vevkit::random_bytes(64, 1));
        m.header.method = static_cast<uint8_t>(method);
        refused.push_back(m);
    }
    write_archive(dir + "/unsupported.vev", refused);

    // Five members, the third header's CRC wrong: the walk stops after two, salvage
    // finds the other three.
    std::vector<MemberLayout> five;
    for (const char* name : {"one.txt", "two.txt", "three.txt", "four.txt", "five.txt"})
        five.push_back(text_member(name, text_lines(10, name), 1));
    five[2].header.header_crc_override = 0x1234;
    write_archive(dir + "/five.vev", five);

    // DOS text as a DOS editor saved it: CR LF, box drawing in code page 437, a control
    // byte, and a Ctrl-Z after which the editor's leftovers follow; and a name in code
    // page 866 (Cyrillic) that code page 437 reads otherwise.
    const std::string dos_text = "\xc9\xcd\xcd\xbb\r\n\xba\x01 \xba\r\n\xc8\xcd\xcd\xbc\r\nend\r\n\x1aleftover";
    write_archive(dir + "/dos.vev", {
        text_member("README.DOS", vevkit::to_bytes(dos_text), 0),
        text_member("\x8f\xe0\xa8\xa2\xa5\xe2.txt", text_lines(2, "cyrillic"), 1),
    });
    return 0;
}
