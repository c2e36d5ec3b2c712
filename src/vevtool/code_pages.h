// Names and texts of old archives are in a DOS or Windows code page; UTF-8 ones
// are taken as they are. Everything leaves as UTF-8, unless the user asks for
// the stored bytes (raw).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class CodePage { CP437, CP850, CP852, CP866, CP1252, LATIN1, RAW };

constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// False for a name not in code_page_names().
bool parse_code_page(const std::string& name, CodePage& page);
const char* code_page_names();
const char* code_page_name(CodePage page);
// How decode_stored_text reads bytes: "utf-8" where they are valid UTF-8 (ASCII
// included), else the name of page.
const char* stored_text_encoding(const std::string& bytes, CodePage page);

// Bytes from the start that form whole, valid UTF-8 sequences.
size_t valid_utf8_prefix(const uint8_t* bytes, size_t count);
bool is_valid_utf8(const std::string& bytes);
void append_utf8(std::string& out, uint32_t code_point);
// The Unicode character of byte in page (RAW: none, REPLACEMENT_CHARACTER above 0x7F).
uint32_t code_page_char(CodePage page, uint8_t byte);
void append_in_code_page(std::string& out, const uint8_t* bytes, size_t count, CodePage page);

// Stored bytes as text: unchanged when valid UTF-8 or when page is RAW, else read in page.
std::string decode_stored_text(const std::string& bytes, CodePage page);
// text with every byte that is no part of valid UTF-8 replaced by U+FFFD.
std::string valid_utf8_text(const std::string& text);

// --names=auto: the page that reads the texts' non-UTF-8 bytes most like names,
// and how sure (0-100: the lead over the best reading that gives other text).
// guessed is false when every text is UTF-8 (ASCII included).
struct CodePageGuess {
    bool guessed = false;
    CodePage page = CodePage::CP437;
    int confidence = 0;
};
CodePageGuess guess_code_page(const std::vector<std::string>& texts);
