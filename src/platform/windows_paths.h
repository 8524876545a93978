// The Windows side's path forms, as plain byte work so that it can be tested
// anywhere. Only the Windows files and partial file use it in the program.
#pragma once

#include <cstddef>

// The longest path Windows opens is 32767 UTF-16 units; in UTF-8 that is at
// most three bytes each.
inline constexpr std::size_t longest_windows_path = 32767 * 3 + 1;

// Writes the full "\\?\" form of a UTF-8 path as the program received it
// into `full` (`size` bytes, terminated): "\\?\C:\..." for drive paths,
// "\\?\UNC\server\share\..." for network shares. Relative paths are taken
// from `current_folder` (itself a full path, in "\\?\" form or not); "/"
// becomes "\", and "." and ".." components are resolved here, never above
// the root. Every other component is kept byte for byte, trailing dots and
// spaces included, and device names such as NUL stay plain file names: in
// this form Windows opens exactly the entry named. Paths already in "\\?\"
// or "\\.\" form are copied as they are. False when the result does not fit.
// No heap: a path is formed on the caller's stack, where it cannot fail.
bool windows_long_path(const char* path, const char* current_folder, char* full, std::size_t size);
