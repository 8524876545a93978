// What an output's bytes should be, kept in fixed memory whatever the
// file's size: a digest of each block, keyed by its file and its place, and
// the digests of a file folded together by exclusive-or. The fold does not
// depend on the order the blocks are done in, so each worker folds its own
// and the run merges them; the keys make a block that landed in another
// block's place, or in another file, count as wrong. Made to catch what a
// device does to data (bytes lost, flipped, wrapped onto other blocks),
// not what a person could forge.
#pragma once

#include <cstddef>
#include <cstdint>

// The digest of one block of `length` bytes; `key` tells the block's
// file and place apart from every other one of the run.
std::uint64_t block_digest(std::uint64_t key, const std::uint8_t* bytes, std::size_t length);

// The key of the block at `block` in the output file `file`.
constexpr std::uint64_t block_key(int file, std::uint64_t block)
{
    return block * 16 + static_cast<std::uint64_t>(file);
}
