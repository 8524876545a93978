// Every call the Windows platform makes to the system goes through this
// table, and only through it. Which table is in force is chosen when the
// program is linked: the release program links the real one
// (windows_calls.cpp, with windows_system.cpp), the tests' fault program
// links one of its own in place of windows_system.cpp, whose entries may
// fail a chosen call and otherwise call the real table's. Nothing in the
// program switches between them.
//
// The table is declared once, in the list below: each row names a member,
// exactly as the system function it stands for, so that
// `sys.CreateFileW(...)` reads as the call itself and a fault names the
// call as the code makes it. The struct, the real table, the fault table
// and the calls' names are all made from that list. The members take the
// system's own types (decltype of the function), but for the calls the
// platform looks up at run time: those take the function it found first. Pure conversions
// (MultiByteToWideChar, lstrlenW, CopyMemory, SecureZeroMemory) and this
// thread's last error (GetLastError, SetLastError), which a fault sets as
// the system would, are made directly. Private to the platform layer, like
// windows_files.h.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <type_traits>

// What the C runtime's own argument parser fills in beside the vector.
struct startup_info {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              startup_info* info);

// The functions the platform finds in a system DLL at run time.
using generate_random = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
using set_directories = BOOL(WINAPI*)(DWORD);

// The list: `direct(member)` for a call that is the system's own function
// of that name, of its own type; `adapted(member, type)` for a call the
// platform looks up at run time, which takes the function it found first
// (windows_calls.cpp defines it under that name).
#define VASTREL2_WINDOWS_CALLS(direct, adapted)                                                      \
    /* Files and names. */                                                                         \
    direct(CreateFileW)                                                                            \
    direct(ReOpenFile)                                                                             \
    direct(ReadFile)                                                                               \
    direct(WriteFile)                                                                              \
    direct(GetFileType)                                                                            \
    direct(GetFileSizeEx)                                                                          \
    direct(GetFileInformationByHandleEx)                                                           \
    direct(SetFileInformationByHandle)                                                             \
    direct(FlushFileBuffers)                                                                       \
    direct(SetFilePointerEx)                                                                       \
    direct(SetEndOfFile)                                                                           \
    direct(LockFileEx)                                                                             \
    direct(CloseHandle)                                                                            \
    direct(GetFileAttributesW)                                                                     \
    direct(GetCurrentDirectoryW)                                                                   \
    direct(DeleteFileW)                                                                            \
    /* Memory and threads. */                                                                      \
    direct(GetProcessHeap)                                                                         \
    direct(HeapAlloc)                                                                              \
    direct(HeapFree)                                                                               \
    direct(VirtualAlloc)                                                                           \
    direct(VirtualFree)                                                                            \
    direct(CreateThread)                                                                           \
    direct(WaitForSingleObject)                                                                    \
    /* The console. */                                                                             \
    direct(GetStdHandle)                                                                           \
    direct(GetConsoleMode)                                                                         \
    direct(WriteConsoleW)                                                                          \
    direct(SetConsoleTextAttribute)                                                                \
    direct(FlushConsoleInputBuffer)                                                                \
    /* System DLLs, and what is found in them. */                                                  \
    direct(LoadLibraryExW)                                                                         \
    direct(LoadLibraryW)                                                                           \
    direct(GetSystemDirectoryW)                                                                    \
    direct(GetProcAddress)                                                                         \
    direct(GetModuleHandleW)                                                                       \
    direct(SetDllDirectoryW)                                                                       \
    adapted(SetDefaultDllDirectories, BOOL(set_directories found, DWORD flags))                    \
    adapted(BCryptGenRandom, NTSTATUS(generate_random found, BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, \
                                      ULONG length, ULONG flags))                                  \
    /* The process. */                                                                             \
    direct(GetCurrentProcessId)                                                                    \
    direct(GetSystemInfo)                                                                          \
    direct(GetCommandLineW)                                                                        \
    direct(LocalFree)                                                                              \
    direct(__wgetmainargs)

#define VASTREL2_WINDOWS_DIRECT_MEMBER(member) decltype(&::member) member;
#define VASTREL2_WINDOWS_ADAPTED_MEMBER(member, type) std::add_pointer_t<type> member;
struct windows_calls {
    VASTREL2_WINDOWS_CALLS(VASTREL2_WINDOWS_DIRECT_MEMBER, VASTREL2_WINDOWS_ADAPTED_MEMBER)
};
#undef VASTREL2_WINDOWS_DIRECT_MEMBER
#undef VASTREL2_WINDOWS_ADAPTED_MEMBER

// Each call of the table by number, in the list's order, and its name as
// the list spells it: what the fault table counts and logs its calls by.
#define VASTREL2_WINDOWS_DIRECT_ENUMERATOR(member) member,
#define VASTREL2_WINDOWS_ADAPTED_ENUMERATOR(member, type) member,
enum class windows_call {
    VASTREL2_WINDOWS_CALLS(VASTREL2_WINDOWS_DIRECT_ENUMERATOR, VASTREL2_WINDOWS_ADAPTED_ENUMERATOR)
};
#undef VASTREL2_WINDOWS_DIRECT_ENUMERATOR
#undef VASTREL2_WINDOWS_ADAPTED_ENUMERATOR

#define VASTREL2_WINDOWS_DIRECT_NAME(member) #member,
#define VASTREL2_WINDOWS_ADAPTED_NAME(member, type) #member,
inline constexpr const char* windows_call_names[] = {
    VASTREL2_WINDOWS_CALLS(VASTREL2_WINDOWS_DIRECT_NAME, VASTREL2_WINDOWS_ADAPTED_NAME)};
#undef VASTREL2_WINDOWS_DIRECT_NAME
#undef VASTREL2_WINDOWS_ADAPTED_NAME

inline const char* windows_call_name(windows_call call)
{
    return windows_call_names[static_cast<int>(call)];
}

// The table in force in this program.
const windows_calls& windows_system();

// The real calls: what the table in force is, or calls through, in the end.
const windows_calls& windows_real_calls();
