// The byte kernels of the engines: combining a stretch of data with the
// members' random bytes in a split, and the members' bytes in a restore.
// Each vector kernel lives in its own file beside the portable code, and
// every kernel must write exactly what the plain reference writes.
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
using combine_function = void (*)(const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn,
                                  int taker, std::uint8_t* spare, checksums& sums);

// The per-byte statement of the above, for 1 to 8 drawn members: what the
// tests hold every kernel to.
void combine_reference(int pad_count, const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn,
                       int taker, std::uint8_t* spare, checksums& sums);

// The portable kernel for 1 to 8 drawn members, which processors without
// the vector paths run.
combine_function combine_portable(int pad_count);

// The vector kernel for that many drawn members, or nullptr where there is
// none (and always in a build without the vector paths).
combine_function combine_vector(int pad_count);

// The kernel the split uses: the vector one where there is one.
combine_function combine_kernel(int pad_count);

// The restore's step: combined ^= member.
void xor_into(std::uint8_t* combined, const std::uint8_t* member, std::size_t length);

// The same for the last member, with the checksums of the result.
void xor_into_checked(std::uint8_t* combined, const std::uint8_t* member, std::size_t length, checksums& sums);
