// The real calls of the Windows platform, as windows_calls.h lists them: the
// system's own functions, and here the adapted ones.
#include "platform/windows_calls.h"

namespace adapted {

BOOL SetDefaultDllDirectories(set_directories found, DWORD flags)
{
    return found(flags);
}

NTSTATUS BCryptGenRandom(generate_random found, BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags)
{
    return found(algorithm, buffer, length, flags);
}

}  // namespace adapted

const windows_calls& windows_real_calls()
{
    // Not constexpr: an imported function's address is known only once the
    // program is loaded.
#define VASTREL2_DIRECT(member) .member = ::member,
#define VASTREL2_ADAPTED(member, type) .member = adapted::member,
    static const windows_calls table = {VASTREL2_WINDOWS_CALLS(VASTREL2_DIRECT, VASTREL2_ADAPTED)};
#undef VASTREL2_DIRECT
#undef VASTREL2_ADAPTED
    return table;
}
