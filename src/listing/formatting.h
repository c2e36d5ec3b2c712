// Date and ratio formatting.
#pragma once
#include <cstdint>

constexpr int32_t RATIO_SCALE_LIMIT = 214748364;   // largest a with 10 * a <= 2^31 - 1

void format_date_time(char* dest, uint32_t packed);
// Thousandths, rounded. Kept wide so large ratios and sizes of 2^31 or more are shown
// as they are instead of wrapping.
uint64_t compression_ratio(uint64_t compressed, uint64_t original);
