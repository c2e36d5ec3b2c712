// Whether a member can be processed at all, and skipping its data.
#pragma once
#include <cstdint>

// Why a member cannot be processed, in the order the checks are made.
enum class Refusal {
    NONE,
    VERSION,     // min_extract_version above MAX_EXTRACT_VERSION
    ENCRYPTED,
    METHOD,      // above 4, or 4 from archiver version 1
    FILE_TYPE,   // neither binary nor text
};

// The decision alone, from the current header: nothing printed, nothing skipped.
Refusal member_refusal();
// 0 when supported; -1 when refused (reason printed, data skipped).
int16_t check_member_supported();
void skip_member_data();
