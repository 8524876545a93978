// The per-byte statements of the kernels. A unit of its own, built without
// any vector flags: the tests link it, and a vector kernel calls it for
// stretches shorter than its steps, so it must run on every processor.
#include "shares/combine_kernels.h"

void combine_reference(int pad_count, const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn,
                       int taker, std::uint8_t* spare, checksums& sums)
{
    for (std::size_t i = 0; i < length; ++i) {
        update_checksums(sums, data + i, 1);
        std::uint8_t combined = data[i];
        for (int j = 0; j < pad_count; ++j)
            combined ^= drawn[j][i];
        if (taker == pad_count) {
            spare[i] = combined;
        } else {
            spare[i] = drawn[taker][i];
            drawn[taker][i] = combined;
        }
    }
}

void xor_into_reference(std::uint8_t* combined, const std::uint8_t* member, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        combined[i] ^= member[i];
}

void xor_into_checked_reference(std::uint8_t* combined, const std::uint8_t* member, std::size_t length,
                                checksums& sums)
{
    for (std::size_t i = 0; i < length; ++i) {
        combined[i] ^= member[i];
        update_checksums(sums, combined + i, 1);
    }
}
