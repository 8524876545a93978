// The AVX2 kernels: the split's for every count of drawn members, and the
// restore's. Built only for x86 targets, with -mavx2 where the target's
// default lacks it (cmake/vector_kernels.cmake), and run only where the
// dispatch found AVX2 and a system that keeps the wide registers. So
// nothing here may be code that another file also uses: an inline function
// or template built here with AVX2 could stand in, at the link, for the one
// other files run on any processor. Everything here stands in an unnamed
// namespace for that, and the short stretches go to the per-byte reference,
// a unit of its own.
//
// GCC for Windows cannot align the stack to 32 bytes, and some of its
// builds move a 32-byte value to and from a stack slot with instructions
// that fault where the slot is not so aligned (Debian's, which builds the
// Windows program here, moves such values unaligned). So no 32-byte value
// here is meant to reach the stack: the helpers that take or give one are
// always inlined, so that none goes through memory between calls, and the
// steps hold few enough to stay in registers. The only aligned data is
// the static mask table. The Windows build's object file shows whether
// that holds: no 32-byte register in it is moved to or from the stack
// (from -O1 up: at -O0 every local is on the stack).
#include <immintrin.h>

#include "shares/combine_kernels.h"

namespace {

// Two widths of step: 32 places for stretches of 32 or more, and 16 for
// those of 16 to 31, so that only those shorter than 16 (a block's first or
// last) go byte by byte. The steps are written once, for a width; each
// helper is given for both vector types. (A vector type as a template's
// argument would lose its attributes, so the width stands for it.)
template <std::size_t width>
struct lanes;

template <>
struct lanes<32> {
    using type = __m256i;
};

template <>
struct lanes<16> {
    using type = __m128i;
};

template <std::size_t width>
using vector = typename lanes<width>::type;

template <std::size_t width>
[[gnu::always_inline]] inline vector<width> load(const std::uint8_t* at);

template <>
[[gnu::always_inline]] inline __m256i load<32>(const std::uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

template <>
[[gnu::always_inline]] inline __m128i load<16>(const std::uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

[[gnu::always_inline]] inline void store(std::uint8_t* at, __m256i value)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}

[[gnu::always_inline]] inline void store(std::uint8_t* at, __m128i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

[[gnu::always_inline]] inline __m256i exclusive_or(__m256i a, __m256i b)
{
    return _mm256_xor_si256(a, b);
}

[[gnu::always_inline]] inline __m128i exclusive_or(__m128i a, __m128i b)
{
    return _mm_xor_si128(a, b);
}

[[gnu::always_inline]] inline __m256i both(__m256i a, __m256i b)
{
    return _mm256_and_si256(a, b);
}

[[gnu::always_inline]] inline __m128i both(__m128i a, __m128i b)
{
    return _mm_and_si128(a, b);
}

[[gnu::always_inline]] inline __m256i add_lanes(__m256i a, __m256i b)
{
    return _mm256_add_epi8(a, b);
}

[[gnu::always_inline]] inline __m128i add_lanes(__m128i a, __m128i b)
{
    return _mm_add_epi8(a, b);
}

template <std::size_t width>
[[gnu::always_inline]] inline vector<width> zero();

template <>
[[gnu::always_inline]] inline __m256i zero<32>()
{
    return _mm256_setzero_si256();
}

template <>
[[gnu::always_inline]] inline __m128i zero<16>()
{
    return _mm_setzero_si128();
}

// One step's places, from the bytes as they stood before the stretch was
// combined.
template <std::size_t width>
struct step_values {
    vector<width> data;
    vector<width> combined;
    vector<width> moved;  // the taker's drawn bytes, when the taker is a drawn member
};

// The stretch's places, held in locals: vector stores may alias any memory,
// so pointers read through `drawn` would be read again after every store.
// When a drawn member takes the stretch it stands first, so that its bytes
// to move are those already read for the combined ones.
template <int pad_count>
struct stretch_places {
    const std::uint8_t* data;
    const std::uint8_t* drawn[pad_count];
    std::uint8_t* taker;  // where the combined bytes go
    std::uint8_t* spare;  // where the taker's drawn bytes go, when it is drawn
};

template <std::size_t width, int pad_count>
[[gnu::always_inline]] inline step_values<width> combine_values(const stretch_places<pad_count>& at, std::size_t i)
{
    step_values<width> v;
    v.data = load<width>(at.data + i);
    v.moved = load<width>(at.drawn[0] + i);
    v.combined = exclusive_or(v.data, v.moved);
    for (int j = 1; j < pad_count; ++j)
        v.combined = exclusive_or(v.combined, load<width>(at.drawn[j] + i));
    return v;
}

// With two shares a drawn taker's step stores twice: its drawn bytes to
// the spare, then the combined ones over them.
template <std::size_t width, int pad_count, bool spare_takes>
[[gnu::always_inline]] inline void store_values(const step_values<width>& v, const stretch_places<pad_count>& at,
                                                std::size_t i)
{
    if (!spare_takes)
        store(at.spare + i, v.moved);
    store(at.taker + i, v.combined);
}

// The checksums of the data so far: the sum of each byte lane modulo 256,
// whose lanes add up modulo 256 to the sum of every byte, and the
// exclusive-or of each byte lane.
template <std::size_t width>
struct vector_sums {
    vector<width> sum = zero<width>();
    vector<width> exclusive = zero<width>();
};

template <std::size_t width>
[[gnu::always_inline]] inline void add_sums(vector_sums<width>& sums, vector<width> data)
{
    sums.sum = add_lanes(sums.sum, data);
    sums.exclusive = exclusive_or(sums.exclusive, data);
}

// `sum` holds the lanes' sums as two 64-bit halves, `x` the exclusive-or
// of sixteen lanes.
[[gnu::always_inline]] inline void fold_halves(__m128i sum, __m128i x, checksums& sums)
{
    sum = _mm_add_epi64(sum, _mm_srli_si128(sum, 8));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 1));
    sums.sum_check = static_cast<std::uint8_t>(sums.sum_check + _mm_cvtsi128_si32(sum));
    sums.xor_check = static_cast<std::uint8_t>(sums.xor_check ^ _mm_cvtsi128_si32(x));
}

[[gnu::always_inline]] inline void fold_sums(const vector_sums<32>& v, checksums& sums)
{
    const __m256i sum = _mm256_sad_epu8(v.sum, _mm256_setzero_si256());
    fold_halves(_mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)),
                _mm_xor_si128(_mm256_castsi256_si128(v.exclusive), _mm256_extracti128_si256(v.exclusive, 1)), sums);
}

