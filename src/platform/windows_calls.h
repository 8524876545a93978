// Every call the Windows platform makes to the system goes through this
// table, and only through it. Which table is in force is chosen when the
// program is linked: the release program links the real one
// (windows_calls.cpp, with windows_system.cpp), the tests' fault program
// links one of its own in place of windows_system.cpp, whose entries may
// fail a chosen call and otherwise call the real table's. Nothing in the
// program switches between them.
//
// Each member is named exactly as the system function it stands for, so
// that `sys.CreateFileW(...)` reads as the call itself and a fault names the
// call as the code makes it. The members take the system's own types
// (decltype of the function), but for the calls the platform looks up at
// run time: those take the function it found first. Pure conversions
// (MultiByteToWideChar, lstrlenW, CopyMemory, SecureZeroMemory) and this
// thread's last error (GetLastError, SetLastError), which a fault sets as
// the system would, are made directly. Private to the platform layer, like
// windows_files.h.
#pragma once

#include <windows.h>
#include <bcrypt.h>

// What the C runtime's own argument parser fills in beside the vector.
struct startup_info {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              startup_info* info);

// The functions the platform finds in a system DLL at run time.
using generate_random = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
using set_directories = BOOL(WINAPI*)(DWORD);

struct windows_calls {
    // Files and names.
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::GetFileType) GetFileType;
    decltype(&::GetFileSizeEx) GetFileSizeEx;
    decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
    decltype(&::SetFileInformationByHandle) SetFileInformationByHandle;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    decltype(&::SetFilePointerEx) SetFilePointerEx;
    decltype(&::SetEndOfFile) SetEndOfFile;
    decltype(&::LockFileEx) LockFileEx;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetFileAttributesW) GetFileAttributesW;
    decltype(&::GetCurrentDirectoryW) GetCurrentDirectoryW;
    decltype(&::DeleteFileW) DeleteFileW;
    // Memory and threads.
    decltype(&::GetProcessHeap) GetProcessHeap;
    decltype(&::HeapAlloc) HeapAlloc;
    decltype(&::HeapFree) HeapFree;
    decltype(&::VirtualAlloc) VirtualAlloc;
    decltype(&::VirtualFree) VirtualFree;
    decltype(&::CreateThread) CreateThread;
    decltype(&::WaitForSingleObject) WaitForSingleObject;
    // The console.
    decltype(&::GetStdHandle) GetStdHandle;
    decltype(&::GetConsoleMode) GetConsoleMode;
    decltype(&::WriteConsoleW) WriteConsoleW;
    decltype(&::SetConsoleTextAttribute) SetConsoleTextAttribute;
    decltype(&::FlushConsoleInputBuffer) FlushConsoleInputBuffer;
    // System DLLs, and what is found in them.
    decltype(&::LoadLibraryExW) LoadLibraryExW;
    decltype(&::LoadLibraryW) LoadLibraryW;
    decltype(&::GetSystemDirectoryW) GetSystemDirectoryW;
    decltype(&::GetProcAddress) GetProcAddress;
    decltype(&::GetModuleHandleW) GetModuleHandleW;
    decltype(&::SetDllDirectoryW) SetDllDirectoryW;
    BOOL (*SetDefaultDllDirectories)(set_directories found, DWORD flags);
    NTSTATUS (*BCryptGenRandom)(generate_random found, BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length,
                                ULONG flags);
    // The process.
    decltype(&::GetCurrentProcessId) GetCurrentProcessId;
    decltype(&::GetSystemInfo) GetSystemInfo;
    decltype(&::GetCommandLineW) GetCommandLineW;
    decltype(&::LocalFree) LocalFree;
    decltype(&::__wgetmainargs) __wgetmainargs;
};

// The table in force in this program.
const windows_calls& windows_system();

// The real calls: what the table in force is, or calls through, in the end.
const windows_calls& windows_real_calls();
