// A check in the unit tests that memory holding data, pads, restored bytes
// or draws is wiped before it is given back. The test binary stands in for
// the system's call that gives back working memory (munmap) and for the
// wipe: every mapping given back must be all zeros, or the running test
// fails, naming where the first byte left stood; and the ranges wiped are
// kept, so that a test can ask whether a buffer of the caller's own (one
// on the stack) was wiped.
#pragma once

#include <cstddef>
#include <cstdint>

// The wipes and mappings since the last call of reset_wipe_record.
struct wipe_record {
    std::uint64_t released = 0;  // mappings given back
    std::uint64_t unwiped = 0;   // of those, given back with a byte left in them
};

void reset_wipe_record();
wipe_record wipe_record_now();

// Whether the wipes since the reset covered every byte of the range.
bool was_wiped(const void* address, std::size_t length);
