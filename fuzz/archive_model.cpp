/*
 * Takes the bytes of an archive apart into an ArchiveModel and joins a model back into bytes.
 * parse_archive finds the first header with a matching CRC, then walks the members in order and
 * leaves what it cannot read as a member to trailing. get_field and set_field work on the numbers
 * in a header body in place, while body_texts and set_body_texts split and rebuild the name and
 * comment behind them. Both text functions go by the body's first byte, so changing that byte
 * moves where the texts are read.
 */
#include "archive_model.h"

#include <algorithm>

#include "archive/crc32.h"
#include "archive_writer.h"
#include "archive/vev_format.h"

namespace fuzzing {

uint32_t crc32_of(const uint8_t* data, size_t size)
{
    // The initializer of a static local runs once, before the first fold needs the table.
    static const bool table_ready = [] {
        build_crc32_table();
        return true;
    }();
    (void)table_ready;
    return crc32_fold(CRC32_PRESET, data, size) ^ CRC32_PRESET;
}

static uint32_t get_le(const uint8_t* p, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; i++)
        value |= static_cast<uint32_t>(p[i]) << (8 * i);
    return value;
}

// A header at pos whose size, body and CRC all lie inside the data.
static bool header_fits(const uint8_t* data, size_t size, size_t pos, uint16_t& body_size)
{
    if (pos + 4 > size || data[pos] != 0x60 || data[pos + 1] != 0xEA)
        return false;
    body_size = static_cast<uint16_t>(get_le(data + pos + 2, 2));
    // Besides the body there are 8 bytes: signature 2, size 2, CRC 4. A body of 34 bytes thus
    // needs 42 from pos on.
    return body_size <= MAX_HEADER_SIZE && pos + 8 + body_size <= size;
}

int64_t find_valid_header(const uint8_t* data, size_t size, size_t from, bool whole_input)
{
    // Keeps the subtraction below from wrapping round to a huge unsigned number.
    if (size < 2)
        return -1;
    size_t end = whole_input ? size - 2 : std::min<size_t>(size - 2, HEADER_SCAN_LIMIT);
    for (size_t pos = from; pos < end; pos++) {
        uint16_t body_size = 0;
        // An end marker has the signature too, with a body size of 0, and must not pass for a
        // header.
        if (header_fits(data, size, pos, body_size) && body_size > 0 &&
            crc32_of(data + pos + 4, body_size) == get_le(data + pos + 4 + body_size, 4))
            return static_cast<int64_t>(pos);
    }
    return -1;
}

// Reads the header at pos (CRC not checked: a wrong one is rewritten correct) and its
// extended headers; false when it does not fit, with pos unchanged.
static bool take_header(const uint8_t* data, size_t size, size_t& pos, ArchiveHeader& header)
{
    uint16_t body_size = 0;
    if (!header_fits(data, size, pos, body_size) || body_size == 0)
        return false;
    size_t at = pos + 4;
    header.body.assign(data + at, data + at + body_size);
    at += body_size + 4;
    header.extended.clear();
    // Each extended header is a two-byte size, its contents and a four-byte CRC, which is skipped
    // unread; a size of 0 ends the list and has no CRC.
    while (true) {
        if (at + 2 > size)
            return false;
        uint32_t n = get_le(data + at, 2);
        at += 2;
        if (n == 0)
            break;
        if (at + n + 4 > size)
            return false;
        header.extended.emplace_back(data + at, data + at + n);
        at += n + 4;
    }
    pos = at;
    return true;
}

// On false, out is untouched if no header was found, but already reset if the main header's
// extended headers run past the data.
bool parse_archive(const uint8_t* data, size_t size, ArchiveModel& out)
{
    int64_t first = find_valid_header(data, size, 0);
    if (first < 0)
        return false;
    size_t pos = static_cast<size_t>(first);
    out = ArchiveModel{};
    out.leading.assign(data, data + pos);
    if (!take_header(data, size, pos, out.main))
        return false;
    out.end_marker = false;
    while (pos < size) {
        // Tested before take_header, which refuses an empty body and would leave the marker to
        // trailing.
        if (pos + 4 <= size && data[pos] == 0x60 && data[pos + 1] == 0xEA && data[pos + 2] == 0 &&
            data[pos + 3] == 0) {
            out.end_marker = true;
            pos += 4;
            break;
        }
        ArchiveHeader member;
        if (!take_header(data, size, pos, member))
            break;
        // A claim beyond the data is cut to what is left: with 1000 claimed and 300 there, 300 are
        // taken and the field still says 1000.
        size_t packed = std::min<size_t>(get_field(member.body, FIELD_PACKED_SIZE), size - pos);
        member.data.assign(data + pos, data + pos + packed);
        pos += packed;
        out.members.push_back(std::move(member));
    }
    out.trailing.assign(data + pos, data + size);
    return true;
}

// The test-support writer puts the pieces together, with fresh CRCs.
static vevkit::HeaderLayout header_layout(const ArchiveHeader& header)
{
    vevkit::HeaderLayout layout;
    layout.body_override = header.body;
    layout.extended_headers = header.extended;
    return layout;
}

Bytes header_bytes(const ArchiveHeader& header)
{
    return vevkit::header_bytes(header_layout(header));
}

Bytes write_archive(const ArchiveModel& archive)
{
    vevkit::ArchiveLayout layout;
    layout.leading = archive.leading;
    layout.main_header = header_layout(archive.main);
    for (const ArchiveHeader& member : archive.members)
        layout.members.push_back({header_layout(member), member.data});
    layout.end_marker = archive.end_marker;
    layout.trailing = archive.trailing;
    return vevkit::build_archive(layout);
}

uint32_t get_field(const Bytes& body, HeaderField field)
{
    uint8_t bytes[4] = {0, 0, 0, 0};
    // Bytes beyond the body stay 0: a two-byte field at 24 in a 25-byte body yields just its low
    // byte.
    for (size_t i = 0; i < field.width && field.offset + i < body.size(); i++)
        bytes[i] = body[field.offset + i];
    return get_le(bytes, field.width);
}

void set_field(Bytes& body, HeaderField field, uint32_t value)
{
    if (body.size() < static_cast<size_t>(field.offset) + field.width)
        body.resize(static_cast<size_t>(field.offset) + field.width, 0);
    for (size_t i = 0; i < field.width; i++)
        body[field.offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The zero-terminated text at at, and where the byte after its zero lies.
static Bytes take_text(const Bytes& body, size_t& at)
{
    Bytes text;
    while (at < body.size() && body[at] != 0)
        text.push_back(body[at++]);
    if (at < body.size())
        at++;
    return text;
}

BodyTexts body_texts(const Bytes& body)
{
    BodyTexts texts;
    // The first byte may point past the body's end; all three texts are then empty.
    size_t at = body.empty() ? 0 : body[0];
    texts.name = take_text(body, at);
    texts.comment = take_text(body, at);
    if (at < body.size())
        texts.rest.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
    return texts;
}

void set_body_texts(Bytes& body, const BodyTexts& texts)
{
    size_t fixed = body.empty() ? 0 : body[0];
    // Cuts off the old texts, or pads a body shorter than its first byte says. With 30 there, a
    // one-letter name and no comment, 33 bytes stand before rest.
    body.resize(fixed, 0);
    body.insert(body.end(), texts.name.begin(), texts.name.end());
    body.push_back(0);
    body.insert(body.end(), texts.comment.begin(), texts.comment.end());
    body.push_back(0);
    body.insert(body.end(), texts.rest.begin(), texts.rest.end());
}

}  // namespace fuzzing
