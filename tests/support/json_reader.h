// A strict JSON reader for the tests: what vevtool writes must parse here as it
// would in any integrator's parser. Raw control bytes, invalid UTF-8, lone
// surrogates, trailing text and duplicate keys are all rejected.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vevjson {

enum class Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };

struct Value {
    Kind kind = Kind::NUL;
    bool boolean = false;
    std::string text;   // STRING: decoded UTF-8; NUMBER: as written
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> fields;   // in order of appearance
};

// One JSON value filling all of text; false with error set otherwise.
bool parse(const std::string& text, Value& value, std::string& error);
// Every line of text (each ending in '\n') as one object; throws std::runtime_error
// naming the line that does not parse.
std::vector<Value> parse_lines(const std::string& text);

bool has(const Value& object, const std::string& key);
// The field key of object; throws when there is none.
const Value& at(const Value& object, const std::string& key);
std::string str(const Value& object, const std::string& key);
int64_t num(const Value& object, const std::string& key);
bool is_null(const Value& object, const std::string& key);
bool flag(const Value& object, const std::string& key);
// The records of type in order.
std::vector<Value> of_type(const std::vector<Value>& records, const std::string& type);
std::string from_base64(const std::string& text);

}  // namespace vevjson
