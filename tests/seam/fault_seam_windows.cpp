// The fault program's table of Windows calls: each entry counts its call
// against the faults of VASTREL2_SEAM_FAULTS, fails it when one says so
// (the call's own failure value, the last error set), logs what it did,
// and otherwise makes the real call. The program links it in place of
// src/platform/windows_system.cpp. A CloseHandle that fails has closed the
// handle all the same, as a close that reports an I/O error has; every
// other failing call does nothing. Paths are counted and logged in UTF-8.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/windows_calls.h"
#include "seam_faults.h"

namespace {

const windows_calls& real()
{
    return windows_real_calls();
}

constexpr std::size_t longest_path = 1024;

std::intptr_t key(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

struct utf8_path {
    char text[longest_path] = "";
    explicit utf8_path(const wchar_t* wide)
    {
        if (wide == nullptr || WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr) <= 0)
            text[0] = '\0';
    }
};

// The path behind a handle: the one it was opened on, or the console's.
struct path_of {
    char text[longest_path] = "";
    bool quiet = true;
    explicit path_of(HANDLE handle) { (void)seam_path_of(key(handle), text, sizeof text, nullptr, &quiet); }
};

void appear_at(const wchar_t* path)
{
    const HANDLE handle =
        real().CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    real().WriteFile(handle, appeared_bytes, sizeof appeared_bytes - 1, &written, nullptr);
    real().CloseHandle(handle);
}

// The error another program's open of `path` for `access` meets, sharing
// all it can: 0 where it opened the file (and closed it again at once).
DWORD intruder_open(const wchar_t* path, DWORD access)
{
    const HANDLE handle = real().CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    real().CloseHandle(handle);
    return 0;
}

// What the run's own handles on the file at `path` let another program do
// while the run holds them: sharing is checked handle against handle,
// whichever process holds them, so this program's own opens meet what
// another program's would.
void intrude_at(const char* path)
{
    wchar_t wide[longest_path];
    if (path[0] == '\0' || MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, longest_path) <= 0)
        return;
    const DWORD error = GetLastError();
    const DWORD write = intruder_open(wide, GENERIC_WRITE);
    const DWORD remove = intruder_open(wide, DELETE);
    seam_log("intrude %s %lu %lu", seam_name(path), static_cast<unsigned long>(write),
             static_cast<unsigned long>(remove));
    SetLastError(error);
}

// Another program's file at a path given in UTF-8.
void appear_at_utf8(const char* path)
{
    wchar_t wide[longest_path];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, longest_path) > 0)
        appear_at(wide);
}

// Another program's file at the first free share name beside `path`, a
// share file's, that differs from it in its digit alone.
void appear_beside(const char* path)
{
    char other[longest_path];
    for (char digit = '1'; digit <= '9'; ++digit) {
        wchar_t wide[longest_path];
        if (seam_sibling_path(path, digit, other, sizeof other) &&
            MultiByteToWideChar(CP_UTF8, 0, other, -1, wide, longest_path) > 0 &&
            real().GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES) {
            appear_at(wide);
            return;
        }
    }
}

// Another program's file in place of the entry at `path` (UTF-8): made
// beside it and renamed over it.
void swap_at(const char* path)
{
    char theirs[longest_path];
    std::snprintf(theirs, sizeof theirs, "%.1000s.theirs", path);
    wchar_t wide_theirs[longest_path];
    wchar_t wide[longest_path];
    if (MultiByteToWideChar(CP_UTF8, 0, theirs, -1, wide_theirs, longest_path) <= 0 ||
        MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, longest_path) <= 0)
        return;
    appear_at(wide_theirs);
    (void)MoveFileExW(wide_theirs, wide, MOVEFILE_REPLACE_EXISTING);
}

// Says that the run is held, or slowed, where the test waits for it.
void say_ready()
{
    const char* ready = std::getenv("VASTREL2_SEAM_READY");
    if (ready != nullptr && ready[0] != '\0')
        appear_at_utf8(ready);
}

