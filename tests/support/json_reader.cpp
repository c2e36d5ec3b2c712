/*
 * Parses JSON by recursive descent into a tree of Value and offers lookups on the result. The
 * reading functions share one Reader: each starts at its position, moves it past what was
 * accepted, and on an error records the message through fail and returns false, which callers pass
 * straight up. parse handles one whole text and parse_lines applies it line by line. The typed
 * lookups throw when a field is missing or of another kind, so a test need not check first. The
 * base64 decoder is independent of the parser.
 */
#include "json_reader.h"

#include <stdexcept>

namespace vevjson {

namespace {

// Holds a reference, so the text must outlive the Reader. The position counts bytes, not
// characters.
struct Reader {
    const std::string& text;
    size_t at;
    std::string error;
};

// Keeps only the first error, the one nearest the cause. It returns false so that a caller can
// report and leave in one statement.
bool fail(Reader& r, const std::string& what)
{
    if (r.error.empty())
        r.error = what + " at byte " + std::to_string(r.at);
    return false;
}

void skip_space(Reader& r)
{
    while (r.at < r.text.size() &&
           (r.text[r.at] == ' ' || r.text[r.at] == '\t' || r.text[r.at] == '\n' || r.text[r.at] == '\r'))
        r.at++;
}

// Writes one code point in 1 to 4 bytes. For example, 0x20AC lands in the third branch and gives
// E2 82 AC. Surrogates do not get here, because read_string pairs or refuses them first.
void put_utf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Shifts in four digits, highest first, so "00e9" gives 0xE9. The position has already passed a
// bad digit when the error is recorded.
bool read_hex4(Reader& r, uint32_t& value)
{
    if (r.at + 4 > r.text.size())
        return fail(r, "short \\u escape");
    value = 0;
    for (int i = 0; i < 4; i++) {
        char c = r.text[r.at++];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<uint32_t>(c - 'A' + 10);
        else
            return fail(r, "bad \\u escape");
    }
    return true;
}

// One UTF-8 sequence copied from the text, checked as a strict decoder would.
bool copy_utf8(Reader& r, std::string& out)
{
    // Leads 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms, and those
    // above F4 would exceed 0x10FFFF. They all get length 0 and are refused.
    const unsigned char lead = static_cast<unsigned char>(r.text[r.at]);
    size_t length = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                  : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
    if (length == 0 || r.at + length > r.text.size())
        return fail(r, "invalid UTF-8");
    // The mask drops the length marker: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char next = static_cast<unsigned char>(r.text[r.at + i]);
        if ((next & 0xC0) != 0x80)
            return fail(r, "invalid UTF-8");
        c = (c << 6) | (next & 0x3F);
    }
    // Smallest code point that needs each length. E0 80 80 has a valid shape but decodes to 0,
    // below 0x800, and is refused as overlong.
    static const uint32_t LOWEST[5] = {0, 0, 0x80, 0x800, 0x10000};
    if ((length > 1 && c < LOWEST[length]) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return fail(r, "invalid UTF-8");
    out.append(r.text, r.at, length);
    r.at += length;
    return true;
}

// Expects the position to be on the opening quote. Decoded text is appended to out, which the
// callers pass in empty.
bool read_string(Reader& r, std::string& out)
{
    r.at++;   // the opening quote
    while (true) {
        if (r.at >= r.text.size())
            return fail(r, "unterminated string");
        unsigned char c = static_cast<unsigned char>(r.text[r.at]);
        if (c == '"') {
            r.at++;
            return true;
        }
        // This test has to come before copy_utf8, which would accept a control byte as plain
        // ASCII.
        if (c < 0x20)
            return fail(r, "raw control byte in string");
        if (c != '\\') {
            if (!copy_utf8(r, out))
                return false;
            continue;
        }
        r.at++;
        if (r.at >= r.text.size())
            return fail(r, "unterminated escape");
        char e = r.text[r.at++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            uint32_t code;
            if (!read_hex4(r, code))
                return false;
            if (code >= 0xDC00 && code <= 0xDFFF)
                return fail(r, "lone low surrogate");
            if (code >= 0xD800 && code <= 0xDBFF) {
                uint32_t low;
                // The position is at most the text size here, so compare cannot throw, and a
                // remainder shorter than two bytes counts as a mismatch.
                if (r.text.compare(r.at, 2, "\\u") != 0)
                    return fail(r, "lone high surrogate");
                r.at += 2;
                if (!read_hex4(r, low) || low < 0xDC00 || low > 0xDFFF)
                    return fail(r, "bad surrogate pair");
                // Each half carries 10 bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            put_utf8(out, code);
            break;
        }
        default:
            return fail(r, "bad escape");
        }
    }
}

// Checks the grammar but keeps the number as written; conversion is left to num, so no precision
// is lost here.
bool read_number(Reader& r, std::string& out)
{
    size_t start = r.at;
    if (r.text[r.at] == '-')
        r.at++;
    auto digits = [&r]() {
        size_t from = r.at;
        while (r.at < r.text.size() && r.text[r.at] >= '0' && r.text[r.at] <= '9')
            r.at++;
        return r.at - from;
    };
    size_t whole = digits();
    // "0" and "0.5" pass, while "01" has two whole digits starting with 0 and fails. A lone "-"
    // has none and fails too.
    if (whole == 0 || (whole > 1 && r.text[r.at - whole] == '0'))
        return fail(r, "bad number");
    if (r.at < r.text.size() && r.text[r.at] == '.') {
        r.at++;
        if (digits() == 0)
            return fail(r, "bad fraction");
    }
    if (r.at < r.text.size() && (r.text[r.at] == 'e' || r.text[r.at] == 'E')) {
        r.at++;
        if (r.at < r.text.size() && (r.text[r.at] == '+' || r.text[r.at] == '-'))
            r.at++;
        if (digits() == 0)
            return fail(r, "bad exponent");
    }
    out = r.text.substr(start, r.at - start);
    return true;
}

bool read_value(Reader& r, Value& v, int depth);

// Does not look at what follows the word. In "truex" the word is accepted and the caller then
// refuses the x.
bool read_word(Reader& r, const char* word)
{
    std::string w(word);
    if (r.text.compare(r.at, w.size(), w) != 0)
        return fail(r, "unexpected text");
    r.at += w.size();
    return true;
}

// Only an empty container may close right after its opening bracket. After a comma the loop
// demands another entry, so "[1,]" fails in read_value and "{"a":1,}" fails for want of a key.
bool read_container(Reader& r, Value& v, int depth)
{
    bool object = r.text[r.at] == '{';
    char close = object ? '}' : ']';
    v.kind = object ? Kind::OBJECT : Kind::ARRAY;
    r.at++;
    skip_space(r);
    if (r.at < r.text.size() && r.text[r.at] == close) {
        r.at++;
        return true;
    }
    while (true) {
        skip_space(r);
        if (object) {
            if (r.at >= r.text.size() || r.text[r.at] != '"')
                return fail(r, "key expected");
            std::string key;
            if (!read_string(r, key))
                return false;
            for (const auto& field : v.fields)
                if (field.first == key)
                    return fail(r, "duplicate key " + key);
            skip_space(r);
            if (r.at >= r.text.size() || r.text[r.at] != ':')
                return fail(r, "':' expected");
            r.at++;
            // The value is parsed in place. Nested calls grow only the vectors of the new Value,
            // so the reference to it stays valid.
            v.fields.emplace_back(key, Value());
            if (!read_value(r, v.fields.back().second, depth + 1))
                return false;
        } else {
            v.items.emplace_back();
            if (!read_value(r, v.items.back(), depth + 1))
                return false;
        }
        skip_space(r);
        if (r.at < r.text.size() && r.text[r.at] == ',') {
            r.at++;
            continue;
        }
        if (r.at < r.text.size() && r.text[r.at] == close) {
            r.at++;
            return true;
        }
        return fail(r, "',' or end expected");
    }
}

bool read_value(Reader& r, Value& v, int depth)
{
    // The outermost value has depth 0. The limit bounds the recursion, and with it the stack that
    // hostile or broken input could use.
    if (depth > 64)
        return fail(r, "nested too deeply");
    skip_space(r);
    if (r.at >= r.text.size())
        return fail(r, "value expected");
    char c = r.text[r.at];
    switch (c) {
    case '{':
    case '[':
        return read_container(r, v, depth);
    case '"':
        v.kind = Kind::STRING;
        return read_string(r, v.text);
    case 't':
        v.kind = Kind::BOOL;
        v.boolean = true;
        return read_word(r, "true");
    case 'f':
        v.kind = Kind::BOOL;
        return read_word(r, "false");
    case 'n':
        v.kind = Kind::NUL;
        return read_word(r, "null");
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Kind::NUMBER;
            return read_number(r, v.text);
        }
        return fail(r, "unexpected character");
    }
}

}  // namespace

