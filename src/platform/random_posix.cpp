// The secure random source on POSIX: OpenSSL's DRBG, one per thread.
#include "platform/random.h"

#include <climits>
#include <openssl/rand.h>

#include "platform/posix_calls.h"

namespace {

// One call takes an int's count of bytes.
bool draw_bytes(void*, std::uint8_t* buffer, std::size_t length)
{
    return posix_system().RAND_bytes(buffer, static_cast<int>(length)) == 1;
}

}  // namespace

bool random_fill(std::uint8_t* buffer, std::size_t length, std::uint64_t)
{
    return fill_in_draws(random_draws{draw_bytes, nullptr, INT_MAX}, buffer, length);
}
