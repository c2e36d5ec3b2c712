/*
 * Masks control bytes in a private copy, then prints that.
 */
#include "platform/terminal_text.h"

#include <cstdio>
#include <string>

void print_archive_text(const char* format, const char* text)
{
    std::string shown(text);
    for (char& c : shown) {
        // As signed char, 0xC3 would be negative and test below 0x20.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    std::printf(format, shown.c_str());
}
