// Writes the bundled demo archive: a text member, a binary member, members in a
// directory, and members of every method. The encoder settings are pinned to the
// ones the committed examples/demo.vev was written with, so that the encoders can
// improve without changing the archive (a test holds this tool to the file).
#include <cstdio>
#include <string>

#include "archive_writer.h"
#include "lz_huff_encoder.h"

using vevkit::Bytes;

static Bytes text_of(const std::string& s)
{
    return vevkit::to_bytes(s);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_archive OUTPUT\n");
        return 2;
    }
    std::string readme =
        "DEDED demo archive\n"
        "==================\n\n"
        "This archive was written by the test-support writer of the DEDED project.\n"
        "It holds a text member, a binary member and members inside directories,\n"
        "packed with each of the five methods.\n";
    std::string notes;
    for (int i = 1; i <= 200; i++)
        notes += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\n";
    Bytes binary;
    for (int i = 0; i < 4096; i++)
        binary.push_back(static_cast<uint8_t>((i * 37) ^ (i >> 3)));
    Bytes table;
    for (int i = 0; i < 30000; i++)
        table.push_back(static_cast<uint8_t>(i % 251 < 128 ? i % 7 : (i * 13) & 0xFF));

    vevkit::ArchiveLayout layout;
    layout.main_header.name = "DEMO.VEV";
    layout.main_header.comment = "DEDED demo archive";
    layout.main_header.member_mode = 0;
    layout.main_header.modified_time = 0x5996A2C0;   // 2024-12-22 20:22:00

    // Greedy matching without the reparse: the encoder as it was when the archive was made.
    EncoderOptions pinned;
    pinned.lazy_below = 0;
    pinned.priced_parse = false;
    auto add = [&](const std::string& name, const Bytes& content, int method, int type, uint32_t time) {
        bool lz_huff = method >= 1 && method <= 3;
        vevkit::MemberLayout m = vevkit::packed_member(name, content, lz_huff ? 0 : method);
        if (lz_huff) {
            m.data = encode_method_1_to_3(content, pinned);
            m.header.method = static_cast<uint8_t>(method);
            m.header.compressed_size = static_cast<uint32_t>(m.data.size());
        }
        m.header.file_type = static_cast<uint8_t>(type);
        m.header.modified_time = time;
        layout.members.push_back(m);
    };
    add("README.TXT", text_of(readme), 0, 1, 0x5996A000);
    add("docs/notes.txt", text_of(notes), 1, 1, 0x59969C21);
    add("docs/guide.txt", text_of(notes + readme), 2, 1, 0x59969C40);
    add("data/pattern.bin", binary, 3, 0, 0x59969000);
    add("data/table.bin", table, 4, 0, 0x59968E5A);
    vevkit::write_file(argv[1], vevkit::build_archive(layout));
    return 0;
}
