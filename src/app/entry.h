// The program's entry: banner, argument rules, one operation, closing prompt.
#pragma once

#include <cstdint>

#include "shares/engine_types.h"

// Runs the whole program on its UTF-8 argument vector and returns the exit
// status: 0, or -1 once any error was shown. The program's engines run with
// their own settings; tests give theirs.
int run_entry(int argc, char** argv, const engine_settings& settings = engine_settings{});

// The whole program when its arguments could not even be held: the banner,
// the not-enough-memory pair, the closing prompt; returns -1.
int run_entry_short_of_memory();

// 3 to 9 when the invocation name carries that digit just before a
// four-character extension, otherwise 2.
std::int32_t share_count_from_name(const char* invocation_name);
