/*
 * Formats text and hands it, as bytes with a length, to the console's writer; puts, printf and
 * archive text all end in console_write, which drops empty output.
 */
#include "platform/terminal_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

void console_write(const Console& console, const char* bytes, size_t count)
{
    if (console.write != nullptr && count > 0)
        console.write(console.context, bytes, count);
}

void console_puts(const Console& console, const char* text)
{
    console_write(console, text, std::strlen(text));
}

namespace {

void console_vprintf(const Console& console, const char* format, va_list arguments)
{
    if (console.write == nullptr)
        return;
    char line[1024];
    // The first vsnprintf uses up arguments, so a second pass needs a copy taken beforehand.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The length leaves out the terminator: 1023 fits in line, 1024 was cut and is formatted again
    // at full size.
    if (static_cast<size_t>(length) < sizeof line) {
        console_write(console, line, static_cast<size_t>(length));
    } else {
        std::string longer(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(&longer[0], longer.size(), format, again);
        console_write(console, longer.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

}  // namespace

void console_printf(const Console& console, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    console_vprintf(console, format, arguments);
    va_end(arguments);
}

void print_archive_text(const Console& console, const char* format, const char* text)
{
    if (console.write == nullptr)
        return;
    std::string shown(text);
    for (char& c : shown) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // byte.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    console_printf(console, format, shown.c_str());
}
