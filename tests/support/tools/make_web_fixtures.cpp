// Writes the archives that the browser tests give the web page:
//   make_web_fixtures DIRECTORY
// every method, a tree of directories, a member with a damaged byte, an archive cut
// short inside a member, and members whose names are markup or leave the folder.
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
    return 0;
}
