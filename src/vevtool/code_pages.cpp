// Upper halves of the DOS and Windows code pages that old names and texts were
// written in, as Unicode code points; bytes below 0x80 are ASCII in all of them.
// 0xFFFD stands for a byte the code page leaves undefined.
#include "vevtool/code_pages.h"

#include <algorithm>

namespace {

// Turns bytes stored in an old code page into UTF-8, tells whether bytes are valid UTF-8 already,
// and guesses which page a set of texts was written in. Decoding goes byte by byte: code_page_char
// looks a high byte up in one of these tables and append_utf8 encodes the result. The validity
// checks rest on utf8_sequence_length, and a text that passes them skips the tables. The guess
// decodes the same bytes with every candidate page, scores each reading by how its letters fit
// together, and keeps the highest. The tables are constant and no state is kept between calls, so
// calls may come in any order.
const uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The index is the byte less 0x80, as in each of these tables. Byte 0x9B is entry 27: 0x00F8 here,
// but 0x00A2 in CP437.
const uint16_t CP850_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

const uint16_t CP852_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,
    0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,
    0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,
    0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,
    0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,
    0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,
    0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

// The small Cyrillic letters lie in two runs, from byte 0xA0 and from byte 0xE0, with box drawing
// between them, so no single offset could replace the table.
const uint16_t CP866_HIGH[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// From byte 0xA0 up each entry equals its byte, so this page and LATIN1 differ only in 0x80 to
// 0x9F. Five bytes there are undefined: 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
const uint16_t CP1252_HIGH[128] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

}  // namespace

namespace {

struct NamedPage {
    const char* name;
    CodePage page;
};

// Both directions, name to page and page to name, search this one table. A page added here also
// needs its place in the list that code_page_names spells out, in high_half, and among the
// candidates of guess_code_page if it is to be guessed.
const NamedPage PAGE_NAMES[] = {
    {"cp437", CodePage::CP437},   {"cp850", CodePage::CP850},   {"cp852", CodePage::CP852},
    {"cp866", CodePage::CP866},   {"cp1252", CodePage::CP1252}, {"latin1", CodePage::LATIN1},
    {"raw", CodePage::RAW},
};

const uint16_t* high_half(CodePage page)
{
    switch (page) {
    case CodePage::CP437:
        return CP437_HIGH;
    case CodePage::CP850:
        return CP850_HIGH;
    case CodePage::CP852:
        return CP852_HIGH;
    case CodePage::CP866:
        return CP866_HIGH;
    case CodePage::CP1252:
        return CP1252_HIGH;
    // LATIN1 and RAW have no table. code_page_char answers for LATIN1 before it asks here, so null
    // there means a page without characters for high bytes.
    default:
        return nullptr;
    }
}

// Length of the valid UTF-8 sequence at bytes[0], or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF.
size_t utf8_sequence_length(const uint8_t* bytes, size_t available)
{
    // Read before available is looked at, so the caller must have at least one byte left.
    uint8_t lead = bytes[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    uint32_t lowest;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        // Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up cannot begin a sequence.
        return 0;
    }
    // A sequence cut off by the end of the bytes counts as invalid, and the loop below never reads
    // past them.
    if (available < length)
        return 0;
    // The mask leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 82 AC starts as 0x02, becomes 0x82, then 0x20AC.
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    // The lead and continuation checks still let some bad values through: E0 80 80 gives 0, below
    // 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

// The match is exact, case included. On false, page keeps the value it had.
bool parse_code_page(const std::string& name, CodePage& page)
{
    for (const NamedPage& entry : PAGE_NAMES) {
        if (name == entry.name) {
            page = entry.page;
            return true;
        }
    }
    return false;
}

const char* code_page_name(CodePage page)
{
    for (const NamedPage& entry : PAGE_NAMES)
        if (entry.page == page)
            return entry.name;
    return "raw";
}

const char* stored_text_encoding(const std::string& bytes, CodePage page)
{
    return is_valid_utf8(bytes) ? "utf-8" : code_page_name(page);
}

const char* code_page_names()
{
    // Written by hand in the order of PAGE_NAMES; parse_code_page does not read it, so the two
    // must be kept in step.
    return "cp437, cp850, cp852, cp866, cp1252, latin1, raw";
}

size_t valid_utf8_prefix(const uint8_t* bytes, size_t count)
{
    size_t at = 0;
    while (at < count) {
        size_t length = utf8_sequence_length(bytes + at, count - at);
        // Stops at the first bad byte, so a result below count is also that byte's position, which
        // valid_utf8_text relies on.
        if (length == 0)
            break;
        at += length;
    }
    return at;
}

bool is_valid_utf8(const std::string& bytes)
{
    // An empty string is valid, since both sides are 0.
    return valid_utf8_prefix(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == bytes.size();
}

// Picks the shortest form by value and does not check for surrogates or values above 0x10FFFF.
// U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        // Table entries are 16 bits wide, so nothing from code_page_char gets as far as this
        // four-byte form.
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

uint32_t code_page_char(CodePage page, uint8_t byte)
{
    // The first 256 Unicode code points are Latin-1, so its bytes need no table. ASCII bytes pass
    // here for every page, RAW included.
    if (byte < 0x80 || page == CodePage::LATIN1)
        return byte;
    const uint16_t* high = high_half(page);
    return high != nullptr ? high[byte - 0x80] : REPLACEMENT_CHARACTER;
}

void append_in_code_page(std::string& out, const uint8_t* bytes, size_t count, CodePage page)
{
    // Reads every byte in page, even those that would form UTF-8; the choice between the two is
    // the caller's. An undefined byte becomes U+FFFD and is not dropped.
    for (size_t i = 0; i < count; i++)
        append_utf8(out, code_page_char(page, bytes[i]));
}

std::string decode_stored_text(const std::string& bytes, CodePage page)
{
    // The text is judged as a whole. C3 A9 alone stays as it is, but with FF after it all three
    // bytes are read in page: in CP437 as U+251C, U+2310 and U+00A0.
    if (page == CodePage::RAW || is_valid_utf8(bytes))
        return bytes;
    std::string text;
    append_in_code_page(text, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), page);
    return text;
}

std::string valid_utf8_text(const std::string& text)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // Takes the longest valid run, which may be empty, then replaces one bad byte and tries
        // again from the next. "a", E2, 82, "b" gives "a", two U+FFFD and "b".
        size_t good = valid_utf8_prefix(bytes + at, text.size() - at);
        out.append(text, at, good);
        at += good;
        if (at < text.size()) {
            append_utf8(out, REPLACEMENT_CHARACTER);
            // Moving on by a single byte keeps a good sequence that follows a broken lead, and
            // makes sure the loop ends.
            at++;
        }
    }
    return out;
}

namespace {

enum class Script { NONE, LATIN, GREEK, CYRILLIC };

Script script_of(uint32_t c)
{
    // The multiplication and division signs, 0xD7 and 0xF7, sit among the accented letters and
    // must not pass for Latin.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7))
        return Script::LATIN;
    if (c >= 0x386 && c <= 0x3FF)
        return Script::GREEK;
    if (c >= 0x400 && c <= 0x4FF)
        return Script::CYRILLIC;
    return Script::NONE;
}

// NONE covers letters outside the ranges of case_of as well as non-letters, and it never brings a
// case penalty.
enum class Case { NONE, UPPER, LOWER };

Case case_of(uint32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9) ||
        (c >= 0x400 && c <= 0x42F))
        return Case::UPPER;
    if ((c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || (c >= 0x3AC && c <= 0x3CE) ||
        (c >= 0x430 && c <= 0x45F))
        return Case::LOWER;
    if (c >= 0x100 && c <= 0x17F) {
        // Pairs, upper first, on even code points but for a stretch on odd ones.
        const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // These three small letters have no capital just before them and would upset the parity
        // rule.
        if (c == 0x138 || c == 0x149 || c == 0x17F)
            return Case::LOWER;
        // 0x0106 is even and outside the odd stretches, so upper, and 0x0107 lower; 0x0141 is odd
        // and inside one, so upper, and 0x0142 lower.
        return ((c & 1) != 0) == odd_upper ? Case::UPPER : Case::LOWER;
    }
    return Case::NONE;
}

// How much a reading of high bytes looks like names: letters that keep to one
// script and one case inside a word score; symbols, box drawing, controls and
// undefined bytes cost. Only the characters from bytes above 0x7F count.
int plausibility(const std::string& bytes, CodePage page)
{
    // Holds one character per byte, so the same index serves bytes and chars below.
    std::vector<uint32_t> chars;
    chars.reserve(bytes.size());
    for (unsigned char byte : bytes)
        chars.push_back(byte < 0x80 ? byte : code_page_char(page, byte));
    int score = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        // ASCII reads the same in every page and tells them apart only as a neighbour of a high
        // byte.
        if (static_cast<unsigned char>(bytes[i]) < 0x80)
            continue;
        const uint32_t c = chars[i];
        // The ends of the text count as spaces, which have no script and no case, so they cost
        // nothing.
        const uint32_t before = i > 0 ? chars[i - 1] : ' ';
        const uint32_t after = i + 1 < chars.size() ? chars[i + 1] : ' ';
        const Script script = script_of(c);
        // Costs more than the worst a letter can get, 2 - 4 - 4 - 3 = -9. The range up to 0x9F is
        // what LATIN1 makes of bytes 0x80 to 0x9F.
        if (c == REPLACEMENT_CHARACTER || c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            score -= 10;
            continue;
        }
        if (script == Script::NONE) {
            score -= 2;
            continue;
        }
        score += 2;
        // A word that changes script mid-way is a misreading.
        for (uint32_t next : {before, after})
            if (script_of(next) != Script::NONE && script_of(next) != script)
                score -= 4;
        // So is a small letter inside capitals, or a capital after a small letter.
        const Case here = case_of(c);
        // The first test needs capitals on both sides, so a small letter that merely follows a
        // capital, as in an ordinary name, is not charged.
        if ((here == Case::LOWER && case_of(before) == Case::UPPER && case_of(after) == Case::UPPER) ||
            (here == Case::UPPER && case_of(before) == Case::LOWER))
            score -= 3;
    }
    return score;
}

}  // namespace

