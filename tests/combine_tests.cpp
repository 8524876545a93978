// Every byte kernel against the plain per-byte reference: a kernel that
// leaves a drawn byte out of the combined one, moves the wrong bytes to the
// spare member, or miscounts the checksums writes the data into a member or
// a wrong trailer, and this is where it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shares/combine.h"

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

kernel_result run_kernel(combine_function kernel, int pad_count, int taker, const std::vector<std::uint8_t>& data)
{
    kernel_result result;
    for (int j = 0; j <= pad_count; ++j) {
        auto block = bytes_of(data.size() + guard, static_cast<std::uint32_t>(data.size() * 31 + j));
        result.members.push_back(block);
    }
    std::uint8_t* drawn[9];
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

// Lengths 0 to 100, and tails after long vector runs.
std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> all;
    for (std::size_t length = 0; length <= 100; ++length)
        all.push_back(length);
    for (std::size_t length = 4080; length <= 4112; ++length)
        all.push_back(length);
    return all;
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

TEST(Combine, EveryKernelWritesWhatTheReferenceWrites)
{
    for (int pad_count = 1; pad_count <= 8; ++pad_count) {
        struct named_kernel {
            const char* name;
            combine_function kernel;
        };
        const named_kernel kernels[] = {
            {"portable", combine_portable(pad_count)},
            {"vector", combine_vector(pad_count)},
            {"chosen", combine_kernel(pad_count)},
        };
        for (const auto& k : kernels) {
            if (k.kernel == nullptr)
                continue;  // no vector kernel built
            for (int taker = 0; taker <= pad_count; ++taker) {
                for (const std::size_t length : lengths()) {
                    SCOPED_TRACE(testing::Message() << k.name << ", " << pad_count << " drawn, taker " << taker
                                                    << ", " << length << " bytes");
                    const auto data = bytes_of(length, static_cast<std::uint32_t>(length + 7));
                    ASSERT_EQ(run_kernel(k.kernel, pad_count, taker, data),
                              run_kernel(nullptr, pad_count, taker, data));
                }
            }
        }
    }
}

TEST(Combine, XorIntoCombinesEveryByteAndCheckedCountsTheResult)
{
    for (const std::size_t length : lengths()) {
        SCOPED_TRACE(length);
        auto combined = bytes_of(length + guard, 3);
        const auto member = bytes_of(length + guard, 4);
        auto expected = combined;
        for (std::size_t i = 0; i < length; ++i)
            expected[i] ^= member[i];
        auto checked = combined;
        xor_into(combined.data(), member.data(), length);
        ASSERT_EQ(combined, expected);
        checksums sums;
        xor_into_checked(checked.data(), member.data(), length, sums);
        ASSERT_EQ(checked, expected);
        checksums expected_sums;
        update_checksums(expected_sums, expected.data(), length);
        ASSERT_EQ(sums.sum_check, expected_sums.sum_check);
        ASSERT_EQ(sums.xor_check, expected_sums.xor_check);
    }
}

}  // namespace
