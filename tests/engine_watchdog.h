// The unit tests' watchdog on the engines' waits: a wait of a block run or
// a write gate that lasts longer than its deadline, seconds where ctest
// allows minutes, ends the test binary with the test's name and what the
// wait was for.
#pragma once

#include <cstddef>

#include "shares/engine_types.h"

const engine_watchdog& test_watchdog();

// An engine's settings with the watchdog on.
engine_settings watched_settings(int workers = 0, std::size_t block_size = 0);
