// Test of one member (command T): the reader's test_member.
#pragma once

#include "members/member_reader.h"
