// How many workers write one output file at once. The system lets one
// writer into a file at a time, and the others spin on the processor until
// it leaves: eight workers writing one file spent more processor time
// spinning there than on all the rest of the work. A gate lets two through:
// one writing, and one waiting in the system, ready to follow the moment
// the first is done (a worker woken only then came too late: on the disk
// the restore took a sixth longer); the rest wait asleep.
//
// A gate is empty, open (fewer than gate_places inside) or full. enter_gate
// waits while it is full and takes a place; enter_gate_if_empty takes one
// only when nobody is inside, and never waits, so that a worker with other
// files to write goes to one that nobody is writing; leave_gate gives the
// place back and wakes one waiter, which finds the gate open.
#pragma once

#include <condition_variable>
#include <mutex>

#include "shares/engine_types.h"

inline constexpr int gate_places = 2;

struct write_gate {
    std::mutex lock;
    std::condition_variable place_freed;
    int inside = 0;
    const engine_watchdog* watchdog = nullptr;  // the run's, on the wait for a place
};

void enter_gate(write_gate& gate);
bool enter_gate_if_empty(write_gate& gate);
void leave_gate(write_gate& gate);
