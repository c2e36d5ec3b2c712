// Whether a member can be processed at all, and skipping its data: member_refusal,
// check_member_supported and skip_member_data are the reader's (members/member_reader.h).
#pragma once

#include "members/member_reader.h"
