/*
 * Loads a JSON schema and checks parsed values against it. The Schema constructor parses the file
 * into root_ and has check_keywords walk it, so that an unsupported keyword fails at load rather
 * than being passed over. check then starts check_at at the root; it calls itself for references,
 * alternatives, array items and object fields, and the first failure text travels back up
 * unchanged, except inside oneOf, where a failing alternative is only counted. An empty string
 * means valid throughout.
 */
#include "json_schema.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#ifndef DEDED_SOURCE_DIR
// The path is pasted together from adjacent string literals, so this must be a quoted string. With
// the fallback, the schema is found only when the working directory is the source root.
#define DEDED_SOURCE_DIR "."
#endif

namespace vevjson {

namespace {

// $schema, $id, title, description and version are accepted but play no part in check_at. Any
// other keyword added here needs code there, or it would be accepted without being enforced.
const char* const KNOWN[] = {"$schema", "$id", "$defs", "$ref", "title", "description", "version", "oneOf",
                             "type", "const", "enum", "properties", "required", "additionalProperties",
                             "minimum", "maximum", "pattern", "items", "minItems"};

// Descends only where subschemas lie. The names under $defs and properties are free, so just their
// values are checked as schemas. A subschema written as true or false is refused, since it is not
// an object.
void check_keywords(const Value& schema, const std::string& where)
{
    if (schema.kind != Kind::OBJECT)
        throw std::runtime_error("schema at " + where + " is not an object");
    for (const auto& field : schema.fields) {
        bool known = false;
        for (const char* k : KNOWN)
            known = known || field.first == k;
        if (!known)
            throw std::runtime_error("schema keyword " + field.first + " at " + where + " is not checked");
        if (field.first == "$defs" || field.first == "properties") {
            for (const auto& sub : field.second.fields)
                check_keywords(sub.second, where + "/" + field.first + "/" + sub.first);
        } else if (field.first == "items") {
            check_keywords(field.second, where + "/items");
        } else if (field.first == "oneOf") {
            for (size_t i = 0; i < field.second.items.size(); i++)
                check_keywords(field.second.items[i], where + "/oneOf/" + std::to_string(i));
        }
    }
}

// Null when the key is absent. The pointer leads into object and lives no longer than its fields
// do.
const Value* field_of(const Value& object, const std::string& key)
{
    for (const auto& field : object.fields)
        if (field.first == key)
            return &field.second;
    return nullptr;
}

bool same(const Value& a, const Value& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Kind::NUL: return true;
    case Kind::BOOL: return a.boolean == b.boolean;
    // Compared by value, not spelling, so 1, 1.0 and 1e0 are the same.
    case Kind::NUMBER: return std::stod(a.text) == std::stod(b.text);
    case Kind::STRING: return a.text == b.text;
    default: return false;   // the schema compares only scalars
    }
}

// Goes by spelling: 10 is an integer, while 10.0 and 1e1 are not.
bool is_integer(const Value& v)
{
    return v.kind == Kind::NUMBER && v.text.find_first_of(".eE") == std::string::npos;
}

bool has_type(const Value& v, const std::string& type)
{
    if (type == "integer")
        return is_integer(v);
    if (type == "number")
        return v.kind == Kind::NUMBER;
    if (type == "string")
        return v.kind == Kind::STRING;
    if (type == "boolean")
        return v.kind == Kind::BOOL;
    if (type == "null")
        return v.kind == Kind::NUL;
    if (type == "object")
        return v.kind == Kind::OBJECT;
    if (type == "array")
        return v.kind == Kind::ARRAY;
    // An unknown type name matches no value, so it shows up as a wrong type.
    return false;
}

}  // namespace

Schema::Schema(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // When the file can't be opened, parse is not run and error stays empty, which selects the
    // "can't read" text.
    if (!in || !parse(text.str(), root_, error))
        throw std::runtime_error("schema " + path + ": " + (error.empty() ? "can't read" : error));
    check_keywords(root_, "#");
}

// Takes what follows the 8-character prefix as one name: "#/$defs/a" looks up "a". References are
// not followed at load, so a bad one throws only when a check reaches it.
const Value& Schema::resolve(const std::string& reference) const
{
    const std::string prefix = "#/$defs/";
    if (reference.compare(0, prefix.size(), prefix) != 0)
        throw std::runtime_error("schema reference " + reference + " is not to a definition");
    const Value* defs = field_of(root_, "$defs");
    const Value* target = defs == nullptr ? nullptr : field_of(*defs, reference.substr(prefix.size()));
    if (target == nullptr)
        throw std::runtime_error("schema reference " + reference + " names nothing");
    return *target;
}

