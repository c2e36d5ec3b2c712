// Stored modification time and attributes of an extracted file:
// set_file_time_and_mode is the reader's (members/member_reader.h), for its time cache.
#pragma once

#include "members/member_reader.h"
