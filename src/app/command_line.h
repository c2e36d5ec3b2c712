// The selected command, the normalised archive name and the small string routines
// that every part uses. A leaf: it includes nothing above the format constants.
#pragma once
#include <cstdint>

#include "archive/vev_format.h"

extern uint16_t command;                      // 'E', 'L', 'T' or 'X'
extern char archive_name[PATH_BUFFER_SIZE];   // normalised archive path
// The same path in the case it was typed in, tried first when the archive is opened.
extern char archive_name_as_typed[PATH_BUFFER_SIZE];

constexpr const char* COMMAND_LETTERS = "ELTX";
constexpr char DEFAULT_COMMAND = 'L';
constexpr const char* DEFAULT_EXTENSION = ".vev";
constexpr const char* PATH_SEPARATORS = "/";

void normalise_archive_name(const char* argument);
void copy_bounded(char* dest, const char* src, int32_t capacity);
void str_upper(char* text);
int32_t split_path(const char* path, char* dir_out, char* name_out);
