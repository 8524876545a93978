// The SSE2 kernels: the split's for every count of drawn members, and the
// restore's. Built only for x86 targets, with -msse2 where the target's
// default lacks it (cmake/vector_kernels.cmake), and run only where the
// dispatch found SSE2. So nothing here may be code that another file also
// uses: an inline function or template built here with SSE2 could stand in,
// at the link, for the one other files run on any processor. The per-byte
// reference that the short stretches take is a unit of its own for that.
#include <emmintrin.h>

#include "shares/combine_kernels.h"

namespace {

__m128i load(const std::uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void store(std::uint8_t* at, __m128i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

// Sixteen places of a stretch, from the bytes as they stood before the
// stretch was combined.
struct step_values {
    __m128i data;
    __m128i combined;
    __m128i moved;  // the taker's drawn bytes, when the taker is a drawn member
};

// The stretch's places, held in locals: byte stores may alias any memory,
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

template <int pad_count, bool spare_takes>
step_values combine_values(const stretch_places<pad_count>& at, std::size_t i)
{
    step_values v;
    v.data = load(at.data + i);
    v.moved = load(at.drawn[0] + i);
    v.combined = _mm_xor_si128(v.data, v.moved);
    for (int j = 1; j < pad_count; ++j)
        v.combined = _mm_xor_si128(v.combined, load(at.drawn[j] + i));
    return v;
}

template <int pad_count, bool spare_takes>
void store_values(const step_values& v, const stretch_places<pad_count>& at, std::size_t i)
{
    if (!spare_takes)
        store(at.spare + i, v.moved);
    store(at.taker + i, v.combined);
}

// The checksums of the data so far: the sum of each byte lane modulo 256,
// whose lanes add up modulo 256 to the sum of every byte, and the
// exclusive-or of each byte lane.
struct vector_sums {
    __m128i sum = _mm_setzero_si128();
    __m128i exclusive = _mm_setzero_si128();
};

void add_sums(vector_sums& sums, __m128i data)
{
    sums.sum = _mm_add_epi8(sums.sum, data);
    sums.exclusive = _mm_xor_si128(sums.exclusive, data);
}

void fold_sums(const vector_sums& v, checksums& sums)
{
    __m128i sum = _mm_sad_epu8(v.sum, _mm_setzero_si128());
    sum = _mm_add_epi64(sum, _mm_srli_si128(sum, 8));
    __m128i x = _mm_xor_si128(v.exclusive, _mm_srli_si128(v.exclusive, 8));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
    x = _mm_xor_si128(x, _mm_srli_si128(x, 1));
    sums.sum_check = static_cast<std::uint8_t>(sums.sum_check + _mm_cvtsi128_si32(sum));
    sums.xor_check = static_cast<std::uint8_t>(sums.xor_check ^ _mm_cvtsi128_si32(x));
}

// Sixteen zero bytes, then sixteen 0xFF: from `k` on, a mask of the last k
// lanes.
alignas(16) constexpr std::uint8_t last_lanes[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// A stretch whose length no 16 divides ends with a step over its last 16
// places, computed before the steps before it write over any of them and
// stored after them, so that where the two overlap it writes again what
// was written; its checksums take only the places no step took. Stretches
// are a few hundred bytes, so that a byte loop over their tails would be a
// large part of the kernel's work. Only stretches shorter than 16 (a
// block's first or last) go byte by byte.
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
    const std::size_t whole = length / 16 * 16;
    const std::size_t last = length - 16;
    const step_values tail = combine_values<pad_count, spare_takes>(at, last);
    vector_sums v;
    for (std::size_t i = 0; i < whole; i += 16) {
        const step_values step = combine_values<pad_count, spare_takes>(at, i);
        add_sums(v, step.data);
        store_values<pad_count, spare_takes>(step, at, i);
    }
    if (whole != length) {
        add_sums(v, _mm_and_si128(tail.data, load(last_lanes + (length - whole))));
        store_values<pad_count, spare_takes>(tail, at, last);
    }
    fold_sums(v, sums);
}

template <int pad_count>
void combine_sse2(const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn, int taker,
                  std::uint8_t* spare, checksums& sums)
{
    if (taker == pad_count)
        combine_stretch<pad_count, true>(data, length, drawn, taker, spare, sums);
    else
        combine_stretch<pad_count, false>(data, length, drawn, taker, spare, sums);
}

// The restore's steps, sixteen places at a time. A length no 16 divides
// ends with a step over its last 16 places, read before the steps before it
// write any of them, as the split's stretches do; only lengths shorter
// than 16 go byte by byte.
void xor_sse2(std::uint8_t* combined, const std::uint8_t* member, std::size_t length)
{
    if (length < 16) {
        xor_into_reference(combined, member, length);
        return;
    }
    const std::size_t whole = length / 16 * 16;
    const std::size_t last = length - 16;
    const __m128i tail = _mm_xor_si128(load(combined + last), load(member + last));
    for (std::size_t i = 0; i < whole; i += 16)
        store(combined + i, _mm_xor_si128(load(combined + i), load(member + i)));
    if (whole != length)
        store(combined + last, tail);
}

void xor_sse2_checked(std::uint8_t* combined, const std::uint8_t* member, std::size_t length, checksums& sums)
{
    if (length < 16) {
        xor_into_checked_reference(combined, member, length, sums);
        return;
    }
    const std::size_t whole = length / 16 * 16;
    const std::size_t last = length - 16;
    const __m128i tail = _mm_xor_si128(load(combined + last), load(member + last));
    vector_sums v;
    for (std::size_t i = 0; i < whole; i += 16) {
        const __m128i result = _mm_xor_si128(load(combined + i), load(member + i));
        add_sums(v, result);
        store(combined + i, result);
    }
    if (whole != length) {
        add_sums(v, _mm_and_si128(tail, load(last_lanes + (length - whole))));
        store(combined + last, tail);
    }
    fold_sums(v, sums);
}

constexpr kernel_set sse2 = {
    "sse2",
    {nullptr, combine_sse2<1>, combine_sse2<2>, combine_sse2<3>, combine_sse2<4>, combine_sse2<5>,
     combine_sse2<6>, combine_sse2<7>, combine_sse2<8>},
    xor_sse2,
    xor_sse2_checked,
    digest_lanes_portable,  // SSE2 is the baseline the portable step is built for
};

}  // namespace

const kernel_set& sse2_kernels()
{
    return sse2;
}
