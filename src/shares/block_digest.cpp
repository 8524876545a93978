// The block digest: its lanes started from the block's key, its stripes
// taken by the chosen set's step (block_digest_lanes.h), and the tail and
// the lanes mixed into one value at the end. The portable step is here.
#include "shares/block_digest.h"

#include <cstring>

#include "shares/block_digest_lanes.h"
#include "shares/combine_kernels.h"

namespace {

// A full avalanche of 64 bits: every bit of the result depends on every
// bit of `x`.
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    x ^= x >> 33;
    return x;
}

// The compiler does two or four lanes at once here, as far as the
// target's baseline goes.
void take_stripes(std::uint64_t* sums, const std::uint8_t* bytes, std::size_t length)
{
    for (std::size_t at = 0; at < length; at += digest_stripe) {
        std::uint64_t words[digest_lane_count];
        std::memcpy(words, bytes + at, digest_stripe);
        for (int l = 0; l < digest_lane_count; ++l) {
            const std::uint64_t keyed = words[l] ^ digest_lane_keys[l];
            sums[l] += words[l] + (keyed & 0xFFFFFFFFULL) * (keyed >> 32);
        }
    }
}

void stir(std::uint64_t* sums)
{
    for (int l = 0; l < digest_lane_count; ++l) {
        sums[l] ^= sums[l] >> 47;
        sums[l] *= digest_stir_multiplier;
    }
}

}  // namespace

void digest_lanes_portable(std::uint64_t* sums, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t done = 0;
    for (; length - done >= digest_stir_every; done += digest_stir_every) {
        take_stripes(sums, bytes + done, digest_stir_every);
        stir(sums);
    }
    take_stripes(sums, bytes + done, length - done);
}

std::uint64_t block_digest(std::uint64_t key, const std::uint8_t* bytes, std::size_t length)
{
    std::uint64_t sums[digest_lane_count];
    for (int l = 0; l < digest_lane_count; ++l)
        sums[l] = digest_lane_keys[l] ^ mix(key + static_cast<std::uint64_t>(l));
    const std::size_t whole = length / digest_stripe * digest_stripe;
    chosen_kernels().digest_lanes(sums, bytes, whole);
    std::uint64_t digest = mix(key ^ static_cast<std::uint64_t>(length));
    for (std::size_t at = whole; at < length; ++at)
        digest = (digest ^ bytes[at]) * 0x100000001B3ULL;
    for (int l = 0; l < digest_lane_count; ++l)
        digest = mix(digest ^ sums[l]);
    return digest;
}
