// The byte kernels as their files, the dispatch and the tests see them.
// Each kernel file gives one complete set of kernels: the portable file
// always, each vector file (combine_<set>.cpp) where the target can run it,
// as cmake/vector_kernels.cmake decides. The dispatch lists the sets the
// build holds and chooses one at the first call; the tests hold every set
// to the per-byte reference.
#pragma once

#include "shares/block_digest_lanes.h"
#include "shares/combine.h"

using xor_function = void (*)(std::uint8_t* combined, const std::uint8_t* member, std::size_t length);
using xor_checked_function = void (*)(std::uint8_t* combined, const std::uint8_t* member, std::size_t length,
                                      checksums& sums);

// One file's kernels, each doing what combine.h states for the call of the
// same name. Every entry is set but combine[0]: a split draws for at least
// one member.
struct kernel_set {
    const char* name;
    combine_function combine[max_share_count];  // by the number of drawn members
    xor_function xor_into;
    xor_checked_function xor_into_checked;
    digest_lanes_function digest_lanes;  // block_digest's step
};

// The per-byte statements of the kernels (combine_reference.cpp), which
// every kernel must match byte for byte and checksum for checksum. A vector
// kernel may run them for stretches too short for its steps.
void combine_reference(int pad_count, const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn,
                       int taker, std::uint8_t* spare, checksums& sums);
void xor_into_reference(std::uint8_t* combined, const std::uint8_t* member, std::size_t length);
void xor_into_checked_reference(std::uint8_t* combined, const std::uint8_t* member, std::size_t length,
                                checksums& sums);

// The block digest's step: the portable one (block_digest.cpp), which
// every other must match lane for lane, and the AVX2 one
// (block_digest_avx2.cpp), defined where the build holds the AVX2 set.
void digest_lanes_portable(std::uint64_t* sums, const std::uint8_t* bytes, std::size_t length);
void digest_lanes_avx2(std::uint64_t* sums, const std::uint8_t* bytes, std::size_t length);

// The sets, one per kernel file. A vector set's call is defined only where
// the build holds its file, and its kernels run only where the processor
// has their instructions: the tests reach them through compiled_kernels().
const kernel_set& portable_kernels();
const kernel_set& sse2_kernels();
const kernel_set& avx2_kernels();

// The sets the build holds, the portable one first, then the vector ones
// from the narrowest to the widest, and whether this processor runs each.
struct compiled_kernel_set {
    const kernel_set* set;
    bool runs_here;
};
inline constexpr int max_kernel_sets = 4;
struct compiled_kernel_sets {
    compiled_kernel_set sets[max_kernel_sets];
    int count;
};

const compiled_kernel_sets& compiled_kernels();

// What a processor offers the kernels: a plain description, the real one
// read from the processor, or one that a test gives for a processor that
// lacks an extension.
struct processor_extensions {
    bool sse2 = false;
    bool avx2 = false;  // with the system keeping its wide registers
};

processor_extensions processor_extensions_here();

// The sets the build holds, whether that processor runs each, and the
// widest it runs: the portable set where it runs no other.
struct kernel_choice {
    compiled_kernel_sets compiled;
    const kernel_set* chosen;
};

kernel_choice choose_kernels(const processor_extensions& processor);

// The set that combine.h's calls run: the choice for this processor, made
// at the first call.
const kernel_set& chosen_kernels();
