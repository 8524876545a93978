// The byte kernels of the engines: spreading a stretch of data over the
// slots of a split, and combining members in a restore. Each vector kernel
// lives in its own file beside the portable code, and every kernel must
// write exactly what the plain reference writes.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes `length` bytes of every slot's value: slot j < pad_count takes pad
// byte j + 1, the last slot the combined byte (the data byte XOR all of its
// pads). `pads` holds pad_count pads per data byte, in draw order.
using spread_function = void (*)(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                                 std::uint8_t* const* slot_output);

// The per-byte statement of the above, for 1 to 8 pads: what the tests hold
// every kernel to.
void spread_reference(int pad_count, const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                      std::uint8_t* const* slot_output);

// The portable kernel for 1 to 8 pads, which processors without the vector
// paths run.
spread_function spread_portable(int pad_count);

// The vector kernel for that many pads, or nullptr where there is none (and
// always in a build without the vector paths).
spread_function spread_vector(int pad_count);

// The kernel the split uses: the vector one where there is one.
spread_function spread_kernel(int pad_count);

void xor_into(std::uint8_t* combined, const std::uint8_t* member, std::size_t length);
