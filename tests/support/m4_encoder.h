// Test-support encoder for method 4: greedy LZ77 over hash chains.
#pragma once
#include <cstdint>
#include <vector>

// Matches reach up to 15872 bytes back and are 3 to 256 bytes long. The stream
// ends with the byte that holds its last bit (zero-padded), so a decoder given
// its size as the compressed size draws all of it.
std::vector<uint8_t> encode_method_4(const std::vector<uint8_t>& input);
