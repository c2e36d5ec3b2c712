#include "vevtool/json_writer.h"

#include <charconv>

#include "vevtool/code_pages.h"

namespace {

// Keys are our own words, with nothing to escape.
void append_key(JsonLine& line, const char* key)
{
    line.text += line.first ? "\"" : ",\"";
    line.first = false;
    line.text += key;
    line.text += "\":";
}

}  // namespace

void append_json_string(std::string& out, const std::string& utf8)
{
    static const char HEX[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;   // start of the bytes that go as they are
    for (size_t i = 0; i < utf8.size(); i++) {
        unsigned char byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\')
            continue;
        if (byte >= 0x80) {
            // C1 controls (C2 80..9F) and the line and paragraph separators (E2 80 A8/A9)
            // break naive line readers and JavaScript's own parsers: escaped like C0.
            unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
            unsigned char third = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0;
            if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
                out.append(utf8, run, i - run);
                out += "\\u00";
                out += HEX[next >> 4];
                out += HEX[next & 0x0F];
                run = i + 2;
                i++;
            } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
                out.append(utf8, run, i - run);
                out += third == 0xA8 ? "\\u2028" : "\\u2029";
                run = i + 3;
                i += 2;
            }
            continue;
        }
        out.append(utf8, run, i - run);
        run = i + 1;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    out.append(utf8, run, std::string::npos);
    out += '"';
}

std::string base64_of(const std::string& bytes)
{
    static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four digits from the top: "Man" is 0x4D616E and gives
        // "TWFu".
        uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                         static_cast<uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += DIGITS[(group >> shift) & 0x3F];
    }
    // One byte left gives two digits and "==", two give three digits and "=": "M" becomes "TQ==",
    // "Ma" becomes "TWE=".
    size_t left = bytes.size() - i;
    if (left > 0) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (left == 2)
            group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += DIGITS[(group >> 18) & 0x3F];
        out += DIGITS[(group >> 12) & 0x3F];
        out += left == 2 ? DIGITS[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

void json_begin(JsonLine& line, const char* type)
{
    line.text.clear();
    line.text += '{';
    line.first = true;
    append_key(line, "type");
    append_json_string(line.text, type);
}

void json_number(JsonLine& line, const char* key, int64_t value)
{
    append_key(line, key);
    char digits[24];
    // to_chars writes no terminating zero, so its end pointer marks the length; the longest
    // int64_t takes 20 characters.
    line.text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void json_unsigned(JsonLine& line, const char* key, uint64_t value)
{
    append_key(line, key);
    char digits[24];
    line.text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void json_bool(JsonLine& line, const char* key, bool value)
{
    append_key(line, key);
    line.text += value ? "true" : "false";
}

void json_null(JsonLine& line, const char* key)
{
    append_key(line, key);
    line.text += "null";
}

void json_text(JsonLine& line, const char* key, const std::string& text)
{
    append_key(line, key);
    // append_json_string copies high bytes unchecked, so the text has to be made valid first.
    append_json_string(line.text, valid_utf8_text(text));
}

void json_text_list(JsonLine& line, const char* key, const std::vector<std::string>& texts)
{
    append_key(line, key);
    line.text += '[';
    for (size_t i = 0; i < texts.size(); i++) {
        if (i > 0)
            line.text += ',';
        append_json_string(line.text, valid_utf8_text(texts[i]));
    }
    line.text += ']';
}

void json_base64(JsonLine& line, const char* key, const std::string& bytes)
{
    append_key(line, key);
    line.text += '"';
    line.text += base64_of(bytes);
    line.text += '"';
}

void json_end(JsonLine& line)
{
    line.text += "}\n";
}
