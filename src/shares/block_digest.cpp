// The block digest: eight lanes of 64 bits, each taking every eighth word
// of the block, the word added and multiplied half by half (which the
// compiler does for two or four lanes at once), stirred every KiB so that
// changes in two places of one lane cannot cancel out; the tail and the
// lanes mixed into one value at the end.
#include "shares/block_digest.h"

#include <cstring>

namespace {

constexpr int lanes = 8;
constexpr std::size_t stripe = lanes * sizeof(std::uint64_t);
constexpr std::size_t stir_every = 1024;

constexpr std::uint64_t lane_keys[lanes] = {
    0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL, 0x85EBCA77C2B2AE63ULL,
    0x27D4EB2F165667C5ULL, 0xD6E8FEB86659FD93ULL, 0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL,
};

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

void take_stripes(std::uint64_t* sums, const std::uint8_t* bytes, std::size_t length)
{
    for (std::size_t at = 0; at < length; at += stripe) {
        std::uint64_t words[lanes];
        std::memcpy(words, bytes + at, stripe);
        for (int l = 0; l < lanes; ++l) {
            const std::uint64_t keyed = words[l] ^ lane_keys[l];
            sums[l] += words[l] + (keyed & 0xFFFFFFFFULL) * (keyed >> 32);
        }
    }
}

void stir(std::uint64_t* sums)
{
    for (int l = 0; l < lanes; ++l) {
        sums[l] ^= sums[l] >> 47;
        sums[l] *= 0x9E3779B185EBCA87ULL;
    }
}

}  // namespace

std::uint64_t block_digest(std::uint64_t key, const std::uint8_t* bytes, std::size_t length)
{
    std::uint64_t sums[lanes];
    for (int l = 0; l < lanes; ++l)
        sums[l] = lane_keys[l] ^ mix(key + static_cast<std::uint64_t>(l));
    std::size_t done = 0;
    for (; length - done >= stir_every; done += stir_every) {
        take_stripes(sums, bytes + done, stir_every);
        stir(sums);
    }
    const std::size_t whole = (length - done) / stripe * stripe;
    take_stripes(sums, bytes + done, whole);
    done += whole;
    std::uint64_t digest = mix(key ^ static_cast<std::uint64_t>(length));
    for (; done < length; ++done)
        digest = (digest ^ bytes[done]) * 0x100000001B3ULL;
    for (int l = 0; l < lanes; ++l)
        digest = mix(digest ^ sums[l]);
    return digest;
}
