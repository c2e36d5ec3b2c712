// The JSON Schema keywords that vevtool's record schema uses, checked against
// parsed records: $ref (within the document), oneOf, type, const, enum,
// properties, required, additionalProperties, minimum, maximum and pattern.
// A keyword outside that set in the schema is an error, so the schema cannot
// promise what the tests never check.
#pragma once
#include <string>

#include "json_reader.h"

namespace vevjson {

class Schema {
public:
    // Throws std::runtime_error when the file does not parse or uses other keywords.
    explicit Schema(const std::string& path);
    // Empty when value is valid, else what is wrong and where.
    std::string check(const Value& value) const;

private:
    std::string check_at(const Value& schema, const Value& value, const std::string& where) const;
    const Value& resolve(const std::string& reference) const;
    Value root_;
};

// The schema of vevtool's records in the source tree, read once.
const Schema& record_schema();

}  // namespace vevjson
