// The Windows side's path forms, as plain string work so that it can be
// tested anywhere. Only platform_windows.cpp uses it in the program.
#pragma once

#include <string>

// The full "\\?\" form of a UTF-8 path as the program received it: "\\?\C:\..."
// for drive paths, "\\?\UNC\server\share\..." for network shares. Relative
// paths are taken from `current_folder` (itself a full path, in "\\?\" form
// or not); "/" becomes
// "\", and "." and ".." components are resolved here, never above the root.
// Every other component is kept byte for byte, trailing dots and spaces
// included, and device names such as NUL stay plain file names: in this form
// Windows opens exactly the entry named. Paths already in "\\?\" or "\\.\"
// form are returned as they are.
std::string windows_long_path(const std::string& path, const std::string& current_folder);