// What another program does just before the call.
void act_before(const seam_decision& decision, const char* path)
{
    if (decision.before == seam_action::hold) {
        say_ready();
        for (;;)
            Sleep(INFINITE);
    }
    if (decision.before == seam_action::slow) {
        say_ready();
        Sleep(static_cast<DWORD>(decision.amount));
    }
    if (decision.before == seam_action::appear_named)
        appear_at_utf8(decision.before_target);
    if (decision.before == seam_action::sibling)
        appear_beside(path);
    if (decision.before == seam_action::swap)
        swap_at(decision.before_target);
}

// Does what a decision says another program does first; whether the call
// then fails, the last error set when it does.
bool carry_out(const seam_decision& decision, const char* path, const wchar_t* wide)
{
    if (decision.action == seam_action::appear && wide != nullptr)
        appear_at(wide);
    if (decision.action == seam_action::intrude)
        intrude_at(path);
    act_before(decision, path);
    if (decision.action != seam_action::fail)
        return false;
    SetLastError(static_cast<DWORD>(decision.error));
    return true;
}

// Whether the call fails; the last error is set when it does.
bool fails(windows_call call, const char* path, const char* other = nullptr, const wchar_t* wide = nullptr)
{
    return carry_out(seam_decide(windows_call_name(call), path, other), path, wide);
}

// The path a handle was opened on.
struct first_path_of {
    char text[longest_path] = "";
    explicit first_path_of(HANDLE handle) { (void)seam_first_path_of(key(handle), text, sizeof text); }
};

// Whether the call fails, by a fault of the call or of the step of the log
// it makes (seam_faults.h); the last error is set when it does. A step on a
// handle counts it by its name now or the one it was opened under.
bool fails_as(const char* step, windows_call call, const char* path, const char* other = nullptr,
              const wchar_t* wide = nullptr, const char* first = nullptr)
{
    if (fails(call, path, other, wide))
        return true;
    return carry_out(seam_decide(step, path, other != nullptr ? other : first), path, wide);
}

bool fails_on(windows_call call, HANDLE handle)
{
    return fails(call, path_of(handle).text);
}

// The attributes in CreateFileW's flags, below its FILE_FLAG_ bits.
constexpr DWORD attributes_asked = 0xFFFF;

bool creates(DWORD disposition)
{
    return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}

HANDLE WINAPI seam_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE model)
{
    const utf8_path name(path);
    if (fails_as(creates(disposition) ? "create" : "open", windows_call::CreateFileW, name.text, nullptr, path))
        return INVALID_HANDLE_VALUE;
    const HANDLE handle = real().CreateFileW(path, access, share, security, disposition, flags, model);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    const DWORD error = GetLastError();
    seam_remember(key(handle), name.text, false);
    // A create's attributes, as asked for: what the file reads as under Wine
    // is not what was asked (a dot-file there always reads as hidden).
    if (creates(disposition))
        seam_log("create %s %lx", seam_name(name.text), static_cast<unsigned long>(flags & attributes_asked));
    else
        seam_log("open %s", seam_name(name.text));
    SetLastError(error);
    return handle;
}

// The read-back's second handle: named as the handle it was opened from,
// and logged with the flags asked for.
HANDLE WINAPI seam_ReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags)
{
    const path_of path(original);
    if (fails_as("reopen", windows_call::ReOpenFile, path.text, nullptr, nullptr, first_path_of(original).text))
        return INVALID_HANDLE_VALUE;
    const HANDLE handle = real().ReOpenFile(original, access, share, flags);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    seam_remember(key(handle), path.text, false, path.quiet);
    if (!path.quiet)
        seam_log("reopen %s %lx", seam_name(path.text), static_cast<unsigned long>(flags));
    return handle;
}

// Where a read or write at `at` begins; -1 where it names no offset.
long long offset_of(LPOVERLAPPED at)
{
    return at == nullptr ? -1 : static_cast<long long>((static_cast<unsigned long long>(at->OffsetHigh) << 32) | at->Offset);
}

// The bytes a read or write may move: fewer where a fault's offset is near.
DWORD within_room(DWORD length, const seam_decision& decision)
{
    return decision.room >= 0 && static_cast<long long>(length) > decision.room ? static_cast<DWORD>(decision.room)
                                                                               : length;
}

