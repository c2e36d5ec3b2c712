#include "vevtool/glob_match.h"

#include <cstring>

namespace {

constexpr int NOT_A_SET = -1;   // a '[' without its ']': an ordinary byte
constexpr int SPOILED = -2;     // a set so malformed that the pattern matches nothing

bool in_class(const char* name, size_t length, unsigned char c)
{
    struct ClassTest {
        const char* name;
        bool (*test)(unsigned char);
    };
    // The C locale's classes: ASCII only.
    static const ClassTest CLASSES[] = {
        {"alnum", [](unsigned char b) { return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z'); }},
        {"alpha", [](unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }},
        {"blank", [](unsigned char b) { return b == ' ' || b == '\t'; }},
        {"cntrl", [](unsigned char b) { return b < 0x20 || b == 0x7F; }},
        {"digit", [](unsigned char b) { return b >= '0' && b <= '9'; }},
        {"graph", [](unsigned char b) { return b > 0x20 && b < 0x7F; }},
        {"lower", [](unsigned char b) { return b >= 'a' && b <= 'z'; }},
        {"print", [](unsigned char b) { return b >= 0x20 && b < 0x7F; }},
        {"punct", [](unsigned char b) {
             return b > 0x20 && b < 0x7F && !(b >= '0' && b <= '9') && !((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
         }},
        {"space", [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }},
        {"upper", [](unsigned char b) { return b >= 'A' && b <= 'Z'; }},
        {"xdigit", [](unsigned char b) {
             return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'f');
         }},
    };
    for (const ClassTest& entry : CLASSES)
        if (std::strlen(entry.name) == length && std::strncmp(entry.name, name, length) == 0)
            return entry.test(c);
    return false;
}

// The set at p, just past its '[': 1 when c is in it, 0 when not, NOT_A_SET when
// no ']' closes it, or SPOILED; *after gets where the pattern goes on.
int match_set(const char* p, unsigned char c, const char** after)
{
    bool negated = *p == '!' || *p == '^';
    if (negated)
        p++;
    bool found = false;
    bool first = true;
    while (true) {
        unsigned char low = static_cast<unsigned char>(*p);
        if (low == '\0')
            return NOT_A_SET;
        if (low == ']' && !first)
            break;
        first = false;
        p++;
        if (low == '[' && *p == ':') {
            const char* close = std::strstr(p + 1, ":]");
            if (close != nullptr) {
                found |= in_class(p + 1, static_cast<size_t>(close - p - 1), c);
                p = close + 2;
                continue;
            }
        }
        // A collating symbol [.x.] or an equivalence class [=x=]: in the C locale
        // the one byte x, and a symbol may start a range. A symbol left open
        // spoils the whole pattern; a class left open is a '[' like any other.
        if (low == '[' && (*p == '.' || *p == '=')) {
            const char end[] = {*p, ']', '\0'};
            const char* close = std::strstr(p + 1, end);
            if (close == nullptr && *p == '.')
                return SPOILED;
            if (close != nullptr) {
                bool symbol = *p == '.' && close == p + 2;
                if (close == p + 2 && *p == '=')
                    found |= static_cast<unsigned char>(p[1]) == c;
                low = static_cast<unsigned char>(p[1]);
                p = close + 2;
                if (!symbol)
                    continue;
            }
        } else if (low == '\\') {
            if (*p == '\0')
                return NOT_A_SET;
            low = static_cast<unsigned char>(*p++);
        }
        unsigned char high = low;
        if (p[0] == '-' && p[1] == '\0')
            return SPOILED;   // a range without its end
        if (p[0] == '-' && p[1] != ']') {
            p++;
            high = static_cast<unsigned char>(*p++);
            if (high == '\\' && *p != '\0') {
                high = static_cast<unsigned char>(*p++);
            } else if (high == '[' && *p == '.') {
                const char* close = std::strstr(p + 1, ".]");
                if (close == nullptr)
                    return SPOILED;
                high = static_cast<unsigned char>(p[1]);
                p = close + 2;
            }
        }
        found |= c >= low && c <= high;
    }
    *after = p + 1;
    return found != negated ? 1 : 0;
}

}  // namespace

bool glob_matches(const char* pattern, const char* text)
{
    // The last '*' and where its bytes end for now: on a mismatch it takes one more.
    const char* star = nullptr;
    const char* star_text = nullptr;
    const char* p = pattern;
    const char* t = text;
    while (true) {
        bool matched = false;
        if (*p == '*') {
            while (*p == '*')
                p++;
            star = p;
            star_text = t;
            continue;
        }
        if (*t != '\0') {
            const char* next = p + 1;
            unsigned char c = static_cast<unsigned char>(*t);
            if (*p == '?') {
                matched = true;
            } else if (*p == '[') {
                int in_set = match_set(p + 1, c, &next);
                if (in_set == SPOILED)
                    return false;
                matched = in_set == NOT_A_SET ? c == '[' : in_set == 1;
                if (in_set == NOT_A_SET)
                    next = p + 1;
            } else if (*p == '\\') {
                if (p[1] == '\0')
                    return false;   // a pattern that ends in a lone '\' matches nothing
                matched = static_cast<unsigned char>(p[1]) == c;
                next = p + 2;
            } else if (*p != '\0') {
                matched = static_cast<unsigned char>(*p) == c;
            }
            if (matched) {
                p = next;
                t++;
                continue;
            }
        } else if (*p == '\0') {
            return true;
        }
        if (star == nullptr || *star_text == '\0')
            return false;
        p = star;
        t = ++star_text;
    }
}
