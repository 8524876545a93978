// The portable kernels, which every processor runs: plain loops that the
// compiler unrolls and vectorises for the target's own baseline.
#include "shares/combine_kernels.h"

namespace {

// The drawn members fixed at compile time, so that the inner loop unrolls.
// The taker's drawn byte is read before its place is written, so one pass
// serves whichever member takes the stretch.
template <int pad_count>
void combine_bytes(const std::uint8_t* __restrict data, std::size_t length, std::uint8_t* const* drawn, int taker,
                   std::uint8_t* __restrict spare, checksums& sums)
{
    std::uint8_t sum = sums.sum_check;
    std::uint8_t exclusive = sums.xor_check;
    const std::uint8_t* member[pad_count];
    for (int j = 0; j < pad_count; ++j)
        member[j] = drawn[j];
    std::uint8_t* const out = taker < pad_count ? drawn[taker] : spare;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = data[i];
        sum = static_cast<std::uint8_t>(sum + byte);
        exclusive ^= byte;
        std::uint8_t c = byte;
        for (int j = 0; j < pad_count; ++j)
            c ^= member[j][i];
        if (taker < pad_count)
            spare[i] = member[taker][i];
        out[i] = c;
    }
    sums.sum_check = sum;
    sums.xor_check = exclusive;
}

void xor_bytes(std::uint8_t* __restrict combined, const std::uint8_t* __restrict member, std::size_t length)
{
    // Plain pointers, so that the loop is vectorised.
    for (std::size_t i = 0; i < length; ++i)
        combined[i] ^= member[i];
}

void xor_bytes_checked(std::uint8_t* __restrict combined, const std::uint8_t* __restrict member, std::size_t length,
                       checksums& sums)
{
    std::uint8_t sum = sums.sum_check;
    std::uint8_t exclusive = sums.xor_check;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = combined[i] ^ member[i];
        combined[i] = byte;
        sum = static_cast<std::uint8_t>(sum + byte);
        exclusive ^= byte;
    }
    sums.sum_check = sum;
    sums.xor_check = exclusive;
}

constexpr kernel_set portable = {
    "portable",
    {nullptr, combine_bytes<1>, combine_bytes<2>, combine_bytes<3>, combine_bytes<4>, combine_bytes<5>,
     combine_bytes<6>, combine_bytes<7>, combine_bytes<8>},
    xor_bytes,
    xor_bytes_checked,
    digest_lanes_portable,
};

}  // namespace

const kernel_set& portable_kernels()
{
    return portable;
}
