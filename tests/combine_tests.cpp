// Every byte kernel the build holds against the plain per-byte reference: a
// kernel that leaves a drawn byte out of the combined one, moves the wrong
// bytes to the spare member, or miscounts the checksums writes the data into
// a member or a wrong trailer, and this is where it shows. Every set is held
// to it where this processor runs it, the portable one in every build, not
// only the one that the dispatch chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shares/combine_kernels.h"

namespace {

std::vector<std::uint8_t> bytes_of(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t x = seed * 2654435761U + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// The members' blocks, each with guard bytes after it that no kernel may
// touch, and the checksums: what one call leaves.
constexpr std::size_t guard = 32;

struct kernel_result {
    std::vector<std::vector<std::uint8_t>> members;  // the drawn ones, then the spare
    checksums sums;
    bool operator==(const kernel_result& other) const
    {
        return members == other.members && sums.sum_check == other.sums.sum_check &&
               sums.xor_check == other.sums.xor_check;
    }
};

// The kernel's call, or the reference's where `kernel` is null.
kernel_result run_kernel(combine_function kernel, int pad_count, int taker, const std::vector<std::uint8_t>& data)
{
    kernel_result result;
    for (int j = 0; j <= pad_count; ++j) {
        auto block = bytes_of(data.size() + guard, static_cast<std::uint32_t>(data.size() * 31 + j));
        result.members.push_back(block);
    }
    std::uint8_t* drawn[max_share_count];
    for (int j = 0; j < pad_count; ++j)
        drawn[j] = result.members[static_cast<std::size_t>(j)].data();
    std::uint8_t* spare = result.members[static_cast<std::size_t>(pad_count)].data();
    result.sums.sum_check = 0x12;  // part way through a block
    if (kernel == nullptr)
        combine_reference(pad_count, data.data(), data.size(), drawn, taker, spare, result.sums);
    else
        kernel(data.data(), data.size(), drawn, taker, spare, result.sums);
    return result;
}

// Lengths 0 to 100, rotation stretches' lengths, and tails after long
// vector runs.
std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> all;
    for (std::size_t length = 0; length <= 100; ++length)
        all.push_back(length);
    for (const std::size_t length : {257, 383, 511, 512})
        all.push_back(length);
    for (std::size_t length = 4080; length <= 4112; ++length)
        all.push_back(length);
    return all;
}

// The sets this processor runs; a set the build holds for instructions that
// it lacks is named, and left to a processor that has them.
std::vector<const kernel_set*> sets_that_run_here()
{
    std::vector<const kernel_set*> sets;
    const compiled_kernel_sets& compiled = compiled_kernels();
    for (int s = 0; s < compiled.count; ++s) {
        if (compiled.sets[s].runs_here)
            sets.push_back(compiled.sets[s].set);
        else
            std::cout << "[   NOTE   ] this processor does not run the " << compiled.sets[s].set->name << " kernels\n";
    }
    return sets;
}

TEST(Combine, ReferenceGivesTheTakerTheDataXorEveryDrawAndTheSpareTheTakersDraw)
{
    const std::vector<std::uint8_t> data = {0x41};
    // The spare takes: the drawn members keep their bytes.
    auto spare_takes = run_kernel(nullptr, 2, 2, data);
    const std::uint8_t p0 = spare_takes.members[0][0];
    const std::uint8_t p1 = spare_takes.members[1][0];
    EXPECT_EQ(spare_takes.members[2][0], 0x41 ^ p0 ^ p1);
    // The first drawn member takes: its draw moves to the spare.
    auto first_takes = run_kernel(nullptr, 2, 0, data);
    EXPECT_EQ(first_takes.members[0][0], 0x41 ^ p0 ^ p1);
    EXPECT_EQ(first_takes.members[1][0], p1);
    EXPECT_EQ(first_takes.members[2][0], p0);
    EXPECT_EQ(first_takes.members[2][1], spare_takes.members[2][1]);  // nothing past the end
    EXPECT_EQ(first_takes.sums.sum_check, 0x12 + 0x41);
    EXPECT_EQ(first_takes.sums.xor_check, 0x55 ^ 0x41);
}

TEST(Combine, XorReferenceCombinesEveryByteAndCountsTheResult)
{
    std::uint8_t combined[] = {0x0F, 0xF0, 0x33};
    const std::uint8_t member[] = {0xFF, 0xFF, 0x33};
    checksums sums;
    xor_into_checked_reference(combined, member, 2, sums);
    EXPECT_EQ(combined[0], 0xF0);
    EXPECT_EQ(combined[1], 0x0F);
    EXPECT_EQ(combined[2], 0x33);  // nothing past the end
    EXPECT_EQ(sums.sum_check, 0xFF);
    EXPECT_EQ(sums.xor_check, 0x55 ^ 0xFF);
    xor_into_reference(combined, member, 3);
    EXPECT_EQ(combined[0], 0x0F);
    EXPECT_EQ(combined[2], 0x00);
}

// A missing kernel fails here whether or not this processor runs its set:
// the dispatch would call it.
TEST(Combine, EverySetTheBuildHoldsHasEveryKernel)
{
    const compiled_kernel_sets& compiled = compiled_kernels();
    ASSERT_GE(compiled.count, 1);
    for (int s = 0; s < compiled.count; ++s) {
        const kernel_set& set = *compiled.sets[s].set;
        ASSERT_NE(set.name, nullptr);
        SCOPED_TRACE(set.name);
        for (int pad_count = 1; pad_count <= max_share_count - 1; ++pad_count)
            EXPECT_NE(set.combine[pad_count], nullptr) << pad_count << " drawn";
        EXPECT_NE(set.xor_into, nullptr);
        EXPECT_NE(set.xor_into_checked, nullptr);
        EXPECT_NE(set.digest_lanes, nullptr);
    }
}

TEST(Combine, ThePortableSetComesFirstAndTheChoiceIsTheWidestThatRunsHere)
{
    const compiled_kernel_sets& compiled = compiled_kernels();
    ASSERT_GE(compiled.count, 1);
    EXPECT_EQ(compiled.sets[0].set, &portable_kernels());
    EXPECT_TRUE(compiled.sets[0].runs_here);
    const kernel_set* widest = nullptr;
    for (int s = 0; s < compiled.count; ++s)
        if (compiled.sets[s].runs_here)
            widest = compiled.sets[s].set;
    ASSERT_EQ(&chosen_kernels(), widest);
}

// The sets a processor of that description may run, by name: a set chosen
// for one that lacks its extension runs an illegal instruction there.
bool runs_on(const kernel_set& set, const processor_extensions& processor)
{
    if (std::strcmp(set.name, "avx2") == 0)
        return processor.avx2;
    if (std::strcmp(set.name, "sse2") == 0)
        return processor.sse2;
    return std::strcmp(set.name, "portable") == 0;
}

// Processors that lack each extension, and one that has both: every set
// the build holds is listed for each, runs only where its extension is,
// and the widest of those is chosen.
TEST(Combine, TheChoiceForAProcessorIsTheWidestSetItsExtensionsRun)
{
    struct description_case {
        processor_extensions processor;
        const char* widest;  // with every vector set built
    };
    const description_case cases[] = {
        {{false, false}, "portable"},
        {{true, false}, "sse2"},
        {{false, true}, "avx2"},
        {{true, true}, "avx2"},
    };
    const compiled_kernel_sets& built = compiled_kernels();
    for (const description_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sse2 " << c.processor.sse2 << ", avx2 " << c.processor.avx2);
        const kernel_choice choice = choose_kernels(c.processor);
        ASSERT_EQ(choice.compiled.count, built.count);
        const kernel_set* widest = nullptr;
        for (int s = 0; s < choice.compiled.count; ++s) {
            const compiled_kernel_set& listed = choice.compiled.sets[s];
            EXPECT_EQ(listed.set, built.sets[s].set);
            EXPECT_EQ(listed.runs_here, runs_on(*listed.set, c.processor)) << listed.set->name;
            if (runs_on(*listed.set, c.processor))
                widest = listed.set;
        }
        ASSERT_NE(choice.chosen, nullptr);
        EXPECT_EQ(choice.chosen, widest) << "chosen: " << choice.chosen->name;
#if !defined(VASTREL2_NO_SIMD) && defined(__x86_64__)
        EXPECT_STREQ(choice.chosen->name, c.widest);
#endif
    }
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
// The description read from this processor against the system's own list
// of its flags, which Linux clears for AVX where it does not keep the wide
// registers.
TEST(Combine, TheProcessorsDescriptionIsWhatTheSystemSaysItHas)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.empty())
        GTEST_SKIP() << "no flags in /proc/cpuinfo";
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    const processor_extensions here = processor_extensions_here();
    EXPECT_EQ(here.sse2, flags.count("sse2") == 1);
    EXPECT_EQ(here.avx2, flags.count("avx2") == 1);
}
#endif