// Another program rewrites the first byte of the file at `path` (UTF-8).
void rewrite_first_byte(const char* path)
{
    wchar_t wide[longest_path];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, longest_path) <= 0)
        return;
    const HANDLE handle = real().CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    real().WriteFile(handle, "!", 1, &written, nullptr);
    real().CloseHandle(handle);
}

BOOL WINAPI seam_ReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD got, LPOVERLAPPED at)
{
    const path_of path(handle);
    const seam_decision decision =
        seam_decide_at(windows_call_name(windows_call::ReadFile), path.text, offset_of(at), length);
    if (decision.action == seam_action::intrude)
        intrude_at(path.text);
    if (decision.action == seam_action::fail) {
        SetLastError(static_cast<DWORD>(decision.error));
        return FALSE;
    }
    if (decision.action == seam_action::end) {
        *got = 0;
        return TRUE;
    }
    const BOOL read = real().ReadFile(handle, buffer, within_room(length, decision), got, at);
    for (DWORD k = 0; decision.action == seam_action::flip && read && k < *got; ++k)
        static_cast<unsigned char*>(buffer)[k] ^= 0xFF;
    if (decision.action == seam_action::rewrite && read && *got > 0)
        rewrite_first_byte(path.text);
    return read;
}

BOOL WINAPI seam_WriteFile(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED at)
{
    const path_of path(handle);
    const seam_decision decision =
        seam_decide_at(windows_call_name(windows_call::WriteFile), path.text, offset_of(at), length);
    if (decision.action == seam_action::intrude)
        intrude_at(path.text);
    act_before(decision, path.text);
    if (decision.action == seam_action::fail) {
        SetLastError(static_cast<DWORD>(decision.error));
        return FALSE;
    }
    const BOOL put = real().WriteFile(handle, buffer, within_room(length, decision), written, at);
    if (put && std::strcmp(path.text, "stdout") == 0)
        seam_log_output(static_cast<const char*>(buffer), *written);
    if (put && !path.quiet) {
        const unsigned long long offset =
            at == nullptr ? 0 : (static_cast<unsigned long long>(at->OffsetHigh) << 32) | at->Offset;
        seam_log("write %s %llu %lu", seam_name(path.text), offset, static_cast<unsigned long>(*written));
    }
    return put;
}

DWORD WINAPI seam_GetFileType(HANDLE handle)
{
    return fails_on(windows_call::GetFileType, handle) ? FILE_TYPE_UNKNOWN : real().GetFileType(handle);
}

BOOL WINAPI seam_GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size)
{
    const seam_decision decision = seam_decide(windows_call_name(windows_call::GetFileSizeEx), path_of(handle).text);
    if (decision.action == seam_action::fail) {
        SetLastError(static_cast<DWORD>(decision.error));
        return FALSE;
    }
    const BOOL got = real().GetFileSizeEx(handle, size);
    if (got && decision.action == seam_action::size_off)
        size->QuadPart += decision.amount;
    return got;
}

BOOL WINAPI seam_GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                              DWORD size)
{
    return fails_on(windows_call::GetFileInformationByHandleEx, handle)
               ? FALSE
               : real().GetFileInformationByHandleEx(handle, kind, info, size);
}

// What a SetFileInformationByHandle that succeeded did: logged.
void log_information(HANDLE handle, const path_of& path, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info)
{
    const char* name = seam_name(path.text);
    if (kind == FileDispositionInfo) {
        seam_log("%s %s", static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile ? "mark" : "unmark", name);
    } else if (kind == FileBasicInfo) {
        const DWORD attributes = static_cast<FILE_BASIC_INFO*>(info)->FileAttributes;
        seam_log("attributes %s %lx", name, static_cast<unsigned long>(attributes));
    } else if (kind == FileRenameInfo) {
        const utf8_path to(static_cast<FILE_RENAME_INFO*>(info)->FileName);
        seam_handle_renamed(key(handle), to.text);
        seam_log("name %s %s", name, seam_name(to.text));
    }
}

