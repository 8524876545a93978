/*
 * Serves draws from a pool, refilled by random_fill at a stream place that advances by exactly the
 * bytes fetched.
 */
#include "shares/random_stream.h"

#include <cstring>

#include "platform/platform.h"

void start_random_stream(random_stream& random, std::uint64_t place)
{
    // Drops buffered bytes but leaves `failed` as it was.
    random.start = 0;
    random.end = 0;
    random.place = place;
}

const std::uint8_t* draw_random_bytes(random_stream& random, std::size_t count)
{
    if (random.failed || count > random_pool_size)
        return nullptr;
    if (random.end - random.start < count) {
        // Unused bytes move to the front so that none is skipped: with 100 left and 300 wanted,
        // 65436 more follow them.
        const std::size_t kept = random.end - random.start;
        std::memmove(random.pool, random.pool + random.start, kept);
        random.start = 0;
        random.end = kept;
        if (!random_fill(random.pool + kept, random_pool_size - kept, random.place)) {
            random.failed = true;
            return nullptr;
        }
        random.end = random_pool_size;
        random.place += random_pool_size - kept;
    }
    const std::uint8_t* bytes = random.pool + random.start;
    random.start += count;
    return bytes;
}
