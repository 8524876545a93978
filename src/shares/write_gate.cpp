/*
 * Keeps the count of workers inside a gate under its mutex; every successful entry needs one
 * leave_gate.
 */
#include "shares/write_gate.h"

#include "shares/engine_wait.h"

void enter_gate(write_gate& gate)
{
    std::unique_lock<std::mutex> hold(gate.lock);
    engine_wait(gate.place_freed, hold, gate.watchdog, "a place at a write gate",
                [&]() { return gate.inside < gate_places; });
    ++gate.inside;
}

bool enter_gate_if_empty(write_gate& gate)
{
    const std::lock_guard<std::mutex> hold(gate.lock);
    if (gate.inside != 0)
        return false;
    ++gate.inside;
    return true;
}

void leave_gate(write_gate& gate)
{
    {
        const std::lock_guard<std::mutex> hold(gate.lock);
        // Lowered under the lock, so that no waiter tests the old count and then sleeps through
        // the wake-up.
        --gate.inside;
    }
    // One place came free, so one waiter is enough; the lock is already released for it.
    gate.place_freed.notify_one();
}
