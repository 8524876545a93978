// The partial file on Windows: a hidden file beside the target, marked
// delete-on-close while it is written. Its states and what each leaves on
// disk are drawn in partial_file.h.
#include "platform/partial_file.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>

#include "platform/partial_names.h"
#include "platform/windows_calls.h"
#include "platform/windows_files.h"
#include "platform/windows_paths.h"

namespace {

// What a partial file keeps beside its handle: its hidden name, and the
// rename to its own name, formed when it is created so that naming it
// needs nothing more.
struct windows_partial {
    wide_path hidden;
    DWORD rename_size;
    union {
        FILE_RENAME_INFO info;
        unsigned char bytes[sizeof(FILE_RENAME_INFO) + sizeof(wide_path)];
    } rename;
};

windows_partial& names_of(const partial_file& partial)
{
    return *static_cast<windows_partial*>(partial.memory);
}

bool set_deletion(HANDLE handle, bool deleted)
{
    const windows_calls& sys = windows_system();
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return sys.SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The rename to the target's full "\\?\" path, as every other open here
// forms it, that refuses an existing entry.
bool form_rename(const char* path, windows_partial& names)
{
    wide_path target;
    if (!long_path(path, &target))
        return false;
    const std::size_t bytes = (static_cast<std::size_t>(lstrlenW(target.text)) + 1) * sizeof(wchar_t);
    FILE_RENAME_INFO& info = names.rename.info;
    info.ReplaceIfExists = FALSE;
    info.RootDirectory = nullptr;
    info.FileNameLength = static_cast<DWORD>(bytes - sizeof(wchar_t));
    CopyMemory(info.FileName, target.text, bytes);
    names.rename_size = static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) + bytes);
    return true;
}

// Creates the hidden file under the unique name given, marked for deletion
// at once; false with `*taken` when that name is someone else's.
bool create_hidden(const char* path, const char* unique, partial_file* partial, bool* taken)
{
    const windows_calls& sys = windows_system();
    windows_partial& names = names_of(*partial);
    char hidden[longest_windows_path];
    if (!hidden_partial_name(path, unique, true, hidden, sizeof hidden) || !long_path(hidden, &names.hidden))
        return false;
    // DELETE for the disposition and the rename; the attributes are read
    // and written to show the file once it has its name; read, so that a
    // second handle may read it back.
    const HANDLE handle = sys.CreateFileW(names.hidden.text, GENERIC_READ | GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return false;
    }
    partial->file.handle = handle_value(handle);
    partial->state = partial_state::hidden;
    if (!set_deletion(handle, true))
        return false;
    partial->state = partial_state::hidden_marked;
    return true;
}

// Clears the hidden attribute of the named file; times of zero stay as they are.
bool show_file(HANDLE handle)
{
    const windows_calls& sys = windows_system();
    FILE_BASIC_INFO basic;
    if (!sys.GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return sys.SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Once the name is made, everything up to the close; false if any of it
// failed.
bool finish_named(partial_file* partial)
{
    const windows_calls& sys = windows_system();
    const HANDLE handle = handle_of(partial->file);
    return show_file(handle) && sys.FlushFileBuffers(handle) && file_close(&partial->file);
}

// The file that was not published, gone: marked so that the system deletes
// it as its handle closes, or, where no mark takes, deleted by the name it
// has now.
void remove_unpublished(partial_file* partial)
{
    const windows_calls& sys = windows_system();
    windows_partial& names = names_of(*partial);
    bool marked = partial->state == partial_state::hidden_marked;
    if (!marked && is_open(partial->file))
        marked = set_deletion(handle_of(partial->file), true);
    (void)file_close(&partial->file);
    if (marked)
        return;
    if (partial->state == partial_state::hidden)
        sys.DeleteFileW(names.hidden.text);
    else if (partial->state == partial_state::named)
        sys.DeleteFileW(names.rename.info.FileName);
}

}  // namespace

bool create_partial(const char* path, partial_file* partial)
{
    const windows_calls& sys = windows_system();
    partial->path = path;
    if (path_exists(path))
        return false;
    partial->memory = sys.HeapAlloc(sys.GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(windows_partial));
    if (partial->memory == nullptr || !form_rename(path, names_of(*partial)))
        return false;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "%lu-%u", static_cast<unsigned long>(sys.GetCurrentProcessId()), attempt);
        bool taken = false;
        if (create_hidden(path, unique, partial, &taken))
            return true;
        if (!taken)
            return false;
    }
    return false;
}

bool sync_partial(partial_file* partial)
{
    const windows_calls& sys = windows_system();
    const HANDLE handle = handle_of(partial->file);
    if (!sys.FlushFileBuffers(handle) || !set_deletion(handle, false))
        return false;
    partial->state = partial_state::hidden;
    partial->synced = true;
    return true;
}

void partial_read_back(partial_file* partial)
{
    partial->read_back = partial->synced;
}

publish_result publish_partial(partial_file* partial)
{
    const windows_calls& sys = windows_system();
    windows_partial& names = names_of(*partial);
    const HANDLE handle = handle_of(partial->file);
    if (!partial->read_back || !sys.FlushFileBuffers(handle))
        return publish_result::failed;
    if (!sys.SetFileInformationByHandle(handle, FileRenameInfo, &names.rename.info, names.rename_size)) {
        const DWORD error = GetLastError();
        const bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || path_exists(partial->path);
        return taken ? publish_result::name_taken : publish_result::failed;
    }
    partial->state = partial_state::named;
    if (!finish_named(partial))
        return publish_result::failed;
    partial->state = partial_state::published;
    return publish_result::published;
}

void discard_partial(partial_file* partial)
{
    const windows_calls& sys = windows_system();
    if (partial->memory == nullptr)
        return;
    if (partial->state != partial_state::published)
        remove_unpublished(partial);
    SecureZeroMemory(partial->memory, sizeof(windows_partial));
    sys.HeapFree(sys.GetProcessHeap(), 0, partial->memory);
    partial->memory = nullptr;
    partial->state = partial_state::none;
    partial->synced = false;
    partial->read_back = false;
}
