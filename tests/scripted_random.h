// A scripted stand-in for the secure random source, linked into test
// binaries in its place. Its stream is first the given bytes, then a fill
// pattern; each byte is the stream's byte at the place asked for, whichever
// thread asks, and the source fails for any place at or past `fail_after`
// (in the order in time that failure_order.h may set). A fill goes through
// the program's own division into calls of the source, of at most
// `draw_most` bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/random.h"

enum class script_fill { constant, counter, mixed };

struct random_script {
    std::vector<std::uint8_t> prefix;
    script_fill fill = script_fill::mixed;
    std::uint8_t constant = 0;
    std::uint64_t seed = 1;
    std::uint64_t fail_after = UINT64_MAX;  // the first stream place that fails
    std::function<void()> on_first_fill;    // runs when the program first draws
    std::size_t draw_most = SIZE_MAX;        // the bytes one call of the source fills, as a system's may
};

// Sets the script for the draws that follow. Not to be called while a run
// is drawing.
void set_random_script(const random_script& script);

// The reserve that the last single draw was asked to serve from: the
// split's own, which it must wipe.
const random_reserve* reserve_drawn_from();

// The byte at position `index` of the scripted stream.
std::uint8_t scripted_byte(const random_script& script, std::uint64_t index);