[[gnu::always_inline]] inline void fold_sums(const vector_sums<16>& v, checksums& sums)
{
    fold_halves(_mm_sad_epu8(v.sum, _mm_setzero_si128()), v.exclusive, sums);
}

// Thirty-two zero bytes, then thirty-two 0xFF, in one cache line: a step of
// `width` places read from 32 - width + k on is a mask of its last k lanes.
alignas(64) constexpr std::uint8_t last_lanes[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

template <std::size_t width>
[[gnu::always_inline]] inline vector<width> last_lanes_mask(std::size_t count)
{
    return load<width>(last_lanes + 32 - width + count);
}

// A stretch of at least one step whose length no step divides ends with a
// step over its last places, computed before the steps before it write
// over any of them and stored after them, so that where the two overlap it
// writes again what was written; its checksums take only the places no
// step took. Stretches are a few hundred bytes, so that a byte loop over
// their tails would be a large part of the kernel's work.
template <std::size_t width, int pad_count, bool spare_takes>
[[gnu::always_inline]] inline void combine_steps(const stretch_places<pad_count>& at, std::size_t length,
                                                 checksums& sums)
{
    const std::size_t whole = length / width * width;
    const std::size_t last = length - width;
    const step_values<width> tail = combine_values<width>(at, last);
    vector_sums<width> v;
    for (std::size_t i = 0; i < whole; i += width) {
        const step_values<width> step = combine_values<width>(at, i);
        add_sums(v, step.data);
        store_values<width, pad_count, spare_takes>(step, at, i);
    }
    if (whole != length) {
        add_sums(v, both(tail.data, last_lanes_mask<width>(length - whole)));
        store_values<width, pad_count, spare_takes>(tail, at, last);
    }
    fold_sums(v, sums);
}

template <int pad_count, bool spare_takes>
void combine_stretch(const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn, int taker,
                     std::uint8_t* spare, checksums& sums)
{
    if (length < 16) {
        combine_reference(pad_count, data, length, drawn, taker, spare, sums);
        return;
    }
    stretch_places<pad_count> at;
    at.data = data;
    for (int j = 0; j < pad_count; ++j)
        at.drawn[j] = drawn[j];
    if (!spare_takes) {
        at.drawn[0] = drawn[taker];
        at.drawn[taker] = drawn[0];
    }
    at.taker = spare_takes ? spare : drawn[taker];
    at.spare = spare;
    if (length < 32)
        combine_steps<16, pad_count, spare_takes>(at, length, sums);
    else
        combine_steps<32, pad_count, spare_takes>(at, length, sums);
}

template <int pad_count>
void combine_avx2(const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn, int taker,
                  std::uint8_t* spare, checksums& sums)
{
    if (taker == pad_count)
        combine_stretch<pad_count, true>(data, length, drawn, taker, spare, sums);
    else
        combine_stretch<pad_count, false>(data, length, drawn, taker, spare, sums);
}

// The restore's steps. A length no step divides ends with a step over its
// last places, read before the steps before it write any of them, as the
// split's stretches do.
template <std::size_t width>
[[gnu::always_inline]] inline void xor_steps(std::uint8_t* combined, const std::uint8_t* member, std::size_t length)
{
    const std::size_t whole = length / width * width;
    const std::size_t last = length - width;
    const vector<width> tail = exclusive_or(load<width>(combined + last), load<width>(member + last));
    for (std::size_t i = 0; i < whole; i += width)
        store(combined + i, exclusive_or(load<width>(combined + i), load<width>(member + i)));
    if (whole != length)
        store(combined + last, tail);
}

template <std::size_t width>
[[gnu::always_inline]] inline void xor_steps_checked(std::uint8_t* combined, const std::uint8_t* member,
                                                     std::size_t length, checksums& sums)
{
    const std::size_t whole = length / width * width;
    const std::size_t last = length - width;
    const vector<width> tail = exclusive_or(load<width>(combined + last), load<width>(member + last));
    vector_sums<width> v;
    for (std::size_t i = 0; i < whole; i += width) {
        const vector<width> result = exclusive_or(load<width>(combined + i), load<width>(member + i));
        add_sums(v, result);
        store(combined + i, result);
    }
    if (whole != length) {
        add_sums(v, both(tail, last_lanes_mask<width>(length - whole)));
        store(combined + last, tail);
    }
    fold_sums(v, sums);
}

void xor_avx2(std::uint8_t* combined, const std::uint8_t* member, std::size_t length)
{
    if (length < 16)
        xor_into_reference(combined, member, length);
    else if (length < 32)
        xor_steps<16>(combined, member, length);
    else
        xor_steps<32>(combined, member, length);
}

void xor_avx2_checked(std::uint8_t* combined, const std::uint8_t* member, std::size_t length, checksums& sums)
{
    if (length < 16)
        xor_into_checked_reference(combined, member, length, sums);
    else if (length < 32)
        xor_steps_checked<16>(combined, member, length, sums);
    else
        xor_steps_checked<32>(combined, member, length, sums);
}

constexpr kernel_set avx2 = {
    "avx2",
    {nullptr, combine_avx2<1>, combine_avx2<2>, combine_avx2<3>, combine_avx2<4>, combine_avx2<5>,
     combine_avx2<6>, combine_avx2<7>, combine_avx2<8>},
    xor_avx2,
    xor_avx2_checked,
    digest_lanes_avx2,
};

}  // namespace

const kernel_set& avx2_kernels()
{
    return avx2;
}
