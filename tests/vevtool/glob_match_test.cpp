// The shell patterns of systems without fnmatch(3), held to fnmatch itself: the
// same verdict on hand-picked patterns and on many random ones.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vevtool/glob_match.h"

namespace {

struct Pair {
    const char* pattern;
    const char* text;
};

TEST(GlobMatch, AgreesWithFnmatchOnEachKindOfPattern)
{
    const Pair pairs[] = {
        // Stars and question marks, over '/' and a leading dot.
        {"*.txt", "docs/notes.txt"}, {"*.txt", ".txt"}, {"docs/*", "docs/a/b"}, {"?", "/"}, {"a*b*c", "aXbYbZc"},
        {"a*b*c", "aXbYbZ"}, {"**", ""}, {"*", ""}, {"?", ""}, {"README.TXT", "readme.txt"},
        // Sets: ranges, negation, ']' first, '-' at either end, escapes, classes.
        {"[a-c]x", "bx"}, {"[!a-c]x", "bx"}, {"[^a-c]x", "dx"}, {"[]]", "]"}, {"[!]]", "a"}, {"[a-]", "-"},
        {"[-a]", "-"}, {"[z-a]", "m"}, {"[\\]]", "]"}, {"[a\\-z]", "-"}, {"[[:digit:]]*", "7up"},
        {"[[:alpha:][:punct:]]", "!"}, {"[[:upper:]]", "a"}, {"[[:space:]]", "\t"}, {"[[:xdigit:]]", "g"},
        {"[[:nope:]]", "n"}, {"[[.a.]]", "a"}, {"[[=b=]]", "b"}, {"[[.ab.]]", "a"},
        // What is not a set, or spoils the pattern.
        {"[", "["}, {"[a", "[a"}, {"x[", "x["}, {"[]", "[]"}, {"[!]", "[!]"}, {"[a-", "[a-"}, {"[[.a", "a"},
        {"*[", "x["}, {"*[a-", "x[a-"},
        // Quoting.
        {"\\*", "*"}, {"\\*", "x"}, {"a\\", "a\\"}, {"\\", "\\"}, {"[\\", "[\\"}, {"\\?", "?"},
        // Bytes above ASCII, one at a time.
        {"caf?.txt", "caf\xc3\xa9.txt"}, {"caf??.txt", "caf\xc3\xa9.txt"}, {"[\xc3]*", "\xc3\xa9"},
    };
    for (const Pair& pair : pairs)
        EXPECT_EQ(glob_matches(pair.pattern, pair.text), fnmatch(pair.pattern, pair.text, 0) == 0)
            << "pattern '" << pair.pattern << "' text '" << pair.text << "'";
}

TEST(GlobMatch, AgreesWithFnmatchOnRandomPatterns)
{
    // Few letters, so that patterns and texts meet often. Classes come whole, never
    // as a range's end, and no '=' or ':' opens one: glibc reads such malformed
    // sets in ways of its own.
    const std::string pattern_bytes = "ab*?[]!^-\\./";
    const std::string text_bytes = "ab[]!^-\\:./";
    std::mt19937 random(20261224);
    int disagreements = 0;
    for (int round = 0; round < 300000 && disagreements < 10; round++) {
        std::string pattern, text;
        for (size_t n = random() % 9; n > 0; n--)
            pattern += pattern_bytes[random() % pattern_bytes.size()];
        size_t at = random() % (pattern.size() + 1);
        if (random() % 4 == 0 && (at == 0 || pattern[at - 1] != '-'))
            pattern.insert(at, "[:alpha:]");
        for (size_t n = random() % 7; n > 0; n--)
            text += text_bytes[random() % text_bytes.size()];
        bool expected = fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
        if (glob_matches(pattern.c_str(), text.c_str()) != expected) {
            ADD_FAILURE() << "pattern '" << pattern << "' text '" << text << "': fnmatch says " << expected;
            disagreements++;
        }
    }
}

}  // namespace
