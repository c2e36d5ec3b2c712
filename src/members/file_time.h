// Stored modification time and attributes of an extracted file.
#pragma once
#include <cstdint>
#include <cstdio>

int16_t set_file_time_and_mode(FILE* stream, uint32_t modified_time, uint16_t member_mode, uint16_t origin_system);
