// Extraction of one member to a file (commands E and X).
#pragma once
#include <cstdint>
#include <cstdio>

extern int16_t dir_depth;
// X keeps the stored folders, E takes bare names; the front end sets it per run.
extern bool keep_stored_paths;

int16_t extract_member();
// Opens the member's output file (mode by file_type; continued: for update, no
// folders made), creating missing folders for a new file; null when it cannot be
// opened. Never through a link, never on the archive being read.
FILE* open_member_output(const char* path, int continued);
int make_parent_dirs(const char* file_path);
// Nonzero when the path is absolute or has a ".." component (on Windows also a
// backslash as separator, any ':', a device name or a trailing dot or space).
int path_leaves_current_dir(const char* path);
