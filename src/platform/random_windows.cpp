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

// One call takes a ULONG's count of bytes; a gibibyte at most.
bool draw_bytes(void* found, std::uint8_t* buffer, std::size_t length)
{
    const generate_random generate = reinterpret_cast<generate_random>(found);
    return BCRYPT_SUCCESS(windows_system().BCryptGenRandom(generate, nullptr, buffer, static_cast<ULONG>(length),
                                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace

bool random_fill(std::uint8_t* buffer, std::size_t length, std::uint64_t)
{
    static const generate_random generate = load_generator();
    if (generate == nullptr)
        return false;
    return fill_in_draws(random_draws{draw_bytes, reinterpret_cast<void*>(generate), 0x40000000U}, buffer, length);
}
