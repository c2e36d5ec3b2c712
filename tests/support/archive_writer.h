// Test-support writer: builds archives byte by byte from a description, with every
// header field settable and room for deliberate damage.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vevkit {

using Bytes = std::vector<uint8_t>;

uint32_t crc32_of(const Bytes& data);
uint32_t crc32_of(const std::string& data);

struct HeaderLayout {
    std::optional<uint8_t> fixed_part_size;  // default 30, or 34 when continued
    uint8_t archiver_version = 6;
    uint8_t min_extract_version = 1;
    uint8_t origin_system = 2;
    uint8_t archive_flags = 0;
    uint8_t method = 0;
    uint8_t file_type = 0;
    uint8_t byte7 = 0;
    uint32_t modified_time = 0x2A4320A3;   // 2001-02-03 04:05:06
    uint32_t compressed_size = 0;          // stored_member and packed_member fill these three
    uint32_t original_size = 0;
    uint32_t member_crc = 0;
    std::optional<uint16_t> entry_name_pos;  // default: after the last '/'
    uint16_t member_mode = 0x20;
    uint16_t extra_word = 0;
    uint32_t continuation_offset = 0;
    std::string name;
    std::string comment;
    std::vector<Bytes> extended_headers;   // each written as size, bytes, CRC
    std::optional<Bytes> body_override;    // raw body instead of the fields above
    std::optional<uint16_t> size_override; // written size field
    std::optional<uint32_t> header_crc_override;
    uint16_t signature = 0xEA60;
};

struct MemberLayout {
    HeaderLayout header;
    Bytes data;       // as stored in the archive (compressed)
};

// A member whose stored data is content itself (method 0).
MemberLayout stored_member(const std::string& name, const Bytes& content);
MemberLayout stored_member(const std::string& name, const std::string& content);
// A member packed with the given method (1 to 4) by the test-support encoders.
MemberLayout packed_member(const std::string& name, const Bytes& content, int method);

struct ArchiveLayout {
    Bytes leading;                 // junk before the main header
    HeaderLayout main_header;
    std::vector<MemberLayout> members;
    bool end_marker = true;
    Bytes trailing;
};

Bytes header_bytes(const HeaderLayout& header);
Bytes build_archive(const ArchiveLayout& archive);
ArchiveLayout simple_archive(std::vector<MemberLayout> members);
void write_file(const std::string& path, const Bytes& data);
Bytes read_file(const std::string& path);
Bytes to_bytes(const std::string& text);
// n bytes from a fixed-seed generator: incompressible, and the same on every run.
Bytes random_bytes(size_t n, uint32_t seed);
// n bytes of words from a small vocabulary between spaces and line breaks:
// compressible like text, not periodic.
Bytes text_like(size_t n, uint32_t seed);
Bytes concat(std::initializer_list<Bytes> parts);
// A temporary file holding data, positioned at its start.
FILE* file_with(const Bytes& data);
// Everything in f, from its start.
Bytes read_all(FILE* f);

}  // namespace vevkit
