// The secure random source on POSIX: OpenSSL's DRBG, one per thread.
#include "platform/random.h"

#include <climits>
#include <openssl/rand.h>

#include "platform/posix_calls.h"

bool random_fill(std::uint8_t* buffer, std::size_t length, std::uint64_t)
{
    const posix_calls& sys = posix_system();
    while (length > 0) {
        const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        if (sys.RAND_bytes(buffer, chunk) != 1)
            return false;
        buffer += chunk;
        length -= static_cast<std::size_t>(chunk);
    }
    return true;
}