// Clears value first. After a failure value may hold a partly built tree, and after success error
// is left as it was.
bool parse(const std::string& text, Value& value, std::string& error)
{
    Reader r{text, 0, ""};
    value = Value();
    if (!read_value(r, value, 0)) {
        error = r.error;
        return false;
    }
    skip_space(r);
    if (r.at != text.size()) {
        error = "trailing text at byte " + std::to_string(r.at);
        return false;
    }
    return true;
}

// Empty text gives no records, but a blank line inside the text throws, since it holds no value.
std::vector<Value> parse_lines(const std::string& text)
{
    std::vector<Value> records;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            throw std::runtime_error("last line without a line end: " + text.substr(start));
        std::string line = text.substr(start, end - start);
        Value v;
        std::string error;
        // A line that parses but is not an object is reported with an empty error text.
        if (!parse(line, v, error) || v.kind != Kind::OBJECT)
            throw std::runtime_error("not a JSON object (" + error + "): " + line);
        records.push_back(v);
        start = end + 1;
    }
    return records;
}

bool has(const Value& object, const std::string& key)
{
    for (const auto& field : object.fields)
        if (field.first == key)
            return true;
    return false;
}

// The result refers into object and is valid only while object lives unchanged, so do not pass a
// temporary and keep the reference.
const Value& at(const Value& object, const std::string& key)
{
    for (const auto& field : object.fields)
        if (field.first == key)
            return field.second;
    throw std::runtime_error("no field " + key);
}

