// The secure random source on Windows: the system-preferred generator of
// bcrypt.dll, taken from System32 at run time rather than imported, so that
// a planted bcrypt.dll beside the program is never the one that answers.
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include "platform/system_library.h"
#include "platform/windows_calls.h"

namespace {

generate_random load_generator()
{
    const windows_calls& sys = windows_system();
    const HMODULE module = load_system_library(L"bcrypt.dll");
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<generate_random>(reinterpret_cast<void*>(sys.GetProcAddress(module, "BCryptGenRandom")));
}

}  // namespace

bool random_fill(std::uint8_t* buffer, std::size_t length, std::uint64_t)
{
    const windows_calls& sys = windows_system();
    static const generate_random generate = load_generator();
    if (generate == nullptr)
        return false;
    while (length > 0) {
        const ULONG chunk = length > 0x40000000U ? 0x40000000U : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(sys.BCryptGenRandom(generate, nullptr, buffer, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        buffer += chunk;
        length -= chunk;
    }
    return true;
}
