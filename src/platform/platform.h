// The only place that knows whether the program runs on Windows or POSIX.
// Everything above this layer speaks UTF-8 paths and plain byte streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Hands the entry its argument vector as UTF-8 strings, the invocation name
// first. On POSIX the bytes pass unchanged; on Windows the wide command line
// is taken with wildcard expansion switched on and converted. The strings
// live until the process ends.
void platform_arguments(int* argc, char*** argv);

// Sets the console text attribute (bits 0-3 foreground blue, green, red,
// intensity; bits 4-7 the same for the background) for everything written
// after it. Standard output is flushed first, so earlier text keeps the
// colour it was written in. Where standard output is not a console nothing
// but that flush happens: no escape byte ever reaches a file or a pipe.
void console_set_colour(unsigned attribute);

// Writes UTF-8 text to standard output so that it reads correctly on this
// console: as it stands on POSIX; on Windows as Shift_JIS bytes when
// redirected, and through the console's wide interface when it is one.
void console_write(const char* text, std::size_t length);

// Whether any directory entry exists under the name: a file, a folder or a
// link, even a link whose target is missing.
bool path_exists(const char* path);

// The size of the file the name leads to, following links, in bytes; 0 when
// its status cannot be read.
std::uint64_t path_size(const char* path);

// Opens an existing file for reading in binary mode; nullptr on failure.
std::FILE* open_for_reading(const char* path);

// Creates a new file for writing in binary mode, only if no entry of any
// kind exists under the name at that moment, so nothing is ever overwritten
// and no link is followed. nullptr on failure, an existing name included.
std::FILE* create_exclusive(const char* path);

// Fills the buffer with bytes from the cryptographically secure random
// source; false if the source fails, and then the bytes must not be used.
// Linked separately, so that test binaries can link a scripted source.
bool random_fill(std::uint8_t* buffer, std::size_t length);
