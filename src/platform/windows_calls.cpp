// The real calls of the Windows platform, as windows_calls.h lists them.
#include "platform/windows_calls.h"

const windows_calls& windows_real_calls()
{
    // Not constexpr: an imported function's address is known only once the
    // program is loaded.
    static const windows_calls table = {
        ::CreateFileW,
        ::ReadFile,
        ::WriteFile,
        ::GetFileType,
        ::GetFileSizeEx,
        ::GetFileInformationByHandleEx,
        ::SetFileInformationByHandle,
        ::FlushFileBuffers,
        ::SetFilePointerEx,
        ::SetEndOfFile,
        ::LockFileEx,
        ::CloseHandle,
        ::GetFileAttributesW,
        ::GetCurrentDirectoryW,
        ::DeleteFileW,
        ::GetProcessHeap,
        ::HeapAlloc,
        ::HeapFree,
        ::VirtualAlloc,
        ::VirtualFree,
        ::CreateThread,
        ::WaitForSingleObject,
        ::GetStdHandle,
        ::GetConsoleMode,
        ::WriteConsoleW,
        ::SetConsoleTextAttribute,
        ::FlushConsoleInputBuffer,
        ::LoadLibraryExW,
        ::LoadLibraryW,
        ::GetSystemDirectoryW,
        ::GetProcAddress,
        ::GetModuleHandleW,
        ::SetDllDirectoryW,
        [](set_directories found, DWORD flags) { return found(flags); },
        [](generate_random found, BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags) {
            return found(algorithm, buffer, length, flags);
        },
        ::GetCurrentProcessId,
        ::GetSystemInfo,
        ::GetCommandLineW,
        ::LocalFree,
        ::__wgetmainargs,
    };
    return table;
}
