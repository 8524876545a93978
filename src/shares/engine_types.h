// What the split and the restore share with their workers and their callers:
// how a run is asked for, how its data step fails, and where it reports
// the bytes it finished.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// How an engine's data step failed.
enum class engine_error { none, read_failed, write_failed, random_failed };

struct kernel_set;

// A deadline on every wait of an engine's threads, for the tests: a wait
// that outlasts it is a hang, and `stalled` is told what the wait was for.
// It does not return (it ends the test binary), so the hang fails within
// seconds, naming where it stood.
struct engine_watchdog {
    std::chrono::milliseconds deadline;
    void (*stalled)(const char* waited_for);
};

// What an engine is asked to run with. Zero means its own choice: as many
// workers as pay on this machine, the engine's own block size, and the
// split's byte kernels those chosen for this processor. Tests choose small
// blocks, and a worker count, to reach block edges cheaply, kernels of
// their own to see which the split runs, and a watchdog on its waits.
struct engine_settings {
    int workers = 0;
    std::size_t block_size = 0;
    const kernel_set* kernels = nullptr;
    const engine_watchdog* watchdog = nullptr;
};

// Told of data bytes done, in order: the engine's meter.
struct progress_report {
    void (*advance)(void* context, std::uint64_t bytes) = nullptr;
    void* context = nullptr;
};
