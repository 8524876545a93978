// Files on Windows: HANDLEs, every path opened in its full "\\?\" form.
// UTF-16 appears only here and in the other Windows files, at the edge.
#include "platform/files.h"

#include <windows.h>

#include "platform/windows_calls.h"
#include "platform/windows_files.h"
#include "platform/windows_paths.h"

namespace {

// The largest piece one ReadFile or WriteFile call takes.
constexpr std::size_t io_piece = 1U << 30;

// What a name that could not be opened for reading holds. One that names
// nothing is absent at once; otherwise the entry's attributes, which are read
// without opening its data and so whoever holds it, tell a file that another
// program keeps from this run (a sharing or lock violation, no permission)
// from a folder or a device, which are no files to read.
open_status unopened_status(const wide_path& wide, DWORD error)
{
    const windows_calls& sys = windows_system();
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
    const DWORD attributes = sys.GetFileAttributesW(wide.text);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_SHARING_VIOLATION ? open_status::unopenable : open_status::absent;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return open_status::absent;
    return open_status::unopenable;
}

}  // namespace

bool long_path(const char* path, wide_path* wide)
{
    const windows_calls& sys = windows_system();
    wchar_t current[32768];
    const DWORD length = sys.GetCurrentDirectoryW(32768, current);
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

bool path_exists(const char* path)
{
    const windows_calls& sys = windows_system();
    // Attributes come from the entry itself, a link included, whatever it is.
    // A name too long to form is no entry: nothing can be opened or created
    // under it either.
    wide_path wide;
    return long_path(path, &wide) && sys.GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES;
}

open_status open_for_reading(const char* path, platform_file* file)
{
    const windows_calls& sys = windows_system();
    // A folder is refused here: it cannot be opened without backup semantics.
    // Writers are kept out while the file is read, so that the share set is
    // made of one version of it. A name too long to form names nothing.
    wide_path wide;
    if (!long_path(path, &wide))
        return open_status::absent;
    const HANDLE handle = sys.CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return unopened_status(wide, GetLastError());
    // Devices (NUL, CON, COM1) and pipes are not files to split or restore.
    // A file whose type cannot be read is one that cannot be opened, as on
    // POSIX: a member passed for absent would make a restore without it.
    // GetFileType tells that failure from an unknown type by the last error
    // alone, so none is left standing from before.
    SetLastError(NO_ERROR);
    const DWORD type = sys.GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        const bool unreadable = type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
        sys.CloseHandle(handle);
        return unreadable ? open_status::unopenable : open_status::absent;
    }
    file->handle = handle_value(handle);
    return open_status::opened;
}

bool file_identity_of(const platform_file& file, file_identity* identity)
{
    const windows_calls& sys = windows_system();
    LARGE_INTEGER size;
    FILE_BASIC_INFO basic;
    if (!sys.GetFileSizeEx(handle_of(file), &size) ||
        !sys.GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic))
        return false;
    identity->size = static_cast<std::uint64_t>(size.QuadPart);
    identity->modified = basic.LastWriteTime.QuadPart;
    identity->changed = basic.ChangeTime.QuadPart;
    return true;
}

bool create_exclusive(const char* path, platform_file* file)
{
    const windows_calls& sys = windows_system();
    // CREATE_NEW refuses any existing entry.
    wide_path wide;
    if (!long_path(path, &wide))
        return false;
    const HANDLE handle =
        sys.CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    file->handle = handle_value(handle);
    return true;
}

bool file_read_at(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  std::size_t* got)
{
    const windows_calls& sys = windows_system();
    std::size_t total = 0;
    while (total < length) {
        const std::size_t piece = length - total < io_piece ? length - total : io_piece;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset + total);
        at.OffsetHigh = static_cast<DWORD>((offset + total) >> 32);
        DWORD n = 0;
        if (!sys.ReadFile(handle_of(file), buffer + total, static_cast<DWORD>(piece), &n, &at)) {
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
    const windows_calls& sys = windows_system();
    while (length > 0) {
        const std::size_t piece = length < io_piece ? length : io_piece;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!sys.WriteFile(handle_of(file), buffer, static_cast<DWORD>(piece), &n, &at) || n == 0)
            return false;
        buffer += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool file_sync(const platform_file& file)
{
    const windows_calls& sys = windows_system();
    return sys.FlushFileBuffers(handle_of(file)) != 0;
}

void file_start_writeback(const platform_file&, std::uint64_t, std::size_t)
{
    // Windows has no call that starts write-back of a range without waiting
    // for it; the lazy writer starts it by itself.
}

bool file_truncate(const platform_file& file)
{
    const windows_calls& sys = windows_system();
    LARGE_INTEGER start = {};
    return sys.SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) && sys.SetEndOfFile(handle_of(file));
}

bool file_lock(const platform_file& file)
{
    const windows_calls& sys = windows_system();
    // The whole file, whatever its size; the same handle still reads it.
    OVERLAPPED whole = {};
    if (sys.LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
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
    const windows_calls& sys = windows_system();
    if (!is_open(*file))
        return true;
    const HANDLE handle = handle_of(*file);
    file->handle = -1;
    return sys.CloseHandle(handle) != 0;
}