CodePageGuess guess_code_page(const std::vector<std::string>& texts)
{
    // In order of preference where readings tie: the DOS pages first.
    const CodePage candidates[] = {CodePage::CP437, CodePage::CP850, CodePage::CP852,
                                   CodePage::CP866, CodePage::CP1252, CodePage::LATIN1};
    std::string high;   // the texts that are not UTF-8, with a space between
    for (const std::string& text : texts) {
        if (!is_valid_utf8(text))
            high += text + " ";
    }
    CodePageGuess guess;
    size_t high_bytes = 0;
    for (unsigned char byte : high)
        high_bytes += byte >= 0x80;
    // Also the way out for an empty list. A text that is not UTF-8 has at least one high byte, so
    // nothing was collected; the caller gets the defaults, with guessed false.
    if (high_bytes == 0)
        return guess;
    // The size, and the 6 in both loops, must match the number of candidates.
    int scores[6];
    size_t best = 0;
    for (size_t i = 0; i < 6; i++) {
        scores[i] = plausibility(high, candidates[i]);
        // Strictly greater, so that on a tie the earlier candidate stays.
        if (scores[i] > scores[best])
            best = i;
    }
    // Confidence: the lead over the best reading that gives other text, per high byte.
    std::string best_text;
    append_in_code_page(best_text, reinterpret_cast<const uint8_t*>(high.data()), high.size(), candidates[best]);
    int rival = -1000000;
    for (size_t i = 0; i < 6; i++) {
        // A score that cannot raise rival is passed over before the costly decoding.
        if (i == best || scores[i] <= rival)
            continue;
        std::string text;
        append_in_code_page(text, reinterpret_cast<const uint8_t*>(high.data()), high.size(), candidates[i]);
        // A page that gives the same text is no rival, since choosing it would change nothing in
        // the output.
        if (text != best_text)
            rival = scores[i];
    }
    guess.guessed = true;
    guess.page = candidates[best];
    if (rival == -1000000) {
        guess.confidence = 100;
    } else {
        // A letter scores 2 and a symbol -2, so a lead of 4 per high byte is full confidence. For
        // "caf" and byte 0x82, CP437, CP850 and CP852 all read U+00E9 and score 2; CP1252 reads
        // U+201A, scores -2 and is the best differing reading. The lead is 4 / (4 * 1) = 1, which
        // gives 100.
        const double lead = static_cast<double>(scores[best] - rival) / (4.0 * static_cast<double>(high_bytes));
        guess.confidence = static_cast<int>(std::min(1.0, std::max(0.0, lead)) * 100.0 + 0.5);
    }
    return guess;
}
