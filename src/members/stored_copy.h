// Copy of method-0 members where they lie in the archive stream's buffer, with the
// spinner of a 4096-aligned cut: the reader's copy_stored_member.
#pragma once

#include "members/member_reader.h"
