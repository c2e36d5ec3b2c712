// Where console text goes. The reader never writes to a stream itself: its lines
// (refusals, verdicts, the listing, the spinner) go through a Console that the
// front end sets up; a Console without a writer drops them.
#pragma once
#include <cstddef>

struct Console {
    void* context = nullptr;
    void (*write)(void* context, const char* bytes, size_t count) = nullptr;
};

void console_write(const Console& console, const char* bytes, size_t count);
void console_puts(const Console& console, const char* text);
// printf's conversions, into the console.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void console_printf(const Console& console, const char* format, ...);

// The one door for archive text to the console: names come from any archive, and
// a control byte in one could retitle the terminal or forge a line of the listing.
// Prints format with text as its one "%s", each byte 0x00-0x1F and 0x7F of text
// shown as '?'. One byte for one, so padded columns keep their widths; bytes 0x80
// and above stay, since native names may be UTF-8.
void print_archive_text(const Console& console, const char* format, const char* text);
