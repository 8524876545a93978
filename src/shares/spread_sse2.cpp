// The SSE2 kernels for three and nine shares, where the strided reads of the
// pads do not vectorise well by themselves. Left out of a build without the
// vector paths, and on processors without SSE2.
#include "shares/spread.h"

#if defined(__SSE2__) && !defined(VASTREL2_NO_SIMD)
#include <emmintrin.h>

namespace {

// The bytes from `done` on, after a vector loop has written those before it.
void spread_tail(int pad_count, const std::uint8_t* data, std::size_t length, std::size_t done,
                 const std::uint8_t* pads, std::uint8_t* const* slot_output)
{
    std::uint8_t* shifted[9];
    for (int j = 0; j <= pad_count; ++j)
        shifted[j] = slot_output[j] + done;
    spread_reference(pad_count, data + done, length - done, pads + done * static_cast<std::size_t>(pad_count),
                     shifted);
}

// Three shares: the even bytes of the pads are P1, the odd ones P2.
void spread_three(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                  std::uint8_t* const* slot_output)
{
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pads + i * 2));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pads + i * 2 + 16));
        const __m128i first = _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes));
        const __m128i second = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        const __m128i byte = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[0] + i), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[1] + i), second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[2] + i),
                         _mm_xor_si128(byte, _mm_xor_si128(first, second)));
    }
    spread_tail(2, data, length, i, pads, slot_output);
}

// Nine shares: the pads of 16 data bytes are a 16 x 8 byte matrix, and each
// slot takes one of its columns. Four rounds of byte unpacks transpose it;
// after them column j stands in vector (j & 1) * 4 + (j >> 2) * 2 + ((j >> 1) & 1).
void spread_nine(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                 std::uint8_t* const* slot_output)
{
    constexpr int column_vector[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pads + i * 8 + static_cast<std::size_t>(k) * 16));
        for (int round = 0; round < 4; ++round) {
            const int bit = round == 3 ? 4 : 4 >> round;  // vector-index bit paired this round
            __m128i t[8];
            for (int k = 0; k < 8; ++k) {
                if (k & bit)
                    continue;
                t[k] = _mm_unpacklo_epi8(v[k], v[k | bit]);
                t[k | bit] = _mm_unpackhi_epi8(v[k], v[k | bit]);
            }
            for (int k = 0; k < 8; ++k)
                v[k] = t[k];
        }
        __m128i combined = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        for (int j = 0; j < 8; ++j) {
            const __m128i column = v[column_vector[j]];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[j] + i), column);
            combined = _mm_xor_si128(combined, column);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[8] + i), combined);
    }
    spread_tail(8, data, length, i, pads, slot_output);
}

}  // namespace

spread_function spread_vector(int pad_count)
{
    switch (pad_count) {
    case 2: return spread_three;
    case 8: return spread_nine;
    default: return nullptr;
    }
}

#else

spread_function spread_vector(int)
{
    return nullptr;
}

#endif
