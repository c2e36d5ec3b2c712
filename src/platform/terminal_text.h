// The one door for archive text to the console: names come from any archive, and
// a control byte in one could retitle the terminal or forge a line of the listing.
#pragma once

// Prints format with text as its one "%s", each byte 0x00-0x1F and 0x7F of text
// shown as '?'. One byte for one, so padded columns keep their widths; bytes 0x80
// and above stay, since native names may be UTF-8.
void print_archive_text(const char* format, const char* text);
