// The only place that knows whether the program runs on Windows or POSIX.
// Everything above this layer speaks UTF-8 paths, plain descriptors and
// plain bytes; UTF-16 and Shift_JIS appear only inside the Windows side.
//
// Console output has one route: console_write. Nothing above this layer
// writes to standard output any other way (no printf, no std::cout): on a
// Windows console only the wide interface shows the Japanese texts right,
// and on POSIX the route must never raise a signal or stop the file work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- The process ---------------------------------------------------------

// The argument vector as UTF-8 strings, the invocation name first. It owns
// its strings; `pointers` ends in a null pointer, as argv does.
struct argument_list {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// Prepares the process for one run and fills `arguments`. On POSIX the bytes
// of argv pass unchanged; on Windows the wide command line is taken with
// wildcard expansion switched on and converted to UTF-8.
void platform_start(int argc, char** argv, argument_list* arguments);

// ---- The console ---------------------------------------------------------

// Sets the console text attribute (bits 0-3 foreground blue, green, red,
// intensity; bits 4-7 the same for the background) for everything written
// after it. Where standard output is not a console nothing happens: no
// escape byte ever reaches a file or a pipe.
void console_set_colour(unsigned attribute);

// Writes UTF-8 text to standard output at once, unbuffered, so that it reads
// correctly there: as it stands on POSIX; on Windows through the console's
// wide interface when it is one, and as Shift_JIS bytes when redirected.
// Failures are ignored: the console never decides the outcome of the work.
void console_write(const char* text, std::size_t length);

// Waits for one character from standard input, or its end.
void console_wait_for_key();

// ---- Files ---------------------------------------------------------------

// An open file: a descriptor on POSIX, a HANDLE on Windows; -1 when none.
struct platform_file {
    std::intptr_t handle = -1;
};

inline bool is_open(const platform_file& file)
{
    return file.handle != -1;
}

// Whether any directory entry exists under the name: a file, a folder or a
// link, even a link whose target is missing.
bool path_exists(const char* path);

// Opens an existing file for reading in binary mode. False, with nothing
// left open, when it cannot be opened or is a folder.
bool open_for_reading(const char* path, platform_file* file);

// The size of an open file, in bytes; false when its status cannot be read.
bool file_size(const platform_file& file, std::uint64_t* size);

// Creates a new file for writing in binary mode, only if no entry of any
// kind exists under the name at that moment, so nothing is ever overwritten
// and no link is followed. False when it cannot, an existing name included.
bool create_exclusive(const char* path, platform_file* file);

// Reads up to `length` bytes; fewer only at the end of the file. `*got` is
// the count read. False on a read error.
bool file_read(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::size_t* got);

// Writes all `length` bytes, or returns false.
bool file_write(const platform_file& file, const std::uint8_t* buffer, std::size_t length);

// Closes the file and marks it closed; false if the close reported an error
// (a write that never reached the disk). Closing a closed file is true.
bool file_close(platform_file* file);

// ---- Memory and randomness -----------------------------------------------

// Fills the buffer with bytes from the cryptographically secure random
// source; false if the source fails, and then the bytes must not be used.
// Linked separately, so that test binaries can link a scripted source.
bool random_fill(std::uint8_t* buffer, std::size_t length);
