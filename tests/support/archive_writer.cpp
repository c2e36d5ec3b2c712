/*
 * Turns archive descriptions into bytes and supplies the test data and file helpers around them. A
 * member starts as stored_member, which fills in sizes and CRC; packed_member then replaces the
 * data and the fields that depend on it. build_archive joins the pieces in file order, taking each
 * header from header_bytes. Header overrides are written as given, so a test can make a header
 * that contradicts its own contents.
 */
#include "archive_writer.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "lz_huff_encoder.h"
#include "m4_encoder.h"

namespace vevkit {

// Runs one byte through eight steps of the reflected CRC-32 polynomial. For 0x80, seven shifts
// give 1 and the eighth step gives 0xEDB88320.
static uint32_t crc_table_entry(uint32_t i)
{
    for (int bit = 0; bit < 8; bit++)
        i = (i & 1u) ? (i >> 1) ^ 0xEDB88320u : i >> 1;
    return i;
}

// Bit-wise reference, independent of the program's table.
uint32_t crc32_of(const Bytes& data)
{
    // Starting from all ones makes leading zero bytes count; with the final inversion, empty data
    // gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data)
        crc = (crc >> 8) ^ crc_table_entry((crc ^ b) & 0xFFu);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t crc32_of(const std::string& data)
{
    return crc32_of(to_bytes(data));
}

Bytes to_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Low byte first, so the signature 0xEA60 is written as 60 EA.
static void put_u16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

static void put_u32(Bytes& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// Builds the part of the header that the size field counts and the header CRC covers. An override
// replaces all of it, and the other fields are then ignored.
static Bytes header_body(const HeaderLayout& h)
{
    if (h.body_override)
        return *h.body_override;
    bool continued = (h.archive_flags & 0x08) != 0;
    // Eight single bytes, four 32-bit and three 16-bit fields make 30; the continuation offset
    // adds 4.
    uint8_t fixed = h.fixed_part_size.value_or(continued ? 34 : 30);
    Bytes body = {fixed, h.archiver_version, h.min_extract_version, h.origin_system,
                  h.archive_flags, h.method, h.file_type, h.byte7};
    put_u32(body, h.modified_time);
    put_u32(body, h.compressed_size);
    put_u32(body, h.original_size);
    put_u32(body, h.member_crc);
    uint16_t entry = 0;
    // For "dir/m0.bin" the slash is at 3, so the entry name starts at 4; without a slash it starts
    // at 0.
    size_t slash = h.name.rfind('/');
    if (slash != std::string::npos)
        entry = static_cast<uint16_t>(slash + 1);
    put_u16(body, h.entry_name_pos.value_or(entry));
    put_u16(body, h.member_mode);
    put_u16(body, h.extra_word);
    if (continued)
        put_u32(body, h.continuation_offset);
    // Makes the fixed part as long as its first byte says: a larger size is padded with zeros, a
    // smaller one cuts off the last fields.
    body.resize(fixed, 0);
    body.insert(body.end(), h.name.begin(), h.name.end());
    body.push_back(0);
    body.insert(body.end(), h.comment.begin(), h.comment.end());
    body.push_back(0);
    return body;
}

Bytes header_bytes(const HeaderLayout& h)
{
    Bytes body = header_body(h);
    Bytes out;
    put_u16(out, h.signature);
    // Size and CRC describe the body actually written, even an overridden one, unless they are
    // overridden themselves.
    put_u16(out, h.size_override.value_or(static_cast<uint16_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out, h.header_crc_override.value_or(crc32_of(body)));
    for (const Bytes& extended : h.extended_headers) {
        put_u16(out, static_cast<uint16_t>(extended.size()));
        out.insert(out.end(), extended.begin(), extended.end());
        put_u32(out, crc32_of(extended));
    }
    // A zero size word ends the extended headers and is written even when there are none.
    put_u16(out, 0);
    return out;
}

MemberLayout stored_member(const std::string& name, const Bytes& content)
{
    MemberLayout m;
    m.header.name = name;
    m.header.compressed_size = static_cast<uint32_t>(content.size());
    m.header.original_size = static_cast<uint32_t>(content.size());
    m.header.member_crc = crc32_of(content);
    m.data = content;
    return m;
}

MemberLayout stored_member(const std::string& name, const std::string& content)
{
    return stored_member(name, to_bytes(content));
}

MemberLayout packed_member(const std::string& name, const Bytes& content, int method)
{
    // Original size and CRC must come from the unpacked content, so they are set here before the
    // data is replaced.
    MemberLayout m = stored_member(name, content);
    if (method == 0)
        return m;
    if (method < 1 || method > 4)
        throw std::invalid_argument("method");
    // Methods 1 to 3 share one encoder, and only the method byte in the header tells them apart.
    m.data = method == 4 ? encode_method_4(content) : encode_method_1_to_3(content);
    m.header.method = static_cast<uint8_t>(method);
    m.header.compressed_size = static_cast<uint32_t>(m.data.size());
    return m;
}

Bytes build_archive(const ArchiveLayout& archive)
{
    Bytes out = archive.leading;
    Bytes main = header_bytes(archive.main_header);
    out.insert(out.end(), main.begin(), main.end());
    for (const MemberLayout& m : archive.members) {
        Bytes header = header_bytes(m.header);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    // The end marker is a signature with a size word of 0; archive_extents counts these 4 bytes.
    if (archive.end_marker)
        out.insert(out.end(), {0x60, 0xEA, 0x00, 0x00});
    out.insert(out.end(), archive.trailing.begin(), archive.trailing.end());
    return out;
}

ArchiveLayout simple_archive(std::vector<MemberLayout> members)
{
    ArchiveLayout archive;
    archive.main_header.name = "ARCHIVE.VEV";
    archive.main_header.member_mode = 0;
    archive.members = std::move(members);
    return archive;
}

void write_file(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty result, just as an empty file does.
Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes random_bytes(size_t n, uint32_t seed)
{
    // The standard fixes the output of mt19937 for a given seed, so these bytes are the same on
    // every platform.
    std::mt19937 rng(seed);
    Bytes out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

Bytes text_like(size_t n, uint32_t seed)
{
    static const char* const WORDS[] = {"the", "archive", "member", "window", "of", "a", "code", "length",
                                        "block", "and", "Huffman", "bytes", "data", "to", "in", "position"};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* word = WORDS[rng() % 16];
        out.insert(out.end(), word, word + std::strlen(word));
        out.push_back(rng() % 11 == 0 ? '\n' : ' ');
    }
    // The last word or separator may pass n and is cut here.
    out.resize(n);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

FILE* file_with(const Bytes& data)
{
    FILE* f = std::tmpfile();
    // An empty vector may have a null data pointer, which is not handed to fwrite.
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), f);
    std::rewind(f);
    return f;
}

Bytes read_all(FILE* f)
{
    // Pushes out pending writes before reading begins; the stream is left at its end.
    std::fflush(f);
    std::rewind(f);
    Bytes out;
    // An int keeps the byte 0xFF distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;)
        out.push_back(static_cast<uint8_t>(c));
    return out;
}

}  // namespace vevkit
