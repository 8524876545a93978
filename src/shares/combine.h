// The byte kernels of the engines: combining a stretch of data with the
// members' random bytes in a split, and the members' bytes in a restore.
// These calls run the kernels chosen once, at the first call, for the
// processor the program runs on (combine_dispatch.cpp); the kernel files
// and the choice are described in combine_kernels.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shares/share_set.h"

// One rotation stretch of a split, in place over the members' blocks.
// drawn[0 .. pad_count-1] hold bytes drawn from the random source, and
// `spare` has none. `taker` is the member that takes the combined bytes
// (the data XOR every drawn byte at that place): a drawn member's index,
// whose drawn bytes then move to `spare`, or pad_count for the spare
// itself. So at every place each member but the taker holds a draw of its
// own, and the taker the data XOR all of them. The checksums take the data.
// A split takes its kernel from a set (combine_kernels.h) once, and calls
// it for every stretch, so that no stretch pays for the choice.
using combine_function = void (*)(const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn,
                                  int taker, std::uint8_t* spare, checksums& sums);

// The restore's step: combined ^= member.
void xor_into(std::uint8_t* combined, const std::uint8_t* member, std::size_t length);

// The same for the last member, with the checksums of the result.
void xor_into_checked(std::uint8_t* combined, const std::uint8_t* member, std::size_t length, checksums& sums);
