// Windows side of the platform layer. The program works in UTF-8; UTF-16
// appears only here, at the edge, for names and for console text.
#include "platform/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/windows_paths.h"
#include "platform/windows_system.h"

namespace {

std::wstring to_wide(const char* utf8, int length = -1)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, length, wide.data(), size);
    if (length < 0)
        wide.resize(static_cast<std::size_t>(size - 1));  // the terminator
    return wide;
}

std::string to_utf8(const wchar_t* wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

// The full "\\?\" form of a path the program was given, which Windows
// opens exactly as named: no trailing dot or space dropped, no device name
// taken for a device, no 260-character limit.
std::wstring long_path(const char* path)
{
    std::wstring current(MAX_PATH, L'\0');
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (length >= current.size()) {
        current.resize(length);
        length = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    }
    current.resize(length < current.size() ? length : 0);
    return to_wide(windows_long_path(path, to_utf8(current.c_str())).c_str());
}

HANDLE handle_of(const platform_file& file)
{
    return reinterpret_cast<HANDLE>(file.handle);
}

std::intptr_t handle_value(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

bool stdout_is_console()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The largest piece one ReadFile or WriteFile call takes.
constexpr std::size_t io_piece = 1U << 30;

// DLLs come from System32 only: a bcrypt.dll planted beside the program (in
// a Downloads folder, say) must never be loaded in place of the real one.
void restrict_dll_search()
{
    SetDllDirectoryW(L"");
    using set_directories = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set_default = kernel == nullptr ? nullptr
                                               : reinterpret_cast<set_directories>(reinterpret_cast<void*>(
                                                     GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set_default != nullptr)
        set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The wide command line split as the shell splits it, when the C runtime's
// parser could not do it; never the ANSI vector, which holds names that the
// code page cannot spell.
bool shell_arguments(argument_list* arguments)
{
    using split_line = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    const HMODULE shell = load_system_library(L"shell32.dll");
    const auto split = shell == nullptr ? nullptr
                                        : reinterpret_cast<split_line>(reinterpret_cast<void*>(
                                              GetProcAddress(shell, "CommandLineToArgvW")));
    int count = 0;
    LPWSTR* wide_argv = split == nullptr ? nullptr : split(GetCommandLineW(), &count);
    if (wide_argv == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
        arguments->strings.push_back(to_utf8(wide_argv[i]));
    LocalFree(wide_argv);
    return true;
}

}  // namespace

HMODULE load_system_library(const wchar_t* name)
{
    const HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    // Windows 7 without the update that knows that flag: the full path.
    std::wstring path(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(path.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    path.resize(length);
    return LoadLibraryW((path + L"\\" + name).c_str());
}

struct startup_info {
    int new_mode;
};
// The C runtime's own argument parser, which expands wildcards on request.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              startup_info* info);

void platform_start(int, char**, argument_list* arguments)
{
    restrict_dll_search();
    int count = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** wide_env = nullptr;
    startup_info info = {0};
    if (__wgetmainargs(&count, &wide_argv, &wide_env, 1, &info) == 0 && wide_argv != nullptr) {
        for (int i = 0; i < count; ++i)
            arguments->strings.push_back(to_utf8(wide_argv[i]));
    } else if (!shell_arguments(arguments)) {
        arguments->strings.clear();  // no path at all: the entry says so
        arguments->strings.emplace_back("vastrel2.exe");
    }
    for (auto& s : arguments->strings)
        arguments->pointers.push_back(s.data());
    arguments->pointers.push_back(nullptr);
}

void console_set_colour(unsigned attribute)
{
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
}

void console_write(const char* text, std::size_t length)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::wstring wide = to_wide(text, static_cast<int>(length));
    DWORD written = 0;
    if (stdout_is_console()) {
        // The wide interface reads right whatever the console's code page.
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    const int size = WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0)
        return;
    std::string shift_jis(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), shift_jis.data(), size, nullptr,
                        nullptr);
    WriteFile(out, shift_jis.data(), static_cast<DWORD>(shift_jis.size()), &written, nullptr);
}

void console_wait_for_key()
{
    // Keys pressed during a long run must not end the wait before the user
    // has read the result; a redirected input is read as it stands.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode))
        FlushConsoleInputBuffer(in);
    char c = 0;
    DWORD got = 0;
    ReadFile(in, &c, 1, &got, nullptr);
}

bool path_exists(const char* path)
{
    // Attributes come from the entry itself, a link included, whatever it is.
    return GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool open_for_reading(const char* path, platform_file* file)
{
    // A folder is refused here: it cannot be opened without backup semantics.
    // Writers are kept out while the file is read, so that the share set is
    // made of one version of it.
    const HANDLE handle = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Devices (NUL, CON, COM1) and pipes are not files to split or restore.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return false;
    }
    file->handle = handle_value(handle);
    return true;
}

bool file_identity_of(const platform_file& file, file_identity* identity)
{
    LARGE_INTEGER size;
    FILE_BASIC_INFO basic;
    if (!GetFileSizeEx(handle_of(file), &size) ||
        !GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic))
        return false;
    identity->size = static_cast<std::uint64_t>(size.QuadPart);
    identity->modified = basic.LastWriteTime.QuadPart;
    identity->changed = basic.ChangeTime.QuadPart;
    return true;
}

bool create_exclusive(const char* path, platform_file* file)
{
    // CREATE_NEW refuses any existing entry.
    const HANDLE handle = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    file->handle = handle_value(handle);
    return true;
}

bool file_read_at(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  std::size_t* got)
{
    std::size_t total = 0;
    while (total < length) {
        const std::size_t piece = length - total < io_piece ? length - total : io_piece;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset + total);
        at.OffsetHigh = static_cast<DWORD>((offset + total) >> 32);
        DWORD n = 0;
        if (!ReadFile(handle_of(file), buffer + total, static_cast<DWORD>(piece), &n, &at)) {
            *got = total;
            return GetLastError() == ERROR_HANDLE_EOF;
        }
        if (n == 0)
            break;
        total += n;
    }
    *got = total;
    return true;
}

bool file_write_at(const platform_file& file, const std::uint8_t* buffer, std::size_t length, std::uint64_t offset)
{
    while (length > 0) {
        const std::size_t piece = length < io_piece ? length : io_piece;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!WriteFile(handle_of(file), buffer, static_cast<DWORD>(piece), &n, &at) || n == 0)
            return false;
        buffer += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool file_sync(const platform_file& file)
{
    return FlushFileBuffers(handle_of(file)) != 0;
}

bool file_truncate(const platform_file& file)
{
    LARGE_INTEGER start = {};
    return SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) && SetEndOfFile(handle_of(file));
}

bool file_lock(const platform_file& file)
{
    // The whole file, whatever its size; the same handle still reads it.
    OVERLAPPED whole = {};
    if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole))
        return true;
    return GetLastError() != ERROR_LOCK_VIOLATION;
}

