// The reader itself: the listing's layer on top of the member actions. A front end
// creates one per archive it reads (on the heap: it holds the decoder's window and
// the output buffer) and calls its routines; deded creates one for the whole run.
#pragma once
#include <cstdint>

#include "members/member_reader.h"

struct Reader : MemberReader {
    uint64_t total_original = 0;
    uint64_t total_compressed = 0;

    // The L command's table (listing/list_lines.cpp): heading, one line per member, footer.
    void print_list_line(int32_t index);
    void print_list_heading();
    void print_list_footer(int32_t count, const char* archive_date_text);
};
