// The secure random source on Windows: the system-preferred generator.
#include "platform/platform.h"

#include <windows.h>
#include <bcrypt.h>

bool random_fill(std::uint8_t* buffer, std::size_t length)
{
    while (length > 0) {
        const ULONG chunk = length > 0x40000000U ? 0x40000000U : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        buffer += chunk;
        length -= chunk;
    }
    return true;
}
