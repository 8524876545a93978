// A worker's draws from the run's random stream, buffered in large blocks.
// The bytes come out in stream order from the place the worker starts at,
// so the same stream always divides a file the same way.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t random_pool_size = 64 * 1024;

// `pool` is random_pool_size bytes of the caller's; bytes from `start` to
// `end` are drawn but not yet used, and `place` is the stream place of the
// byte after them. Once the source has failed, every later draw fails too.
struct random_stream {
    std::uint8_t* pool = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t place = 0;
    bool failed = false;
};

void start_random_stream(random_stream& random, std::uint64_t place);

// The next `count` bytes (at most random_pool_size), valid until the next
// draw; nullptr once the source has failed.
const std::uint8_t* draw_random_bytes(random_stream& random, std::size_t count);
