// The block digest's step with AVX2: the eight lanes as two vectors of
// four, their halves multiplied four at a time. Built and run as
// combine_avx2.cpp is, and under the same two rules it states: nothing
// here that another file uses (an unnamed namespace), and no 32-byte value
// meant to reach the stack, so the lanes go to and from the caller's sums
// with unaligned moves, which fault nowhere.
#include <immintrin.h>

#include "shares/block_digest_lanes.h"
#include "shares/combine_kernels.h"

namespace {

inline __attribute__((always_inline)) __m256i take_stripe(__m256i sums, __m256i words, __m256i keys)
{
    const __m256i keyed = _mm256_xor_si256(words, keys);
    const __m256i product = _mm256_mul_epu32(keyed, _mm256_srli_epi64(keyed, 32));
    return _mm256_add_epi64(sums, _mm256_add_epi64(words, product));
}

// The stripes of `length` bytes into the lanes, which stay in registers.
inline __attribute__((always_inline)) void take_stripes(std::uint64_t* sums, const std::uint8_t* bytes,
                                                        std::size_t length)
{
    const __m256i low_keys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digest_lane_keys));
    const __m256i high_keys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digest_lane_keys + 4));
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 4));
    // Unrolled whole, a KiB's products are all made before they are added,
    // and spill to the stack.
#pragma GCC unroll 2
    for (std::size_t at = 0; at < length; at += digest_stripe) {
        low = take_stripe(low, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at)), low_keys);
        high = take_stripe(high, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32)), high_keys);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 4), high);
}

// AVX2 has no 64-bit multiply: the stir, once a KiB, stays scalar.
void stir(std::uint64_t* sums)
{
    for (int l = 0; l < digest_lane_count; ++l) {
        sums[l] ^= sums[l] >> 47;
        sums[l] *= digest_stir_multiplier;
    }
}

}  // namespace

void digest_lanes_avx2(std::uint64_t* sums, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t done = 0;
    for (; length - done >= digest_stir_every; done += digest_stir_every) {
        take_stripes(sums, bytes + done, digest_stir_every);
        stir(sums);
    }
    take_stripes(sums, bytes + done, length - done);
}
