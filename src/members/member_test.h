// Test of one member (command T).
#pragma once
#include <cstdint>

int16_t test_member();
