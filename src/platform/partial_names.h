// The name of the hidden file that a partial file is written under, where
// it has one, as plain byte work so that it can be tested anywhere.
#pragma once

#include <cstddef>

// The longest name one folder entry holds, in bytes; in UTF-16 units on
// Windows, which a UTF-8 name of this many bytes never exceeds.
inline constexpr std::size_t longest_entry_name = 255;

// Writes the path of the hidden file beside `path` into `out` (`size`
// bytes, terminated): the same folder, then ".NAME.UNIQUE.partial", where
// NAME is the path's last component, cut short (never inside a UTF-8
// character) so that the whole entry fits longest_entry_name. `windows`
// takes "\" and a drive's "X:" as separators too, besides "/". False when
// the result does not fit `size`, or `unique` leaves no room for a name.
bool hidden_partial_name(const char* path, const char* unique, bool windows, char* out, std::size_t size);
