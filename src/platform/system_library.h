// The system DLLs the Windows side loads at run time (shell32 for the
// command line, bcrypt for the random source), private to the platform
// layer.
#pragma once

#include <windows.h>

// Loads a system DLL from System32 only, never from the program's folder or
// the current one; nullptr when it cannot.
HMODULE load_system_library(const wchar_t* name);
