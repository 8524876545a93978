#include "shares/random_stream.h"

#include <cstring>

#include "platform/platform.h"

const std::uint8_t* draw_random_bytes(random_stream& random, std::size_t count)
{
    if (random.failed || count > random_pool_size)
        return nullptr;
    if (random.end - random.start < count) {
        const std::size_t kept = random.end - random.start;
        std::memmove(random.pool, random.pool + random.start, kept);
        random.start = 0;
        random.end = kept;
        if (!random_fill(random.pool + kept, random_pool_size - kept)) {
            random.failed = true;
            return nullptr;
        }
        random.end = random_pool_size;
    }
    const std::uint8_t* bytes = random.pool + random.start;
    random.start += count;
    return bytes;
}

bool draw_random_index(random_stream& random, int bound, int* index)
{
    // Bytes at or above the largest multiple of the bound are drawn again,
    // so that every index is equally likely.
    const unsigned limit = 256U - 256U % static_cast<unsigned>(bound);
    for (;;) {
        const std::uint8_t* byte = draw_random_bytes(random, 1);
        if (byte == nullptr)
            return false;
        if (*byte < limit) {
            *index = static_cast<int>(*byte % static_cast<unsigned>(bound));
            return true;
        }
    }
}