std::string Schema::check_at(const Value& schema, const Value& value, const std::string& where) const
{
    // Passing the referenced definition is not the end: keywords beside $ref are checked as well.
    if (const Value* ref = field_of(schema, "$ref")) {
        std::string why = check_at(resolve(ref->text), value, where);
        if (!why.empty())
            return why;
    }
    // All choices are tried, because two matches are as wrong as none. With no match, the message
    // carries the reason of the last choice only.
    if (const Value* one_of = field_of(schema, "oneOf")) {
        size_t matches = 0;
        std::string last;
        for (const Value& choice : one_of->items) {
            std::string why = check_at(choice, value, where);
            if (why.empty())
                matches++;
            else
                last = why;
        }
        if (matches != 1)
            return where + ": matches " + std::to_string(matches) + " of oneOf" + (matches == 0 ? " (" + last + ")" : "");
    }
    // type may be one name or a list such as ["string", "null"], where one fitting name is enough.
    if (const Value* type = field_of(schema, "type")) {
        bool ok = false;
        if (type->kind == Kind::STRING)
            ok = has_type(value, type->text);
        for (const Value& t : type->items)
            ok = ok || has_type(value, t.text);
        if (!ok)
            return where + ": wrong type";
    }
    if (const Value* constant = field_of(schema, "const")) {
        if (!same(*constant, value))
            return where + ": not the constant " + constant->text;
    }
    if (const Value* choices = field_of(schema, "enum")) {
        bool ok = false;
        for (const Value& c : choices->items)
            ok = ok || same(c, value);
        if (!ok)
            return where + ": '" + value.text + "' is none of the enum";
    }
    // The limits are inclusive, and they bind numbers only: a string passes a minimum unless type
    // refuses it. The string, array and object keywords below are tied to their kinds in the same
    // way.
    if (value.kind == Kind::NUMBER) {
        const Value* low = field_of(schema, "minimum");
        const Value* high = field_of(schema, "maximum");
        if (low != nullptr && std::stod(value.text) < std::stod(low->text))
            return where + ": below the minimum";
        if (high != nullptr && std::stod(value.text) > std::stod(high->text))
            return where + ": above the maximum";
    }
    if (value.kind == Kind::STRING) {
        if (const Value* pattern = field_of(schema, "pattern")) {
            // The search accepts a match anywhere in the text, so "[0-9]+" lets "a1b" through; a
            // pattern for the whole text needs ^ and $.
            if (!std::regex_search(value.text, std::regex(pattern->text, std::regex::ECMAScript)))
                return where + ": '" + value.text + "' does not match " + pattern->text;
        }
    }
    if (value.kind == Kind::ARRAY) {
        const Value* fewest = field_of(schema, "minItems");
        if (fewest != nullptr && static_cast<double>(value.items.size()) < std::stod(fewest->text))
            return where + ": fewer than " + fewest->text + " items";
        if (const Value* items = field_of(schema, "items")) {
            for (size_t i = 0; i < value.items.size(); i++) {
                std::string why = check_at(*items, value.items[i], where + "[" + std::to_string(i) + "]");
                if (!why.empty())
                    return why;
            }
        }
    }
    if (value.kind == Kind::OBJECT) {
        const Value* properties = field_of(schema, "properties");
        // Only presence counts here: a required field holding null is not missing.
        if (const Value* required = field_of(schema, "required")) {
            for (const Value& key : required->items)
                if (field_of(value, key.text) == nullptr)
                    return where + ": " + key.text + " is missing";
        }
        const Value* additional = field_of(schema, "additionalProperties");
        for (const auto& field : value.fields) {
            // A field without a subschema is refused only under additionalProperties false;
            // otherwise it passes with its value unchecked.
            const Value* sub = properties == nullptr ? nullptr : field_of(*properties, field.first);
            if (sub == nullptr) {
                if (additional != nullptr && additional->kind == Kind::BOOL && !additional->boolean)
                    return where + ": " + field.first + " is not in the schema";
                continue;
            }
            std::string why = check_at(*sub, field.second, where + "." + field.first);
            if (!why.empty())
                return why;
        }
    }
    return "";
}

std::string Schema::check(const Value& value) const
{
    return check_at(root_, value, "record");
}

const Schema& record_schema()
{
    // Built on the first call. If the constructor throws, the static stays unbuilt and the next
    // call tries again.
    static const Schema schema(DEDED_SOURCE_DIR "/src/vevtool/records.schema.json");
    return schema;
}

}  // namespace vevjson
