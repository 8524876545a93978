// The process on Windows: the wide command line as UTF-8, DLLs from System32
// only, and the processors.
#include "platform/process.h"

#include <windows.h>

#include <cstddef>

#include "platform/system_library.h"
#include "platform/windows_calls.h"

namespace {

// The wide arguments as UTF-8, in one block of the process heap kept for the
// run; false when that block cannot be had.
bool utf8_arguments(int count, wchar_t** wide, argument_list* arguments)
{
    const windows_calls& sys = windows_system();
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        bytes += length > 0 ? static_cast<std::size_t>(length) : 1;
    }
    const std::size_t table = (static_cast<std::size_t>(count) + 1) * sizeof(char*);
    char* block = static_cast<char*>(sys.HeapAlloc(sys.GetProcessHeap(), 0, table + bytes));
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

// DLLs come from System32 only: a bcrypt.dll planted beside the program (in
// a Downloads folder, say) must never be loaded in place of the real one.
void restrict_dll_search()
{
    const windows_calls& sys = windows_system();
    sys.SetDllDirectoryW(L"");
    const HMODULE kernel = sys.GetModuleHandleW(L"kernel32.dll");
    const auto set_default = kernel == nullptr ? nullptr
                                               : reinterpret_cast<set_directories>(reinterpret_cast<void*>(
                                                     sys.GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set_default != nullptr)
        sys.SetDefaultDllDirectories(set_default, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The wide command line split as the shell splits it, when the C runtime's
// parser could not do it; never the ANSI vector, which holds names that the
// code page cannot spell. 1 when split, 0 when it could not be, -1 when the
// memory for the converted strings could not be had.
int shell_arguments(argument_list* arguments)
{
    const windows_calls& sys = windows_system();
    using split_line = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    const HMODULE shell = load_system_library(L"shell32.dll");
    const auto split = shell == nullptr ? nullptr
                                        : reinterpret_cast<split_line>(reinterpret_cast<void*>(
                                              sys.GetProcAddress(shell, "CommandLineToArgvW")));
    int count = 0;
    LPWSTR* wide_argv = split == nullptr ? nullptr : split(sys.GetCommandLineW(), &count);
    if (wide_argv == nullptr)
        return 0;
    const bool converted = utf8_arguments(count, wide_argv, arguments);
    sys.LocalFree(wide_argv);
    return converted ? 1 : -1;
}

}  // namespace

bool platform_start(int, char**, argument_list* arguments)
{
    const windows_calls& sys = windows_system();
    restrict_dll_search();
    int count = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** wide_env = nullptr;
    startup_info info = {0};
    // The C runtime's own argument parser, which expands wildcards on request.
    if (sys.__wgetmainargs(&count, &wide_argv, &wide_env, 1, &info) == 0 && wide_argv != nullptr)
        return utf8_arguments(count, wide_argv, arguments);
    const int split = shell_arguments(arguments);
    if (split == 0) {
        // No path at all: the entry says so.
        arguments->count = 0;
        arguments->vector = &arguments->none;
    }
    return split >= 0;
}

unsigned processor_count()
{
    const windows_calls& sys = windows_system();
    SYSTEM_INFO info;
    sys.GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1U;
}