bool folder_sync(const char*)
{
    return true;
}

bool file_close(platform_file* file)
{
    if (!is_open(*file))
        return true;
    const HANDLE handle = handle_of(*file);
    file->handle = -1;
    return CloseHandle(handle) != 0;
}

unsigned processor_count()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1U;
}

namespace {

// Enough for a worker's few frames; reserved, not committed.
constexpr SIZE_T thread_stack_size = 256 * 1024;

DWORD WINAPI thread_entry(void* started)
{
    platform_thread* thread = static_cast<platform_thread*>(started);
    thread->body(thread->context);
    return 0;
}

}  // namespace

bool thread_start(platform_thread* thread, thread_body body, void* context)
{
    thread->body = body;
    thread->context = context;
    const HANDLE handle =
        CreateThread(nullptr, thread_stack_size, thread_entry, thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == nullptr)
        return false;
    thread->handle = reinterpret_cast<std::uintptr_t>(handle);
    return true;
}

void thread_join(platform_thread* thread)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(thread->handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

std::uint8_t* memory_take(std::size_t size)
{
    return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void memory_wipe(void* memory, std::size_t size)
{
    SecureZeroMemory(memory, size);
}

void memory_release(std::uint8_t* memory, std::size_t size)
{
    if (memory == nullptr)
        return;
    SecureZeroMemory(memory, size);
    VirtualFree(memory, 0, MEM_RELEASE);
}
