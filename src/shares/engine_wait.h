// The waits of an engine's threads, each with the watchdog the run was
// given: none in the program, where a wait lasts until its condition holds;
// a deadline in the tests, where a wait that outlasts it is a hang, and is
// told what it waited for within seconds rather than at the test's time
// limit.
#pragma once

#include <condition_variable>
#include <mutex>

#include "shares/engine_types.h"

template <class Ready>
void engine_wait(std::condition_variable& condition, std::unique_lock<std::mutex>& hold,
                 const engine_watchdog* watchdog, const char* waited_for, Ready ready)
{
    if (watchdog != nullptr && !condition.wait_for(hold, watchdog->deadline, ready))
        watchdog->stalled(waited_for);
    condition.wait(hold, ready);
}
