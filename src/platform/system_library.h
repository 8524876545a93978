// What the two Windows files of the platform layer share.
#pragma once

#include <windows.h>

// Loads a system DLL from System32 only, never from the program's folder or
// the current one; nullptr when it cannot.
HMODULE load_system_library(const wchar_t* name);