// The step of the log that a SetFileInformationByHandle makes.
const char* information_step(FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info)
{
    if (kind == FileDispositionInfo)
        return static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile ? "mark" : "unmark";
    if (kind == FileBasicInfo)
        return "attributes";
    return kind == FileRenameInfo ? "name" : "information";
}

BOOL WINAPI seam_SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    const path_of path(handle);
    const utf8_path to(kind == FileRenameInfo ? static_cast<FILE_RENAME_INFO*>(info)->FileName : nullptr);
    if (fails_as(information_step(kind, info), windows_call::SetFileInformationByHandle, path.text,
                 kind == FileRenameInfo ? to.text : nullptr, nullptr, first_path_of(handle).text))
        return FALSE;
    const BOOL set = real().SetFileInformationByHandle(handle, kind, info, size);
    if (set)
        log_information(handle, path, kind, info);
    return set;
}

BOOL WINAPI seam_FlushFileBuffers(HANDLE handle)
{
    const path_of path(handle);
    if (fails_as("sync", windows_call::FlushFileBuffers, path.text, nullptr, nullptr, first_path_of(handle).text))
        return FALSE;
    const BOOL flushed = real().FlushFileBuffers(handle);
    if (flushed && !path.quiet)
        seam_log("sync %s", seam_name(path.text));
    return flushed;
}

BOOL WINAPI seam_SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER at, DWORD method)
{
    return fails_on(windows_call::SetFilePointerEx, handle) ? FALSE : real().SetFilePointerEx(handle, distance, at, method);
}

BOOL WINAPI seam_SetEndOfFile(HANDLE handle)
{
    return fails_on(windows_call::SetEndOfFile, handle) ? FALSE : real().SetEndOfFile(handle);
}

BOOL WINAPI seam_LockFileEx(HANDLE handle, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at)
{
    return fails_on(windows_call::LockFileEx, handle) ? FALSE : real().LockFileEx(handle, flags, reserved, low, high, at);
}

BOOL WINAPI seam_CloseHandle(HANDLE handle)
{
    const path_of path(handle);
    const first_path_of first(handle);
    seam_forget(key(handle));
    const BOOL closed = real().CloseHandle(handle);
    if (fails_as("close", windows_call::CloseHandle, path.text, nullptr, nullptr, first.text))
        return FALSE;
    if (closed && !path.quiet)
        seam_log("close %s", seam_name(path.text));
    return closed;
}

DWORD WINAPI seam_GetFileAttributesW(LPCWSTR path)
{
    return fails(windows_call::GetFileAttributesW, utf8_path(path).text) ? INVALID_FILE_ATTRIBUTES
                                                               : real().GetFileAttributesW(path);
}

DWORD WINAPI seam_GetCurrentDirectoryW(DWORD size, LPWSTR path)
{
    return fails(windows_call::GetCurrentDirectoryW, "") ? 0 : real().GetCurrentDirectoryW(size, path);
}

BOOL WINAPI seam_DeleteFileW(LPCWSTR path)
{
    const utf8_path name(path);
    if (fails_as("unlink", windows_call::DeleteFileW, name.text))
        return FALSE;
    const BOOL deleted = real().DeleteFileW(path);
    if (deleted)
        seam_log("unlink %s", seam_name(name.text));
    return deleted;
}

HANDLE WINAPI seam_GetProcessHeap()
{
    return fails(windows_call::GetProcessHeap, "") ? nullptr : real().GetProcessHeap();
}

LPVOID WINAPI seam_HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    return fails(windows_call::HeapAlloc, "") ? nullptr : real().HeapAlloc(heap, flags, size);
}

BOOL WINAPI seam_HeapFree(HANDLE heap, DWORD flags, LPVOID memory)
{
    return fails(windows_call::HeapFree, "") ? FALSE : real().HeapFree(heap, flags, memory);
}

LPVOID WINAPI seam_VirtualAlloc(LPVOID at, SIZE_T size, DWORD kind, DWORD protection)
{
    // Counted by its size, as bytes 0 to size - 1 (`VirtualAlloc>N` counts
    // the allocations of more than N bytes).
    const seam_decision decision =
        seam_decide_at(windows_call_name(windows_call::VirtualAlloc), "", static_cast<long long>(size) - 1, 1);
    if (decision.action == seam_action::fail) {
        SetLastError(static_cast<DWORD>(decision.error));
        return nullptr;
    }
    return real().VirtualAlloc(at, size, kind, protection);
}

