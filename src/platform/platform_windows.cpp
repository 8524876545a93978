// Windows side of the platform layer. The program works in UTF-8; UTF-16
// appears only here, at the edge, for names and for console text.
#include "platform/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdio>

#include "platform/partial_names.h"
#include "platform/system_library.h"
#include "platform/windows_paths.h"

namespace {

// The wide arguments as UTF-8, in one block of the process heap kept for the
// run; false when that block cannot be had.
bool utf8_arguments(int count, wchar_t** wide, argument_list* arguments)
{
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        bytes += length > 0 ? static_cast<std::size_t>(length) : 1;
    }
    const std::size_t table = (static_cast<std::size_t>(count) + 1) * sizeof(char*);
    char* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, table + bytes));
    if (block == nullptr)
        return false;
    char** vector = reinterpret_cast<char**>(block);
    char* text = block + table;
    for (int i = 0; i < count; ++i) {
        vector[i] = text;
        const int room = static_cast<int>(block + table + bytes - text);
        int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, room, nullptr, nullptr);
        if (length <= 0) {
            *text = '\0';
            length = 1;
        }
        text += length;
    }
    vector[count] = nullptr;
    arguments->count = count;
    arguments->vector = vector;
    return true;
}

// A path in the form Windows opens, on the caller's stack: forming one never
// needs the heap, so no call on a path can fail for want of memory.
struct wide_path {
    wchar_t text[32768];
};

// The full "\\?\" form of a path the program was given, which Windows
// opens exactly as named: no trailing dot or space dropped, no device name
// taken for a device, no 260-character limit. False when it cannot be
// formed (a path longer than any Windows opens).
bool long_path(const char* path, wide_path* wide)
{
    wchar_t current[32768];
    const DWORD length = GetCurrentDirectoryW(32768, current);
    if (length == 0 || length >= 32768)
        return false;
    char current_utf8[longest_windows_path];
    if (WideCharToMultiByte(CP_UTF8, 0, current, -1, current_utf8, sizeof current_utf8, nullptr, nullptr) <= 0)
        return false;
    char full[longest_windows_path];
    if (!windows_long_path(path, current_utf8, full, sizeof full))
        return false;
    return MultiByteToWideChar(CP_UTF8, 0, full, -1, wide->text, 32768) > 0;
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
// code page cannot spell. 1 when split, 0 when it could not be, -1 when the
// memory for the converted strings could not be had.
int shell_arguments(argument_list* arguments)
{
    using split_line = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    const HMODULE shell = load_system_library(L"shell32.dll");
    const auto split = shell == nullptr ? nullptr
                                        : reinterpret_cast<split_line>(reinterpret_cast<void*>(
                                              GetProcAddress(shell, "CommandLineToArgvW")));
    int count = 0;
    LPWSTR* wide_argv = split == nullptr ? nullptr : split(GetCommandLineW(), &count);
    if (wide_argv == nullptr)
        return 0;
    const bool converted = utf8_arguments(count, wide_argv, arguments);
    LocalFree(wide_argv);
    return converted ? 1 : -1;
}

}  // namespace

HMODULE load_system_library(const wchar_t* name)
{
    const HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    // Windows 7 without the update that knows that flag: the full path.
    wchar_t path[MAX_PATH + 64];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || lstrlenW(name) > 60)
        return nullptr;
    path[length] = L'\\';
    lstrcpyW(path + length + 1, name);
    return LoadLibraryW(path);
}

struct startup_info {
    int new_mode;
};
// The C runtime's own argument parser, which expands wildcards on request.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              startup_info* info);

bool platform_start(int, char**, argument_list* arguments)
{
    restrict_dll_search();
    int count = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** wide_env = nullptr;
    startup_info info = {0};
    if (__wgetmainargs(&count, &wide_argv, &wide_env, 1, &info) == 0 && wide_argv != nullptr)
        return utf8_arguments(count, wide_argv, arguments);
    const int split = shell_arguments(arguments);
    if (split == 0) {
        // No path at all: the entry says so.
        arguments->count = 0;
        arguments->vector = &arguments->none;
    }
    return split >= 0;
}

void console_set_colour(unsigned attribute)
{
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
}

void console_write(const char* text, std::size_t length)
{
    // In pieces through buffers on the stack, never cutting a character: no
    // text needs the heap, so a message about a lack of memory gets through.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool console = stdout_is_console();
    constexpr std::size_t piece_bytes = 1024;
    while (length > 0) {
        std::size_t piece = length < piece_bytes ? length : piece_bytes;
        while (piece < length && piece > 1 && (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80)
            --piece;
        wchar_t wide[piece_bytes];
        const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(piece), wide, piece_bytes);
        DWORD written = 0;
        if (units > 0 && console) {
            // The wide interface reads right whatever the console's code page.
            WriteConsoleW(out, wide, static_cast<DWORD>(units), &written, nullptr);
        } else if (units > 0) {
            char shift_jis[2 * piece_bytes];
            const int size = WideCharToMultiByte(932, 0, wide, units, shift_jis, sizeof shift_jis, nullptr, nullptr);
            if (size > 0)
                WriteFile(out, shift_jis, static_cast<DWORD>(size), &written, nullptr);
        }
        text += piece;
        length -= piece;
    }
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
    // A name too long to form is no entry: nothing can be opened or created
    // under it either.
    wide_path wide;
    return long_path(path, &wide) && GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// What a name that could not be opened for reading holds. One that names
// nothing is absent at once; otherwise the entry's attributes, which are read
// without opening its data and so whoever holds it, tell a file that another
// program keeps from this run (a sharing or lock violation, no permission)
// from a folder or a device, which are no files to read.
open_status unopened_status(const wide_path& wide, DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_PIPE_BUSY:
        return open_status::absent;
    default:
        break;
    }
    const DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_SHARING_VIOLATION ? open_status::unopenable : open_status::absent;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return open_status::absent;
    return open_status::unopenable;
}

}  // namespace

