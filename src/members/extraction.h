// Extraction of one member to a file (commands E and X): extract_member,
// open_member_output and make_parent_dirs are the reader's (members/member_reader.h).
#pragma once

#include "members/member_reader.h"

// Nonzero when the path is absolute or has a ".." component (on Windows also a
// backslash as separator, any ':', a device name or a trailing dot or space).
int path_leaves_current_dir(const char* path);
