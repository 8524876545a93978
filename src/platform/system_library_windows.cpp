// System DLLs from System32 only: a bcrypt.dll planted beside the program
// (in a Downloads folder, say) must never be loaded in place of the real one.
#include "platform/system_library.h"

#include "platform/windows_calls.h"

HMODULE load_system_library(const wchar_t* name)
{
    const windows_calls& sys = windows_system();
    const HMODULE module = sys.LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    // Windows 7 without the update that knows that flag: the full path.
    wchar_t path[MAX_PATH + 64];
    const UINT length = sys.GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || lstrlenW(name) > 60)
        return nullptr;
    path[length] = L'\\';
    lstrcpyW(path + length + 1, name);
    return sys.LoadLibraryW(path);
}
