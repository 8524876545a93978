#include "shares/write_gate.h"

void enter_gate(write_gate& gate)
{
    std::unique_lock<std::mutex> hold(gate.lock);
    gate.place_freed.wait(hold, [&]() { return gate.inside < gate_places; });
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
        --gate.inside;
    }
    gate.place_freed.notify_one();
}
