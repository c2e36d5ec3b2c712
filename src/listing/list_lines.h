// The L command's table: heading, one line per member, footer.
#pragma once
#include <cstdint>

extern uint64_t total_original;
extern uint64_t total_compressed;

constexpr int LIST_NAME_WIDTH = 12;

void print_list_line(int32_t index);
void format_attributes(char* dest, uint16_t mode);
void print_list_footer(int32_t count, const char* archive_date_text);
