// The records of the two formats that convert writes: pax tar (POSIX.1-2001,
// ustar headers with extended headers where a name needs them) and zip (with its
// zip64 records where a size, an offset or the count needs them). Pure byte
// layout: the caller knows what each entry holds before its header is made.
#pragma once
#include <cstdint>
#include <string>

constexpr uint64_t TAR_BLOCK = 512;
constexpr uint64_t TAR_RECORD = 20 * TAR_BLOCK;   // the blocking of tar and GNU tar

struct ConvertEntry {
    std::string name;          // the bytes written; a folder's ends in '/'
    bool folder = false;
    bool text = false;         // zip's internal attribute
    uint32_t dos_time = 0;     // DOS date (high word) and time (low word), as stored
    int64_t unix_time = 0;     // the same moment for tar; 0 where the stored date is none
    unsigned unix_mode = 0644;
    uint8_t dos_attributes = 0;
    uint64_t size = 0;         // bytes of the contents
    uint32_t crc = 0;          // CRC-32 of the contents
    uint64_t stored_size = 0;  // zip: bytes of the data as written
    bool deflated = false;     // zip: method 8, else 0
    int level = 0;             // zip: the deflate level, for the flag bits that name it
};

// The headers that go before an entry's contents: a pax extended header where the
// name does not fit ustar (its bytes in "path", with hdrcharset=BINARY where they
// are not UTF-8), then the ustar header. A multiple of TAR_BLOCK bytes.
std::string tar_headers(const ConvertEntry& entry);
// Zero bytes that fill the last block of size bytes of contents.
std::string tar_padding(uint64_t size);
// The two zero blocks that end an archive, and zeros up to a whole TAR_RECORD
// after written bytes.
std::string tar_end(uint64_t written);

bool zip_name_is_utf8(const std::string& name);
std::string zip_local_header(const ConvertEntry& entry);
std::string zip_central_header(const ConvertEntry& entry, uint64_t local_offset);
// The end of the central directory, with the zip64 end and its locator first where
// a field would overflow; at is where it begins.
std::string zip_end(uint64_t entries, uint64_t central_offset, uint64_t central_size, uint64_t at);
