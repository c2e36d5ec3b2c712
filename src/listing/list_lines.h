// The L command's table: print_list_line and print_list_footer are the reader's
// (listing/reader.h).
#pragma once
#include <cstdint>

#include "listing/reader.h"

constexpr int LIST_NAME_WIDTH = 12;

void format_attributes(char* dest, uint16_t mode);
