// Whether a member can be processed at all, and skipping its data.
#pragma once
#include <cstdint>

// 0 when supported; -1 when refused (reason printed, data skipped).
int16_t check_member_supported();
void skip_member_data();
