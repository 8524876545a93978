#include "shares/share_set.h"

#include <cstring>

#include "platform/platform.h"

std::int32_t share_count = 2;
std::uint8_t sum_check = 0x00;
std::uint8_t xor_check = 0x55;

std::string share_name(const char* base, char digit)
{
    std::string name = base;
    name += "-s";
    name += digit;
    name += ".dat";
    return name;
}

void update_checksums(const std::uint8_t* data, std::size_t length)
{
    std::uint8_t sum = sum_check;
    std::uint8_t exclusive = xor_check;
    for (std::size_t i = 0; i < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + data[i]);
        exclusive ^= data[i];
    }
    sum_check = sum;
    xor_check = exclusive;
}

static constexpr std::size_t random_pool_size = 64 * 1024;
static std::uint8_t random_pool[random_pool_size];
static std::size_t random_pool_start = 0;
static std::size_t random_pool_end = 0;
static bool random_source_failed = false;

const std::uint8_t* draw_random_bytes(std::size_t count)
{
    if (random_source_failed || count > random_pool_size)
        return nullptr;
    if (random_pool_end - random_pool_start < count) {
        const std::size_t kept = random_pool_end - random_pool_start;
        std::memmove(random_pool, random_pool + random_pool_start, kept);
        random_pool_start = 0;
        random_pool_end = kept;
        if (!random_fill(random_pool + kept, random_pool_size - kept)) {
            random_source_failed = true;
            return nullptr;
        }
        random_pool_end = random_pool_size;
    }
    const std::uint8_t* bytes = random_pool + random_pool_start;
    random_pool_start += count;
    return bytes;
}

bool draw_random_index(int bound, int* index)
{
    // Bytes at or above the largest multiple of the bound are drawn again,
    // so that every index is equally likely.
    const unsigned limit = 256U - 256U % static_cast<unsigned>(bound);
    for (;;) {
        const std::uint8_t* byte = draw_random_bytes(1);
        if (byte == nullptr)
            return false;
        if (*byte < limit) {
            *index = static_cast<int>(*byte % static_cast<unsigned>(bound));
            return true;
        }
    }
}
