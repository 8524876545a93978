// Every byte kernel against the plain per-byte reference: a kernel that
// gives two slots the same pad, or drops a pad from the combined byte,
// writes the data into a member, and this is where it shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shares/spread.h"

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

// The slots' outputs, each with guard bytes after it that no kernel may
// touch.
constexpr std::size_t guard = 32;

std::vector<std::vector<std::uint8_t>> run_kernel(spread_function kernel, int pad_count,
                                                  const std::vector<std::uint8_t>& data,
                                                  const std::vector<std::uint8_t>& pads)
{
    std::vector<std::vector<std::uint8_t>> slots(static_cast<std::size_t>(pad_count + 1),
                                                 std::vector<std::uint8_t>(data.size() + guard, 0xA5));
    std::uint8_t* outputs[9];
    for (std::size_t j = 0; j < slots.size(); ++j)
        outputs[j] = slots[j].data();
    if (kernel == nullptr)
        spread_reference(pad_count, data.data(), data.size(), pads.data(), outputs);
    else
        kernel(data.data(), data.size(), pads.data(), outputs);
    return slots;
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

TEST(Spread, ReferenceIsThePerByteDivision)
{
    // Two pads: slot 0 takes P1, slot 1 P2, slot 2 the byte XOR both.
    const std::vector<std::uint8_t> data = {0x41, 0x00};
    const std::vector<std::uint8_t> pads = {0x01, 0x10, 0xFF, 0x0F};
    const auto slots = run_kernel(nullptr, 2, data, pads);
    EXPECT_EQ(slots[0][0], 0x01);
    EXPECT_EQ(slots[1][0], 0x10);
    EXPECT_EQ(slots[2][0], 0x41 ^ 0x01 ^ 0x10);
    EXPECT_EQ(slots[0][1], 0xFF);
    EXPECT_EQ(slots[1][1], 0x0F);
    EXPECT_EQ(slots[2][1], 0xF0);
    EXPECT_EQ(slots[2][2], 0xA5);  // nothing past the end
}

TEST(Spread, EveryKernelWritesWhatTheReferenceWrites)
{
    for (int pad_count = 1; pad_count <= 8; ++pad_count) {
        struct named_kernel {
            const char* name;
            spread_function kernel;
        };
        const named_kernel kernels[] = {
            {"portable", spread_portable(pad_count)},
            {"vector", spread_vector(pad_count)},
            {"chosen", spread_kernel(pad_count)},
        };
        for (const auto& k : kernels) {
            if (k.kernel == nullptr)
                continue;  // no vector kernel for this count, or none built
            for (const std::size_t length : lengths()) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << pad_count << " pads, " << length << " bytes");
                const auto data = bytes_of(length, static_cast<std::uint32_t>(length));
                const auto pads = bytes_of(length * static_cast<std::size_t>(pad_count),
                                           static_cast<std::uint32_t>(length * 31 + pad_count));
                ASSERT_EQ(run_kernel(k.kernel, pad_count, data, pads), run_kernel(nullptr, pad_count, data, pads));
            }
        }
    }
}

TEST(Spread, XorIntoCombinesEveryByte)
{
    for (const std::size_t length : lengths()) {
        SCOPED_TRACE(length);
        auto combined = bytes_of(length + guard, 3);
        const auto member = bytes_of(length + guard, 4);
        auto expected = combined;
        for (std::size_t i = 0; i < length; ++i)
            expected[i] ^= member[i];
        xor_into(combined.data(), member.data(), length);
        ASSERT_EQ(combined, expected);
    }
}

}  // namespace