open_status open_for_reading(const char* path, platform_file* file)
{
    // A folder is refused here: it cannot be opened without backup semantics.
    // Writers are kept out while the file is read, so that the share set is
    // made of one version of it. A name too long to form names nothing.
    wide_path wide;
    if (!long_path(path, &wide))
        return open_status::absent;
    const HANDLE handle =
        CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return unopened_status(wide, GetLastError());
    // Devices (NUL, CON, COM1) and pipes are not files to split or restore.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return open_status::absent;
    }
    file->handle = handle_value(handle);
    return open_status::opened;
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
    wide_path wide;
    if (!long_path(path, &wide))
        return false;
    const HANDLE handle =
        CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

void file_start_writeback(const platform_file&, std::uint64_t, std::size_t)
{
    // Windows has no call that starts write-back of a range without waiting
    // for it; the lazy writer starts it by itself.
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

bool folder_sync(const char*, const platform_file&)
{
    return true;
}

bool folder_sync_possible(const char*)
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

namespace {

// What a partial file keeps beside its handle: its hidden name, and the
// rename to its own name, formed when it is created so that naming it
// needs nothing more.
struct windows_partial {
    wide_path hidden;
    bool marked;  // for deletion when its last handle closes
    DWORD rename_size;
    union {
        FILE_RENAME_INFO info;
        unsigned char bytes[sizeof(FILE_RENAME_INFO) + sizeof(wide_path)];
    } rename;
};

windows_partial& partial_state(const partial_file& partial)
{
    return *static_cast<windows_partial*>(partial.memory);
}

bool set_deletion(HANDLE handle, bool deleted)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The rename to the target's full "\\?\" path, as every other open here
// forms it, that refuses an existing entry.
bool form_rename(const char* path, windows_partial& state)
{
    wide_path target;
    if (!long_path(path, &target))
        return false;
    const std::size_t bytes = (static_cast<std::size_t>(lstrlenW(target.text)) + 1) * sizeof(wchar_t);
    FILE_RENAME_INFO& info = state.rename.info;
    info.ReplaceIfExists = FALSE;
    info.RootDirectory = nullptr;
    info.FileNameLength = static_cast<DWORD>(bytes - sizeof(wchar_t));
    CopyMemory(info.FileName, target.text, bytes);
    state.rename_size = static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) + bytes);
    return true;
}

// Creates the hidden file under the unique name given, marked for deletion
// at once; false with `*taken` when that name is someone else's.
bool create_hidden(const char* path, const char* unique, partial_file* partial, bool* taken)
{
    windows_partial& state = partial_state(*partial);
    char hidden[longest_windows_path];
    if (!hidden_partial_name(path, unique, true, hidden, sizeof hidden) || !long_path(hidden, &state.hidden))
        return false;
    // DELETE for the disposition and the rename; the attributes are read
    // and written to show the file once it has its name.
    const HANDLE handle = CreateFileW(state.hidden.text, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return false;
    }
    partial->file.handle = handle_value(handle);
    partial->hidden = true;
    state.marked = set_deletion(handle, true);
    return state.marked;
}

// Clears the hidden attribute of the named file; times of zero stay as they are.
bool show_file(HANDLE handle)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Once the name is made, everything up to the close; false if any of it
// failed.
bool finish_named(partial_file* partial)
{
    const HANDLE handle = handle_of(partial->file);
    return show_file(handle) && FlushFileBuffers(handle) && file_close(&partial->file);
}

}  // namespace

bool create_partial(const char* path, partial_file* partial)
{
    partial->path = path;
    if (path_exists(path))
        return false;
    partial->memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(windows_partial));
    if (partial->memory == nullptr || !form_rename(path, partial_state(*partial)))
        return false;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        bool taken = false;
        if (create_hidden(path, unique, partial, &taken))
            return true;
        if (!taken)
            return false;
    }
    return false;
}

publish_result publish_partial(partial_file* partial)
{
    windows_partial& state = partial_state(*partial);
    const HANDLE handle = handle_of(partial->file);
    if (!FlushFileBuffers(handle) || !set_deletion(handle, false))
        return publish_result::failed;
    state.marked = false;
    if (!SetFileInformationByHandle(handle, FileRenameInfo, &state.rename.info, state.rename_size)) {
        const DWORD error = GetLastError();
        const bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || path_exists(partial->path);
        return taken ? publish_result::name_taken : publish_result::failed;
    }
    partial->hidden = false;
    if (!finish_named(partial))
        return publish_result::failed;
    partial->published = true;
    return publish_result::published;
}

void discard_partial(partial_file* partial)
{
    if (partial->memory == nullptr)
        return;
    windows_partial& state = partial_state(*partial);
    if (!partial->published) {
        if (is_open(partial->file) && !state.marked)
            state.marked = set_deletion(handle_of(partial->file), true);
        (void)file_close(&partial->file);
        // Where no disposition took, by whichever name it has now.
        if (!state.marked)
            DeleteFileW(partial->hidden ? state.hidden.text : state.rename.info.FileName);
    }
    SecureZeroMemory(partial->memory, sizeof(windows_partial));
    HeapFree(GetProcessHeap(), 0, partial->memory);
    partial->memory = nullptr;
    partial->hidden = false;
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
