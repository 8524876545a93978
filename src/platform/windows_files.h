// What the Windows files and partial file share, private to the platform
// layer: the wide "\\?\" form of a path, and the HANDLE behind a
// platform_file.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/files.h"

// A path in the form Windows opens, on the caller's stack: forming one never
// needs the heap, so no call on a path can fail for want of memory.
struct wide_path {
    wchar_t text[32768];
};

// The full "\\?\" form of a path the program was given, which Windows
// opens exactly as named: no trailing dot or space dropped, no device name
// taken for a device, no 260-character limit. False when it cannot be
// formed (a path longer than any Windows opens).
bool long_path(const char* path, wide_path* wide);

inline HANDLE handle_of(const platform_file& file)
{
    return reinterpret_cast<HANDLE>(file.handle);
}

inline std::intptr_t handle_value(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}