// A build asked for the portable kernels alone holds no other; an x86
// build that is not holds the SSE2 ones, which every x86-64 processor runs,
// and the AVX2 ones, which most run: a build that left either out would be
// no less right, only slower.
TEST(Combine, TheBuildHoldsTheSetsItsTargetCanRun)
{
    const compiled_kernel_sets& compiled = compiled_kernels();
#if defined(VASTREL2_NO_SIMD)
    EXPECT_EQ(compiled.count, 1);
#elif defined(__x86_64__) || defined(__i386__)
    for (const char* name : {"sse2", "avx2"}) {
        bool found = false;
        for (int s = 0; s < compiled.count; ++s)
            found = found || std::strcmp(compiled.sets[s].set->name, name) == 0;
        EXPECT_TRUE(found) << name;
    }
#if defined(__x86_64__)
    EXPECT_NE(&chosen_kernels(), &portable_kernels());
#endif
#else
    GTEST_SKIP() << "no vector kernels for this target yet";
#endif
}

TEST(Combine, EveryKernelWritesWhatTheReferenceWrites)
{
    for (const kernel_set* set : sets_that_run_here()) {
        for (int pad_count = 1; pad_count <= max_share_count - 1; ++pad_count) {
            const combine_function kernel = set->combine[pad_count];
            ASSERT_NE(kernel, nullptr) << set->name << ", " << pad_count << " drawn";
            for (int taker = 0; taker <= pad_count; ++taker) {
                for (const std::size_t length : lengths()) {
                    SCOPED_TRACE(testing::Message() << set->name << ", " << pad_count << " drawn, taker " << taker
                                                    << ", " << length << " bytes");
                    const auto data = bytes_of(length, static_cast<std::uint32_t>(length + 7));
                    ASSERT_EQ(run_kernel(kernel, pad_count, taker, data), run_kernel(nullptr, pad_count, taker, data));
                }
            }
        }
    }
}

