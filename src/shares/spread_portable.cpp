// The portable kernels and the reference they are held to.
#include "shares/spread.h"

namespace {

// Pads per byte fixed at compile time, so that the compiler can vectorise
// the strided reads: one pass per slot.
template <int pad_count>
void spread_bytes(const std::uint8_t* __restrict data, std::size_t length, const std::uint8_t* __restrict pads,
                  std::uint8_t* const* slot_output)
{
    for (int j = 0; j < pad_count; ++j) {
        std::uint8_t* __restrict out = slot_output[j];
        for (std::size_t i = 0; i < length; ++i)
            out[i] = pads[i * pad_count + static_cast<std::size_t>(j)];
    }
    std::uint8_t* __restrict combined = slot_output[pad_count];
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t c = data[i];
        for (int j = 0; j < pad_count; ++j)
            c ^= pads[i * pad_count + static_cast<std::size_t>(j)];
        combined[i] = c;
    }
}

// Indexed by the number of pads per byte.
constexpr spread_function portable_kernels[9] = {
    nullptr,         spread_bytes<1>, spread_bytes<2>, spread_bytes<3>, spread_bytes<4>,
    spread_bytes<5>, spread_bytes<6>, spread_bytes<7>, spread_bytes<8>,
};

}  // namespace

void spread_reference(int pad_count, const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                      std::uint8_t* const* slot_output)
{
    const std::size_t per_byte = static_cast<std::size_t>(pad_count);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t c = data[i];
        for (std::size_t j = 0; j < per_byte; ++j) {
            const std::uint8_t pad = pads[i * per_byte + j];
            slot_output[j][i] = pad;
            c ^= pad;
        }
        slot_output[per_byte][i] = c;
    }
}

spread_function spread_portable(int pad_count)
{
    return portable_kernels[pad_count];
}

spread_function spread_kernel(int pad_count)
{
    const spread_function vector = spread_vector(pad_count);
    return vector != nullptr ? vector : spread_portable(pad_count);
}

void xor_into(std::uint8_t* __restrict combined, const std::uint8_t* __restrict member, std::size_t length)
{
    // Plain pointers, so that the loop is vectorised.
    for (std::size_t i = 0; i < length; ++i)
        combined[i] ^= member[i];
}