std::string str(const Value& object, const std::string& key)
{
    const Value& v = at(object, key);
    if (v.kind != Kind::STRING)
        throw std::runtime_error(key + " is no string");
    return v.text;
}

// A whole number outside the int64_t range makes std::stoll throw std::out_of_range.
int64_t num(const Value& object, const std::string& key)
{
    const Value& v = at(object, key);
    if (v.kind != Kind::NUMBER)
        throw std::runtime_error(key + " is no number");
    return std::stoll(v.text);
}

bool is_null(const Value& object, const std::string& key)
{
    return at(object, key).kind == Kind::NUL;
}

bool flag(const Value& object, const std::string& key)
{
    const Value& v = at(object, key);
    if (v.kind != Kind::BOOL)
        throw std::runtime_error(key + " is no boolean");
    return v.boolean;
}

// Records without a type are passed over, but one whose type is not a string makes str throw. The
// result holds copies.
std::vector<Value> of_type(const std::vector<Value>& records, const std::string& type)
{
    std::vector<Value> found;
    for (const Value& r : records)
        if (has(r, "type") && str(r, "type") == type)
            found.push_back(r);
    return found;
}

std::string from_base64(const std::string& text)
{
    static const std::string DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0)
        throw std::runtime_error("base64 of a length not a multiple of 4");
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t group = 0;
        int pads = 0;
        for (int k = 0; k < 4; k++) {
            char c = text[i + k];
            size_t digit = DIGITS.find(c);
            // Padding counts only in the last two places of the last group. Once one '=' is seen,
            // anything but another '=' is an error.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                pads++;
                digit = 0;
            } else if (digit == std::string::npos || pads > 0) {
                throw std::runtime_error("bad base64: " + text);
            }
            group = (group << 6) | static_cast<uint32_t>(digit);
        }
        // Four digits make 24 bits, less one byte for each pad. "TWE=" gives the group 0x4D6100
        // with one pad, so the bytes 4D 61 come out.
        out += static_cast<char>(group >> 16);
        if (pads < 2)
            out += static_cast<char>((group >> 8) & 0xFF);
        if (pads < 1)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

}  // namespace vevjson
