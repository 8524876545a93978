// The split's draws from the secure random source, buffered in large blocks.
// The values come out of one byte stream in the order they are asked for, so
// the same stream always divides a file the same way.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t random_pool_size = 64 * 1024;

// `pool` is random_pool_size bytes of the caller's; bytes from `start` to
// `end` are drawn but not yet used. Once the source has failed, every later
// draw fails too.
struct random_stream {
    std::uint8_t* pool = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
    bool failed = false;
};

// The next `count` bytes (at most random_pool_size), valid until the next
// draw; nullptr once the source has failed.
const std::uint8_t* draw_random_bytes(random_stream& random, std::size_t count);

// A uniform index in [0, bound), bound at most 256; false once the source
// has failed.
bool draw_random_index(random_stream& random, int bound, int* index);