TEST(Combine, EveryXorKernelWritesAndCountsWhatTheReferenceDoes)
{
    for (const kernel_set* set : sets_that_run_here()) {
        ASSERT_NE(set->xor_into, nullptr) << set->name;
        ASSERT_NE(set->xor_into_checked, nullptr) << set->name;
        for (const std::size_t length : lengths()) {
            SCOPED_TRACE(testing::Message() << set->name << ", " << length << " bytes");
            const auto start = bytes_of(length + guard, static_cast<std::uint32_t>(length + 3));
            const auto member = bytes_of(length + guard, static_cast<std::uint32_t>(length + 4));
            auto expected = start;
            xor_into_reference(expected.data(), member.data(), length);
            auto combined = start;
            set->xor_into(combined.data(), member.data(), length);
            ASSERT_EQ(combined, expected);

            checksums expected_sums;
            expected_sums.sum_check = 0x12;  // part way through a block
            auto expected_checked = start;
            xor_into_checked_reference(expected_checked.data(), member.data(), length, expected_sums);
            ASSERT_EQ(expected_checked, expected);
            checksums sums;
            sums.sum_check = 0x12;
            auto checked = start;
            set->xor_into_checked(checked.data(), member.data(), length, sums);
            ASSERT_EQ(checked, expected);
            ASSERT_EQ(sums.sum_check, expected_sums.sum_check);
            ASSERT_EQ(sums.xor_check, expected_sums.xor_check);
        }
    }
}