// A whole allocation given back is checked wiped first (its size read
// here, outside the table: only the seam asks it).
BOOL WINAPI seam_VirtualFree(LPVOID at, SIZE_T size, DWORD kind)
{
    if (fails(windows_call::VirtualFree, ""))
        return FALSE;
    MEMORY_BASIC_INFORMATION region = {};
    if (kind == MEM_RELEASE && VirtualQuery(at, &region, sizeof region) != 0 && region.State == MEM_COMMIT)
        seam_check_released(at, region.RegionSize);
    return real().VirtualFree(at, size, kind);
}

HANDLE WINAPI seam_CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE body,
                                LPVOID context, DWORD flags, LPDWORD id)
{
    return fails(windows_call::CreateThread, "") ? nullptr : real().CreateThread(security, stack, body, context, flags, id);
}

DWORD WINAPI seam_WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return fails(windows_call::WaitForSingleObject, "") ? WAIT_FAILED : real().WaitForSingleObject(handle, milliseconds);
}

// The console's handles are known by their names, never logged.
HANDLE WINAPI seam_GetStdHandle(DWORD which)
{
    if (fails(windows_call::GetStdHandle, ""))
        return INVALID_HANDLE_VALUE;
    const HANDLE handle = real().GetStdHandle(which);
    char known[8];
    const char* name = which == STD_INPUT_HANDLE ? "stdin" : which == STD_OUTPUT_HANDLE ? "stdout" : "stderr";
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && !seam_path_of(key(handle), known, sizeof known))
        seam_remember(key(handle), name, false, true);
    return handle;
}

BOOL WINAPI seam_GetConsoleMode(HANDLE handle, LPDWORD mode)
{
    return fails_on(windows_call::GetConsoleMode, handle) ? FALSE : real().GetConsoleMode(handle, mode);
}

BOOL WINAPI seam_WriteConsoleW(HANDLE handle, const VOID* text, DWORD length, LPDWORD written, LPVOID reserved)
{
    if (fails_on(windows_call::WriteConsoleW, handle))
        return FALSE;
    const BOOL put = real().WriteConsoleW(handle, text, length, written, reserved);
    char utf8[1000];
    const int size = put && std::strcmp(path_of(handle).text, "stdout") == 0
                         ? WideCharToMultiByte(CP_UTF8, 0, static_cast<const wchar_t*>(text), static_cast<int>(*written),
                                               utf8, sizeof utf8, nullptr, nullptr)
                         : 0;
    if (size > 0)
        seam_log_output(utf8, static_cast<std::size_t>(size));
    return put;
}

BOOL WINAPI seam_SetConsoleTextAttribute(HANDLE handle, WORD attribute)
{
    return fails_on(windows_call::SetConsoleTextAttribute, handle) ? FALSE : real().SetConsoleTextAttribute(handle, attribute);
}

BOOL WINAPI seam_FlushConsoleInputBuffer(HANDLE handle)
{
    return fails_on(windows_call::FlushConsoleInputBuffer, handle) ? FALSE : real().FlushConsoleInputBuffer(handle);
}

HMODULE WINAPI seam_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags)
{
    const utf8_path text(name);
    if (fails(windows_call::LoadLibraryExW, text.text))
        return nullptr;
    const HMODULE module = real().LoadLibraryExW(name, file, flags);
    seam_log("dll LoadLibraryExW %s %lx", text.text, static_cast<unsigned long>(flags));
    return module;
}

HMODULE WINAPI seam_LoadLibraryW(LPCWSTR name)
{
    const utf8_path text(name);
    if (fails(windows_call::LoadLibraryW, text.text))
        return nullptr;
    const HMODULE module = real().LoadLibraryW(name);
    seam_log("dll LoadLibraryW %s", text.text);
    return module;
}

