/*
 * Lays out tar and zip headers and trailers as byte strings, with no input, output or state kept
 * between calls. For tar, tar_headers chooses between a plain ustar block, a name split over two
 * fields and a pax header put before the block, and ustar_block fills in each block. For zip, the
 * local and central headers take their flags and sizes from the same ConvertEntry, so the entry
 * must be complete before the first call and unchanged at the second. The caller tracks the
 * offsets and counts that zip_central_header, zip_end and tar_end need.
 */
#include "vevtool/convert_formats.h"

#include <cstdio>
#include <cstring>

#include "vevtool/code_pages.h"

namespace {

// The signatures go out low byte first through put32, so 0x04034B50 becomes the bytes 50 4B 03 04,
// which begin with "PK".
constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t ZIP_END_SIGNATURE = 0x06054B50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064B50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr uint32_t ZIP_FULL32 = 0xFFFFFFFF;
constexpr uint16_t ZIP_FULL16 = 0xFFFF;
// Host 0 (MS-DOS): the external attributes are the DOS attribute byte.
constexpr uint16_t ZIP_VERSION = 20;
constexpr uint16_t ZIP64_VERSION = 45;
constexpr uint16_t ZIP_FLAG_UTF8 = 0x0800;
constexpr uint8_t DOS_FOLDER = 0x10;

// --- tar

// value in octal, zero-padded, into a field of width bytes ending in a zero byte.
void put_octal(char* field, size_t width, uint64_t value)
{
    field[width - 1] = '\0';
    // Digits are filled from the right, three bits at a time: 0644 in a field of 8 becomes
    // "0000644" and the zero byte.
    for (size_t i = width - 1; i-- > 0; value >>= 3)
        field[i] = static_cast<char>('0' + (value & 7));
}

// A control byte or a byte above 0x7E makes this false, which sends even a short name to a pax
// header in tar_headers.
bool plain_ascii(const std::string& name)
{
    for (unsigned char c : name)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Where the name splits into ustar's prefix and name fields: the position of the
// '/' between them, 0 when the name field alone holds it, npos when it fits neither.
size_t ustar_split(const std::string& name)
{
    if (name.size() <= 100)
        return 0;
    // The most that both fields can hold: 155 bytes of prefix, the '/' that is not stored, and 100
    // bytes of name.
    if (name.size() > 256)
        return std::string::npos;
    // The prefix as long as it can be, so that the name field keeps the most.
    for (size_t slash = std::min<size_t>(155, name.size() - 2); slash > 0; slash--) {
        // The search starts no later than the second last byte, so a folder's closing '/' is never
        // the split and the name field is never empty. It stops before position 0, which leaves 0
        // free to mean that no split is needed.
        if (name[slash] == '/' && name.size() - slash - 1 <= 100)
            return slash;
    }
    return std::string::npos;
}

// One record "LENGTH KEY=VALUE\n", its length counting its own digits.
std::string pax_record(const std::string& key, const std::string& value)
{
    const size_t rest = key.size() + value.size() + 3;   // space, '=', newline
    // The length can gain a digit by counting itself, so it is raised until it agrees. With rest
    // at 98, 99 would need 100, 100 would need 101, and 101 holds.
    size_t length = rest + 1;
    while (std::to_string(length).size() + rest != length)
        length++;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

std::string ustar_block(const std::string& name_field, const std::string& prefix_field, unsigned mode,
                        uint64_t size, int64_t mtime, char type)
{
    std::string block(TAR_BLOCK, '\0');
    char* b = &block[0];
    // A name of exactly 100 bytes fills the field with no zero byte after it, which ustar allows.
    std::memcpy(b, name_field.data(), std::min<size_t>(name_field.size(), 100));
    put_octal(b + 100, 8, mode);
    put_octal(b + 108, 8, 0);   // uid
    put_octal(b + 116, 8, 0);   // gid
    put_octal(b + 124, 12, size);
    // The octal field has no sign, so a time before 1970 is written as 0.
    put_octal(b + 136, 12, mtime > 0 ? static_cast<uint64_t>(mtime) : 0);
    b[156] = type;
    // Six bytes take in the literal's own zero byte; the version "00" after it has none.
    std::memcpy(b + 257, "ustar", 6);
    std::memcpy(b + 263, "00", 2);
    std::memcpy(b + 345, prefix_field.data(), std::min<size_t>(prefix_field.size(), 155));
    // The checksum is taken with its own field read as eight spaces, so this must come after every
    // other field is set. The bytes are summed unsigned; the sum is at most 512 * 255 = 130560, or
    // 377000 in octal, which fits the six digits.
    std::memset(b + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block)
        sum += c;
    put_octal(b + 148, 7, sum);
    b[155] = ' ';
    return block;
}

// --- zip

void put16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put64(std::string& out, uint64_t value)
{
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

// 0xFFFFFFFF itself is the mark for "look in the zip64 field", so a value equal to it must also go
// there.
uint32_t clipped(uint64_t value)
{
    return value >= ZIP_FULL32 ? ZIP_FULL32 : static_cast<uint32_t>(value);
}

uint16_t zip_flags(const ConvertEntry& entry)
{
    uint16_t flags = zip_name_is_utf8(entry.name) ? ZIP_FLAG_UTF8 : 0;
    // Bits 1 and 2 of a deflated entry say how hard it was packed.
    if (entry.deflated) {
        // Levels 8 and 9 set bit 1, level 2 sets bit 2 and level 1 sets both; the other levels
        // leave them clear.
        if (entry.level >= 8)
            flags |= 0x0002;
        else if (entry.level == 2)
            flags |= 0x0004;
        else if (entry.level == 1)
            flags |= 0x0006;
    }
    return flags;
}

bool sizes_overflow(const ConvertEntry& entry)
{
    return entry.size >= ZIP_FULL32 || entry.stored_size >= ZIP_FULL32;
}

}  // namespace

std::string tar_headers(const ConvertEntry& entry)
{
    const char type = entry.folder ? '5' : '0';
    const uint64_t size = entry.folder ? 0 : entry.size;
    const size_t split = plain_ascii(entry.name) ? ustar_split(entry.name) : std::string::npos;
    if (split == 0)
        return ustar_block(entry.name, "", entry.unix_mode, size, entry.unix_time, type);
    if (split != std::string::npos)
        return ustar_block(entry.name.substr(split + 1), entry.name.substr(0, split), entry.unix_mode, size,
                           entry.unix_time, type);
    std::string records;
    if (!is_valid_utf8(entry.name))
        records += pax_record("hdrcharset", "BINARY");
    records += pax_record("path", entry.name);
    // The size field counts the records alone; the padding that follows brings the next header to
    // a block boundary.
    std::string out = ustar_block("././@PaxHeader", "", 0644, records.size(), entry.unix_time, 'x');
    out += records + tar_padding(records.size());
    // Readers without pax get the name cut to its field.
    out += ustar_block(entry.name, "", entry.unix_mode, size, entry.unix_time, type);
    return out;
}

std::string tar_padding(uint64_t size)
{
    // The outer remainder turns a full block of padding into none: 1000 bytes get 24 zeros, 1024
    // get 0.
    return std::string(static_cast<size_t>((TAR_BLOCK - size % TAR_BLOCK) % TAR_BLOCK), '\0');
}

std::string tar_end(uint64_t written)
{
    // After 1536 bytes, ended is 2560, so 1024 + 7680 zeros bring the file to 10240.
    const uint64_t ended = written + 2 * TAR_BLOCK;
    return std::string(static_cast<size_t>(2 * TAR_BLOCK + (TAR_RECORD - ended % TAR_RECORD) % TAR_RECORD), '\0');
}

bool zip_name_is_utf8(const std::string& name)
{
    if (plain_ascii(name))
        return false;   // nothing to flag: ASCII reads the same either way
    for (unsigned char c : name)
        if (c >= 0x80)
            return is_valid_utf8(name);
    // Reached by a name whose only unusual bytes are ASCII control bytes.
    return false;
}

std::string zip_local_header(const ConvertEntry& entry)
{
    const bool zip64 = sizes_overflow(entry);
    std::string out;
    put32(out, ZIP_LOCAL_SIGNATURE);
    put16(out, zip64 ? ZIP64_VERSION : ZIP_VERSION);
    put16(out, zip_flags(entry));
    put16(out, entry.deflated ? 8 : 0);
    put16(out, entry.dos_time & 0xFFFF);
    put16(out, entry.dos_time >> 16);
    put32(out, entry.crc);
    put32(out, zip64 ? ZIP_FULL32 : static_cast<uint32_t>(entry.stored_size));
    put32(out, zip64 ? ZIP_FULL32 : static_cast<uint32_t>(entry.size));
    put16(out, static_cast<uint32_t>(entry.name.size()));
    // The extra field is 4 bytes of id and length and two 8-byte sizes.
    put16(out, zip64 ? 20 : 0);
    out += entry.name;
    if (zip64) {
        put16(out, ZIP64_EXTRA_ID);
        put16(out, 16);
        // Both sizes are given here even if only one overflows, contents first, the reverse of the
        // 32-bit fields above.
        put64(out, entry.size);
        put64(out, entry.stored_size);
    }
    return out;
}

std::string zip_central_header(const ConvertEntry& entry, uint64_t local_offset)
{
    std::string extra;
    // Unlike the local header, this holds only the values that overflow, in this fixed order. Each
    // test matches the one in clipped, so a value is here exactly when its 32-bit field is all
    // ones. A small entry at an offset of 5 GiB gets the offset alone, 8 bytes.
    if (entry.size >= ZIP_FULL32)
        put64(extra, entry.size);
    if (entry.stored_size >= ZIP_FULL32)
        put64(extra, entry.stored_size);
    if (local_offset >= ZIP_FULL32)
        put64(extra, local_offset);
    if (!extra.empty()) {
        std::string field;
        put16(field, ZIP64_EXTRA_ID);
        put16(field, static_cast<uint32_t>(extra.size()));
        extra = field + extra;
    }
    const uint16_t version = extra.empty() && !sizes_overflow(entry) ? ZIP_VERSION : ZIP64_VERSION;
    std::string out;
    put32(out, ZIP_CENTRAL_SIGNATURE);
    put16(out, version);   // made by MS-DOS (host 0)
    put16(out, sizes_overflow(entry) ? ZIP64_VERSION : ZIP_VERSION);
    put16(out, zip_flags(entry));
    put16(out, entry.deflated ? 8 : 0);
    put16(out, entry.dos_time & 0xFFFF);
    put16(out, entry.dos_time >> 16);
    put32(out, entry.crc);
    put32(out, clipped(entry.stored_size));
    put32(out, clipped(entry.size));
    put16(out, static_cast<uint32_t>(entry.name.size()));
    put16(out, static_cast<uint32_t>(extra.size()));
    put16(out, 0);                       // comment
    put16(out, 0);                       // disk
    put16(out, entry.text ? 1 : 0);      // internal attributes: text
    put32(out, entry.folder ? DOS_FOLDER : entry.dos_attributes);
    put32(out, clipped(local_offset));
    out += entry.name;
    out += extra;
    return out;
}

std::string zip_end(uint64_t entries, uint64_t central_offset, uint64_t central_size, uint64_t at)
{
    std::string out;
    const bool zip64 = entries >= ZIP_FULL16 || central_offset >= ZIP_FULL32 || central_size >= ZIP_FULL32;
    if (zip64) {
        put32(out, ZIP64_END_SIGNATURE);
        // Two versions of 2 bytes, two disk numbers of 4 and four 8-byte values make 44.
        put64(out, 44);   // the bytes of the record after this field
        put16(out, ZIP64_VERSION);
        put16(out, ZIP64_VERSION);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries);
        put64(out, entries);
        put64(out, central_size);
        put64(out, central_offset);
        put32(out, ZIP64_LOCATOR_SIGNATURE);
        put32(out, 0);
        // The locator points back to the zip64 end record, which is the first thing in this
        // string.
        put64(out, at);
        put32(out, 1);
    }
    put32(out, ZIP_END_SIGNATURE);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries >= ZIP_FULL16 ? ZIP_FULL16 : static_cast<uint32_t>(entries));
    put16(out, entries >= ZIP_FULL16 ? ZIP_FULL16 : static_cast<uint32_t>(entries));
    put32(out, clipped(central_size));
    put32(out, clipped(central_offset));
    put16(out, 0);
    return out;
}
