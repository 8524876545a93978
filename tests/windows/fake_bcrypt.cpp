// A planted bcrypt.dll for the Windows program's tests: its generator
// answers zeros, so a program that loaded it would write the data in clear.
#include <windows.h>

extern "C" __declspec(dllexport) LONG WINAPI BCryptGenRandom(void*, unsigned char* buffer, ULONG length, ULONG)
{
    for (ULONG i = 0; i < length; ++i)
        buffer[i] = 0;
    return 0;
}
