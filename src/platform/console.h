// The console: the one route by which text reaches standard output, and
// the wait for a key. Nothing above the platform layer writes to standard
// output any other way (no printf, no std::cout): on a Windows console only
// the wide interface shows the Japanese texts right, and on POSIX the route
// must never raise a signal or stop the file work (platform_start sees to
// that on POSIX: call these after it).
#pragma once

#include <cstddef>

// Sets the console text attribute (bits 0-3 foreground blue, green, red,
// intensity; bits 4-7 the same for the background) for everything written
// after it. Where standard output is not a console nothing happens: no
// escape byte ever reaches a file or a pipe.
void console_set_colour(unsigned attribute);

// Writes `length` bytes of UTF-8 text to standard output at once,
// unbuffered, so that it reads correctly there: as it stands on POSIX; on
// Windows through the console's wide interface when it is one, and as
// Shift_JIS bytes when redirected. Needs no heap, so that a message about a
// lack of memory gets through. Failures are ignored: the console never
// decides the outcome of the work.
void console_write(const char* text, std::size_t length);

// Waits for one character from standard input, or its end. Keys pressed
// before the call are dropped where the input is a console; a redirected
// input is read as it stands.
void console_wait_for_key();
