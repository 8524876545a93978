// The waits of an engine's threads, each with the watchdog the run was
// given: none in the program, where a wait lasts until its condition holds;
// a deadline in the tests, where a wait that outlasts it is a hang, and is
// told what it waited for within seconds rather than at the test's time
// limit. A wait that reaches its deadline is a hang even where its
// condition has come to hold by then: a wake-up was lost on the way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shares/engine_types.h"

template <class Ready>
void engine_wait(std::condition_variable& condition, std::unique_lock<std::mutex>& hold,
                 const engine_watchdog* watchdog, const char* waited_for, Ready ready)
{
    if (watchdog != nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + watchdog->deadline;
        while (!ready()) {
            if (condition.wait_until(hold, deadline) == std::cv_status::timeout) {
                watchdog->stalled(waited_for);
                break;
            }
        }
    }
    condition.wait(hold, ready);
}
