// The selected command and the normalised archive name of deded's command line.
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

// The upper-cased letter when argument is exactly one of COMMAND_LETTERS, else 0.
char parse_command(const char* argument);
void normalise_archive_name(const char* argument);
