// Writes the archives that the C API tests (tests/api/) read:
//   make_api_fixtures DIRECTORY
// sound ones of every method, one behind leading data, damaged and refused members,
// cut and broken headers, files that are no archive, and one for the salvage walk.
// Beside each archive NAME.vev, NAME.vev.expect gives what its headers were written
// with, so that the tests need not know the generated contents:
//   archive START_OFFSET END_OFFSET FILE_SIZE       (END_OFFSET -1: no end marker left)
//   member INDEX HEADER_OFFSET DATA_OFFSET PACKED ORIGINAL METHOD FILE_TYPE HEADER_CRC CONTENT_CRC NAME
// The CRCs in hexadecimal; CONTENT_CRC is that of the member's bytes before packing.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_damage.h"
#include "archive_writer.h"

using vevkit::Bytes;
using vevkit::MemberLayout;

namespace {

struct Fixture {
    std::string file;
    vevkit::ArchiveLayout layout;
    std::vector<Bytes> contents;   // by member, unpacked
    size_t cut_to = 0;             // 0: the whole archive
};

struct Contents {
    const std::string name;
    Bytes bytes;
    int method;
    uint8_t file_type;
};

Fixture fixture(const std::string& file, const std::vector<Contents>& members)
{
    Fixture f;
    f.file = file;
    for (const Contents& c : members) {
        MemberLayout m = vevkit::packed_member(c.name, c.bytes, c.method);
        m.header.file_type = c.file_type;
        f.layout.members.push_back(m);
        f.contents.push_back(c.bytes);
    }
    f.layout.main_header.name = file;
    f.layout.main_header.member_mode = 0;
    return f;
}

Bytes text(size_t n, uint32_t seed)
{
    return vevkit::text_like(n, seed);
}

// Bytes without the first signature byte, so that no header can appear in them.
Bytes filler(size_t n, uint32_t seed)
{
    Bytes out = vevkit::random_bytes(n, seed);
    for (uint8_t& b : out)
        if (b == 0x60)
            b = 0x61;
    return out;
}

void write_fixture(const std::string& dir, const Fixture& f)
{
    Bytes bytes = vevkit::build_archive(f.layout);
    const vevkit::ArchiveExtents extents = vevkit::archive_extents(f.layout);
    int64_t end_offset = f.layout.end_marker ? static_cast<int64_t>(extents.end_marker) + 4 : -1;
    if (f.cut_to > 0) {
        bytes.resize(f.cut_to);
        end_offset = -1;
    }
    const std::string path = dir + "/" + f.file;
    vevkit::write_file(path, bytes);
    FILE* out = std::fopen((path + ".expect").c_str(), "w");
    if (out == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(out, "archive %zu %" PRId64 " %zu\n", extents.main.header_begin, end_offset, bytes.size());
    for (size_t i = 0; i < f.layout.members.size(); i++) {
        const vevkit::HeaderLayout& h = f.layout.members[i].header;
        std::fprintf(out, "member %zu %zu %zu %" PRIu32 " %" PRIu32 " %d %d %08" PRIX32 " %08" PRIX32 " %s\n", i,
                     extents.members[i].header_begin, extents.members[i].data_begin, h.compressed_size,
                     h.original_size, h.method, h.file_type, h.member_crc, vevkit::crc32_of(f.contents[i]),
                     h.name.c_str());
    }
    std::fclose(out);
}

std::vector<Fixture> sound_fixtures()
{
    std::vector<Fixture> out;
    // Every method, empty members, and large ones: a stored one for the mapped
    // reads, packed ones far beyond both decoders' windows.
    Fixture methods = fixture("methods.vev", {
        {"stored.txt", text(3000, 1), 0, 1},
        {"docs/m1.txt", text(20000, 2), 1, 1},
        {"docs/m2.bin", vevkit::concat({text(6000, 3), vevkit::random_bytes(3000, 3)}), 2, 0},
        {"m3.bin", vevkit::random_bytes(5000, 4), 3, 0},
        {"m4.txt", text(40000, 5), 4, 1},
        {"empty.txt", {}, 0, 1},
        {"empty1.bin", {}, 1, 0},
        {"big/large.txt", text(320 * 1024, 6), 1, 1},
        {"big/large.raw", vevkit::random_bytes(300 * 1024, 7), 0, 0},
        {"big/large4.bin", vevkit::concat({text(200 * 1024, 8), vevkit::random_bytes(60 * 1024, 8)}), 4, 0},
    });
    methods.layout.main_header.comment = "every method";
    methods.layout.main_header.modified_time = 0x5996A2C0;
    methods.layout.members[1].header.comment = "a comment";
    methods.layout.members[3].header.member_mode = 0x21;
    methods.layout.members[3].header.modified_time = 0x59969000;
    out.push_back(methods);

    // A stub before the main header (a stray signature in it) and bytes after the end marker.
    Fixture leading = fixture("leading.vev", {{"first.txt", text(1500, 11), 0, 1}, {"second.bin", text(9000, 12), 4, 0}});
    leading.layout.leading = vevkit::concat({vevkit::to_bytes("a stub before the archive \x60\xEA\x10\x00"), filler(2000, 13)});
    leading.layout.trailing = filler(37, 14);
    out.push_back(leading);

    // Names and comments as stored: bit 7 of a foreign system's name, the longest
    // name and comment the records hold.
    Fixture names = fixture("names.vev", {
        {"caf\x82.txt", text(100, 21), 0, 1},
        {std::string(300, 'd') + "/" + std::string(210, 'n'), text(100, 22), 1, 1},
        {"long comment.txt", text(100, 23), 4, 1},
    });
    names.layout.members[0].header.origin_system = 0;
    names.layout.members[0].header.comment = "\xe9t\xe9";
    names.layout.members[2].header.comment = std::string(2047, 'c');
    out.push_back(names);

    // The main header close to the locator's limit, inside it.
    Fixture near = fixture("near_leading.vev", {{"inside.txt", text(100, 31), 0, 1}});
    near.layout.leading = filler(499999, 32);
    out.push_back(near);
    return out;
}

std::vector<Fixture> damaged_fixtures()
{
    std::vector<Fixture> out;
    Fixture crc = fixture("bad_crc.vev", {
        {"before.txt", text(4000, 41), 1, 1},
        {"crc_stored.bin", vevkit::random_bytes(2000, 42), 0, 0},
        {"crc_packed.txt", text(30000, 43), 4, 1},
        {"after.txt", text(4000, 44), 2, 1},
    });
    crc.layout.members[1].header.member_crc ^= 1;
    crc.layout.members[2].header.member_crc ^= 0x80000000u;
    out.push_back(crc);

    // Its first code lengths all ones: no decodable Huffman code.
    Fixture data = fixture("bad_data.vev", {
        {"before.txt", text(4000, 51), 1, 1},
        {"codes.txt", text(8000, 52), 2, 1},
        {"after.txt", text(4000, 53), 4, 1},
    });
    for (size_t i = 0; i < 8; i++)
        data.layout.members[1].data[i] = 0xFF;
    out.push_back(data);

    // Refused members between readable ones: encrypted, a method, a version and a
    // file type not handled, and method 4 of the first archiver version.
    Fixture refused = fixture("unsupported.vev", {
        {"plain.txt", text(1000, 61), 1, 1},
        {"secret.txt", text(1000, 62), 1, 1},
        {"method5.bin", vevkit::random_bytes(500, 63), 0, 0},
        {"version4.bin", vevkit::random_bytes(500, 64), 0, 0},
        {"type2.bin", vevkit::random_bytes(500, 65), 0, 0},
        {"old4.bin", text(1000, 66), 4, 0},
        {"after.txt", text(1000, 67), 4, 1},
    });
    refused.layout.members[1].header.archive_flags |= 0x01;
    refused.layout.members[2].header.method = 5;
    refused.layout.members[3].header.min_extract_version = 4;
    refused.layout.members[4].header.file_type = 2;
    refused.layout.members[5].header.archiver_version = 1;
    out.push_back(refused);

    // Cut inside the second member's data: packed, and stored (large, for the mapped reads).
    for (int method : {1, 0}) {
        Fixture cut = fixture(method == 1 ? "truncated.vev" : "truncated_stored.vev", {
            {"first.txt", text(3000, 71), 1, 1},
            {"second", method == 1 ? text(60000, 72) : vevkit::random_bytes(300 * 1024, 72), method, 0},
        });
        const vevkit::PieceExtent second = vevkit::archive_extents(cut.layout).members[1];
        cut.cut_to = second.data_begin + (second.data_end - second.data_begin) / 2;
        out.push_back(cut);
    }

    Fixture no_end = fixture("no_end.vev", {{"first.txt", text(2000, 81), 1, 1}, {"second.txt", text(2000, 82), 0, 1}});
    no_end.layout.end_marker = false;
    out.push_back(no_end);

    // The second member's header broken three ways.
    const char* const broken[] = {"bad_header_crc.vev", "bad_signature.vev", "bad_size.vev"};
    for (int i = 0; i < 3; i++) {
        Fixture f = fixture(broken[i], {
            {"first.txt", text(2000, 91), 1, 1},
            {"second.txt", text(2000, 92), 4, 1},
            {"third.txt", text(2000, 93), 0, 1},
        });
        vevkit::HeaderLayout& h = f.layout.members[1].header;
        if (i == 0)
            h.header_crc_override = vevkit::crc32_of(vevkit::to_bytes("not the body"));
        else if (i == 1)
            h.signature = 0x1234;
        else
            h.size_override = 2601;
        out.push_back(f);
    }

    // For the salvage walk: the main header's signature gone, and garbage after the
    // second member's data that its packed size does not count.
    Fixture salvage = fixture("salvage.vev", {
        {"one.txt", text(1500, 101), 1, 1},
        {"two.bin", vevkit::random_bytes(1200, 102), 0, 0},
        {"three.txt", text(5000, 103), 4, 1},
        {"four.txt", text(800, 104), 2, 1},
    });
    salvage.layout.main_header.signature = 0x0000;
    Bytes& two = salvage.layout.members[1].data;
    const Bytes garbage = filler(300, 105);
    two.insert(two.end(), garbage.begin(), garbage.end());
    out.push_back(salvage);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_api_fixtures DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const Fixture& f : sound_fixtures())
        write_fixture(dir, f);
    for (const Fixture& f : damaged_fixtures())
        write_fixture(dir, f);

    // No archive: text, nothing, and a sound archive behind 500000 bytes, beyond the locator.
    std::string prose;
    while (prose.size() < 5000)
        prose += "These bytes hold no archive header at all, only prose. ";
    vevkit::write_file(dir + "/not_archive.vev", vevkit::to_bytes(prose));
    vevkit::write_file(dir + "/empty.vev", {});
    Fixture far = fixture("far_leading.vev", {{"outside.txt", text(100, 111), 0, 1}});
    far.layout.leading = filler(500000, 112);
    vevkit::write_file(dir + "/far_leading.vev", vevkit::build_archive(far.layout));
    return 0;
}