UINT WINAPI seam_GetSystemDirectoryW(LPWSTR path, UINT size)
{
    return fails(windows_call::GetSystemDirectoryW, "") ? 0 : real().GetSystemDirectoryW(path, size);
}

FARPROC WINAPI seam_GetProcAddress(HMODULE module, LPCSTR name)
{
    return fails(windows_call::GetProcAddress, name) ? nullptr : real().GetProcAddress(module, name);
}

HMODULE WINAPI seam_GetModuleHandleW(LPCWSTR name)
{
    return fails(windows_call::GetModuleHandleW, utf8_path(name).text) ? nullptr : real().GetModuleHandleW(name);
}

BOOL WINAPI seam_SetDllDirectoryW(LPCWSTR path)
{
    const utf8_path text(path);
    if (fails(windows_call::SetDllDirectoryW, text.text))
        return FALSE;
    const BOOL set = real().SetDllDirectoryW(path);
    seam_log("dll SetDllDirectoryW \"%s\"", text.text);
    return set;
}

BOOL seam_SetDefaultDllDirectories(set_directories found, DWORD flags)
{
    if (fails(windows_call::SetDefaultDllDirectories, ""))
        return FALSE;
    const BOOL set = real().SetDefaultDllDirectories(found, flags);
    seam_log("dll SetDefaultDllDirectories %lx", static_cast<unsigned long>(flags));
    return set;
}

NTSTATUS seam_BCryptGenRandom(generate_random found, BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length,
                              ULONG flags)
{
    // STATUS_UNSUCCESSFUL.
    constexpr NTSTATUS failed = static_cast<NTSTATUS>(0xC0000001UL);
    const seam_decision decision = seam_decide(windows_call_name(windows_call::BCryptGenRandom), "");
    if (decision.action == seam_action::fail)
        return failed;
    if (decision.action == seam_action::marked) {
        std::memset(buffer, 0x5A, length);
        return 0;  // STATUS_SUCCESS
    }
    return real().BCryptGenRandom(found, algorithm, buffer, length, flags);
}

DWORD WINAPI seam_GetCurrentProcessId()
{
    return real().GetCurrentProcessId();
}

void WINAPI seam_GetSystemInfo(LPSYSTEM_INFO info)
{
    real().GetSystemInfo(info);
}

LPWSTR WINAPI seam_GetCommandLineW()
{
    return real().GetCommandLineW();
}

HLOCAL WINAPI seam_LocalFree(HLOCAL memory)
{
    return fails(windows_call::LocalFree, "") ? memory : real().LocalFree(memory);
}

int seam___wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards, startup_info* info)
{
    return fails(windows_call::__wgetmainargs, "") ? -1 : real().__wgetmainargs(argc, argv, env, expand_wildcards, info);
}

// The log's handle, opened at its first line, for the whole run: appended
// to by each write, shared with whoever reads it meanwhile.
HANDLE log_handle()
{
    static const HANDLE handle = []() {
        wchar_t wide[longest_path];
        if (MultiByteToWideChar(CP_UTF8, 0, seam_log_path(), -1, wide, longest_path) <= 0)
            return INVALID_HANDLE_VALUE;
        return real().CreateFileW(wide, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }();
    return handle;
}

}  // namespace

bool seam_call_known(const char* name)
{
    for (const char* known : windows_call_names)
        if (std::strcmp(known, name) == 0)
            return true;
    return false;
}

void seam_log_write(const char* line, std::size_t length)
{
    const DWORD saved = GetLastError();
    DWORD written = 0;
    if (log_handle() != INVALID_HANDLE_VALUE)
        real().WriteFile(log_handle(), line, static_cast<DWORD>(length), &written, nullptr);
    SetLastError(saved);
}

const windows_calls& windows_system()
{
#define VASTREL2_SEAM_DIRECT(member) .member = seam_##member,
#define VASTREL2_SEAM_ADAPTED(member, type) .member = seam_##member,
    static const windows_calls table = {VASTREL2_WINDOWS_CALLS(VASTREL2_SEAM_DIRECT, VASTREL2_SEAM_ADAPTED)};
#undef VASTREL2_SEAM_DIRECT
#undef VASTREL2_SEAM_ADAPTED
    return table;
}
