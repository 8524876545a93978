// The share-set format: names, trailer checksums and the random draws that
// divide the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How many share files a split writes (2 to 9), or a restore found.
extern std::int32_t share_count;

// Checksums of the data bytes, written as the two-byte trailer of every share
// file and recomputed by the restore: the sum modulo 256 from 0x00, and the
// exclusive-or from 0x55.
extern std::uint8_t sum_check;
extern std::uint8_t xor_check;

inline constexpr int max_share_count = 9;

// "<base>-s<digit>.dat"
std::string share_name(const char* base, char digit);

void update_checksums(const std::uint8_t* data, std::size_t length);

// Draws from the secure random source, buffered in large blocks. The values
// come out of one byte stream in the order they are asked for, so the same
// stream always divides a file the same way. Once the source has failed,
// every later draw fails too.
const std::uint8_t* draw_random_bytes(std::size_t count);  // nullptr on failure
bool draw_random_index(int bound, int* index);              // uniform in [0, bound)
