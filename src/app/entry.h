// The program's entry: banner, argument rules, one operation, closing prompt.
#pragma once

#include <cstdint>

// Runs the whole program on its UTF-8 argument vector and returns the exit
// status: 0, or -1 once any error was shown.
int run_entry(int argc, char** argv);

// The whole program when its arguments could not even be held: the banner,
// the not-enough-memory pair, the closing prompt; returns -1.
int run_entry_short_of_memory();

// 3 to 9 when the invocation name carries that digit just before a
// four-character extension, otherwise 2.
std::int32_t share_count_from_name(const char* invocation_name);
