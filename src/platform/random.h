// The random source. Its bytes are numbered as one stream per run, from 0:
// `offset` is the number of the first byte asked for. The secure source
// ignores it, since its bytes are independent of where they stand; a
// scripted source linked into the tests answers the stream's bytes at that
// place, so that a split divides a file the same way whichever thread draws
// which bytes. Linked separately from the rest of the platform layer (the
// program links the secure source, the tests their own).
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the buffer with bytes from the cryptographically secure random
// source (OpenSSL's generator on POSIX, the system-preferred one of
// System32's bcrypt.dll on Windows), which is safe to call from several
// threads at once; false if the source fails, and then the bytes must not
// be used.
bool random_fill(std::uint8_t* buffer, std::size_t length, std::uint64_t offset);

// One call of a system's source, which fills at most `most` bytes a call.
struct random_draws {
    bool (*draw)(void* context, std::uint8_t* buffer, std::size_t length);
    void* context;
    std::size_t most;
};

// Fills the buffer in calls of the source of at most its `most` bytes each;
// false once a call fails. Plain code, which the tests run with a scripted
// source at every size of call.
bool fill_in_draws(const random_draws& source, std::uint8_t* buffer, std::size_t length);

// Single bytes drawn one at a time, served from a reserve the caller owns so
// that each one costs no call of the source. One reserve serves one thread.
struct random_reserve {
    std::uint8_t bytes[4096];
    std::size_t next = sizeof bytes;
};

// The byte at stream place `offset`; false if the source fails.
bool random_byte(random_reserve& reserve, std::uint64_t offset, std::uint8_t* byte);
