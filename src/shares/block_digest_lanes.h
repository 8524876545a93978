// The block digest's inner step, which the byte kernels' sets each give
// (combine_kernels.h): eight lanes of 64 bits, each taking every eighth
// word of the block, the word added and multiplied half by half, stirred
// after every whole KiB so that changes in two places of one lane cannot
// cancel out. block_digest.cpp starts the lanes from the block's key, and
// mixes the tail and the lanes into one value at the end; the portable
// step there is the one every other set's must match.
//
// Data only: a function here would be built into a vector kernel's file
// with its instructions too, and could stand in at the link for the one
// the other files run on any processor.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int digest_lane_count = 8;
inline constexpr std::size_t digest_stripe = digest_lane_count * sizeof(std::uint64_t);
inline constexpr std::size_t digest_stir_every = 1024;
inline constexpr std::uint64_t digest_stir_multiplier = 0x9E3779B185EBCA87ULL;

inline constexpr std::uint64_t digest_lane_keys[digest_lane_count] = {
    0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL, 0x85EBCA77C2B2AE63ULL,
    0x27D4EB2F165667C5ULL, 0xD6E8FEB86659FD93ULL, 0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL,
};

// Takes `length` bytes (a whole number of stripes) into `sums`
// (digest_lane_count words), stirring them after every whole KiB of it.
using digest_lanes_function = void (*)(std::uint64_t* sums, const std::uint8_t* bytes, std::size_t length);