// Every kernel at every length of up to two of its widest steps and a
// partial one, from every start within a step: a step that reaches before
// or past the stretch writes into the guards around it, and a length or a
// start that a step mishandles writes places the reference does not.
constexpr std::size_t widest_step = 32;
constexpr std::size_t edge_lengths = 2 * widest_step + widest_step;  // 0 .. 95
constexpr std::size_t edge_guard = 2 * widest_step;

// One block with guards before and after it, and the start within a step
// that a stretch of it begins at.
struct guarded_block {
    std::vector<std::uint8_t> bytes;
    std::size_t start = 0;
    std::uint8_t* at() { return bytes.data() + edge_guard + start; }
};

guarded_block guarded_of(std::size_t length, std::size_t start, std::uint32_t seed)
{
    return guarded_block{bytes_of(edge_guard + widest_step + length + edge_guard, seed), start};
}

// The guards of a block as it stood before a call, held against it after.
bool guards_kept(const guarded_block& before, const guarded_block& after, std::size_t length)
{
    const std::size_t first = edge_guard + before.start;
    const std::size_t end = first + length;
    return std::equal(before.bytes.begin(), before.bytes.begin() + static_cast<std::ptrdiff_t>(first),
                      after.bytes.begin()) &&
           std::equal(before.bytes.begin() + static_cast<std::ptrdiff_t>(end), before.bytes.end(),
                      after.bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// The members of one stretch at a start, as a kernel (or the reference,
// where `kernel` is null) leaves them, with their checksums.
struct guarded_result {
    std::vector<guarded_block> members;  // the drawn ones, then the spare
    checksums sums;
};

guarded_result run_guarded(combine_function kernel, int pad_count, int taker, const guarded_block& data,
                           std::size_t length)
{
    guarded_result result;
    for (int j = 0; j <= pad_count; ++j)
        result.members.push_back(guarded_of(length, data.start, static_cast<std::uint32_t>(length * 97 + j)));
    std::uint8_t* drawn[max_share_count];
    for (int j = 0; j < pad_count; ++j)
        drawn[j] = result.members[static_cast<std::size_t>(j)].at();
    std::uint8_t* spare = result.members[static_cast<std::size_t>(pad_count)].at();
    result.sums.sum_check = 0x12;
    const std::uint8_t* stretch = data.bytes.data() + edge_guard + data.start;
    if (kernel == nullptr)
        combine_reference(pad_count, stretch, length, drawn, taker, spare, result.sums);
    else
        kernel(stretch, length, drawn, taker, spare, result.sums);
    return result;
}

// The reference's result is worked out once for every set, and where a
// case stands is told only when it fails: at 400,000 cases, a trace for
// each took most of the time.
TEST(Combine, EveryKernelKeepsToItsStretchAtEveryShortLengthAndStart)
{
    const std::vector<const kernel_set*> sets = sets_that_run_here();
    for (int pad_count = 1; pad_count <= max_share_count - 1; ++pad_count) {
        for (int taker = 0; taker <= pad_count; ++taker) {
            for (std::size_t length = 0; length <= edge_lengths; ++length) {
                for (std::size_t start = 0; start < widest_step; ++start) {
                    const guarded_block data = guarded_of(length, start, static_cast<std::uint32_t>(length + 5));
                    const guarded_result expected = run_guarded(nullptr, pad_count, taker, data, length);
                    for (const kernel_set* set : sets) {
                        const guarded_result got =
                            run_guarded(set->combine[pad_count], pad_count, taker, data, length);
                        const auto where = [&]() {
                            return testing::Message() << set->name << ", " << pad_count << " drawn, taker " << taker
                                                      << ", " << length << " bytes from " << start;
                        };
                        for (int j = 0; j <= pad_count; ++j) {
                            const auto member = static_cast<std::size_t>(j);
                            ASSERT_TRUE(guards_kept(expected.members[member], got.members[member], length))
                                << where() << ": a guard of member " << j << " was written";
                            ASSERT_EQ(got.members[member].bytes, expected.members[member].bytes)
                                << where() << ", member " << j;
                        }
                        ASSERT_EQ(got.sums.sum_check, expected.sums.sum_check) << where();
                        ASSERT_EQ(got.sums.xor_check, expected.sums.xor_check) << where();
                    }
                }
            }
        }
    }
}

TEST(Combine, EveryXorKernelKeepsToItsBytesAtEveryShortLengthAndStart)
{
    for (const kernel_set* set : sets_that_run_here()) {
        for (std::size_t length = 0; length <= edge_lengths; ++length) {
            for (std::size_t start = 0; start < widest_step; ++start) {
                SCOPED_TRACE(testing::Message() << set->name << ", " << length << " bytes from " << start);
                guarded_block member = guarded_of(length, start, static_cast<std::uint32_t>(length + 11));
                const guarded_block before = guarded_of(length, start, static_cast<std::uint32_t>(length + 12));
                guarded_block expected = before;
                xor_into_reference(expected.at(), member.at(), length);
                guarded_block combined = before;
                set->xor_into(combined.at(), member.at(), length);
                ASSERT_TRUE(guards_kept(before, combined, length));
                ASSERT_EQ(combined.bytes, expected.bytes);

                checksums expected_sums;
                expected_sums.sum_check = 0x12;
                guarded_block expected_checked = before;
                xor_into_checked_reference(expected_checked.at(), member.at(), length, expected_sums);
                checksums sums;
                sums.sum_check = 0x12;
                guarded_block checked = before;
                set->xor_into_checked(checked.at(), member.at(), length, sums);
                ASSERT_TRUE(guards_kept(before, checked, length)) << "checked";
                ASSERT_EQ(checked.bytes, expected.bytes) << "checked";
                ASSERT_EQ(sums.sum_check, expected_sums.sum_check);
                ASSERT_EQ(sums.xor_check, expected_sums.xor_check);
            }
        }
    }
}

// The block digest's step of every set against the portable one: a step
// that drops a word, keys a lane with another's key, or stirs at another
// place gives other lanes, and the read-back then fails honest runs (a
// digest written with one set is read back with the same one, so only
// this shows a set that is wrong alike both ways). Lengths are whole
// stripes, from none to past several stirs; starts are off every boundary.
TEST(Combine, EveryDigestStepTakesWhatThePortableOneTakes)
{
    std::vector<std::size_t> lengths;
    for (std::size_t stripes = 0; stripes <= 40; ++stripes)
        lengths.push_back(stripes * digest_stripe);
    for (const std::size_t length : {4096 - 64, 4096, 4096 + 64, 131072, 131072 + 960})
        lengths.push_back(length);
    const std::vector<std::uint8_t> bytes = bytes_of(131072 + 960 + 64, 77);
    for (const kernel_set* set : sets_that_run_here()) {
        for (const std::size_t length : lengths) {
            for (const std::size_t start : {0, 1, 7, 31, 33}) {
                SCOPED_TRACE(testing::Message() << set->name << ", " << length << " bytes from " << start);
                std::uint64_t expected[digest_lane_count];
                std::uint64_t sums[digest_lane_count];
                for (int l = 0; l < digest_lane_count; ++l)
                    expected[l] = sums[l] = 0x0123456789ABCDEFULL * static_cast<std::uint64_t>(l + 1) + length;
                digest_lanes_portable(expected, bytes.data() + start, length);
                set->digest_lanes(sums, bytes.data() + start, length);
                ASSERT_TRUE(std::equal(std::begin(sums), std::end(sums), std::begin(expected)));
            }
        }
    }
}

}  // namespace
