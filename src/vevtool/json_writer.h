// JSON Lines records, written by hand: one object per line, every control byte
// escaped, text always valid UTF-8 (stored bytes go as base64 beside it).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct JsonLine {
    std::string text;
    bool first = true;   // no field written yet
};

void json_begin(JsonLine& line, const char* type);
void json_number(JsonLine& line, const char* key, int64_t value);
void json_unsigned(JsonLine& line, const char* key, uint64_t value);
void json_bool(JsonLine& line, const char* key, bool value);
void json_null(JsonLine& line, const char* key);
// Any bytes: what is no valid UTF-8 goes as U+FFFD.
void json_text(JsonLine& line, const char* key, const std::string& text);
// A list of texts, each as json_text writes one.
void json_text_list(JsonLine& line, const char* key, const std::vector<std::string>& texts);
void json_base64(JsonLine& line, const char* key, const std::string& bytes);
// Closes the object and ends the line.
void json_end(JsonLine& line);

// A JSON string literal of valid UTF-8 text, quotes included.
void append_json_string(std::string& out, const std::string& utf8);
std::string base64_of(const std::string& bytes);
