// The SSE2 kernels for three and nine shares, where the strided reads of the
// pads do not vectorise well by themselves. Left out of a build without the
// vector paths, and on processors without SSE2.
#include "shares/spread.h"

#if defined(__SSE2__) && !defined(VASTREL2_NO_SIMD)
#include <emmintrin.h>

#include <algorithm>

namespace {

// Where a kernel's vector step after the one at `i` starts, or `length`
// after the last. A stretch of at least 16 bytes ends with a step over its
// last 16, which writes again, alike, what the step before it wrote where
// they overlap: the per-byte loop it replaces took a fifth of the nine-share
// kernel's time, as stretches are a few hundred bytes. Only shorter
// stretches (a block's first or last) go byte by byte.
std::size_t next_step(std::size_t i, std::size_t length)
{
    return i + 16 == length ? length : std::min(i + 16, length - 16);
}

// Three shares: the even bytes of the pads are P1, the odd ones P2.
void spread_three_step(const std::uint8_t* data, const std::uint8_t* pads, std::uint8_t* const* slot_output,
                       std::size_t i)
{
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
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

void spread_three(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                  std::uint8_t* const* slot_output)
{
    if (length < 16) {
        spread_reference(2, data, length, pads, slot_output);
        return;
    }
    for (std::size_t i = 0; i < length; i = next_step(i, length))
        spread_three_step(data, pads, slot_output, i);
}

// One round of the transpose below: the vectors whose indices differ in
// `bit` are interleaved, byte by byte.
inline void transpose_round(__m128i* v, int bit)
{
    for (int k = 0; k < 8; ++k) {
        if (k & bit)
            continue;
        const __m128i low = _mm_unpacklo_epi8(v[k], v[k | bit]);
        v[k | bit] = _mm_unpackhi_epi8(v[k], v[k | bit]);
        v[k] = low;
    }
}

// Nine shares: the pads of 16 data bytes are a 16 x 8 byte matrix, and each
// slot takes one of its columns. Four rounds of byte unpacks transpose it
// (pairing vector-index bits 4, 2, 1, then 4 again);
// after them column j stands in vector (j & 1) * 4 + (j >> 2) * 2 + ((j >> 1) & 1).
void spread_nine_step(const std::uint8_t* data, const std::uint8_t* pads, std::uint8_t* const* slot_output,
                      std::size_t i)
{
    constexpr int column_vector[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    __m128i v[8];
    for (int k = 0; k < 8; ++k)
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pads + i * 8 + static_cast<std::size_t>(k) * 16));
    transpose_round(v, 4);
    transpose_round(v, 2);
    transpose_round(v, 1);
    transpose_round(v, 4);
    __m128i combined = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    for (int j = 0; j < 8; ++j) {
        const __m128i column = v[column_vector[j]];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[j] + i), column);
        combined = _mm_xor_si128(combined, column);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[8] + i), combined);
}

void spread_nine(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                 std::uint8_t* const* slot_output)
{
    if (length < 16) {
        spread_reference(8, data, length, pads, slot_output);
        return;
    }
    for (std::size_t i = 0; i < length; i = next_step(i, length))
        spread_nine_step(data, pads, slot_output, i);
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
