// What the split and the restore share with their workers and their callers:
// how a run is asked for, how its data step fails, and where it reports
// the bytes it finished.
#pragma once

#include <cstddef>
#include <cstdint>

// How an engine's data step failed.
enum class engine_error { none, read_failed, write_failed, random_failed };

// What an engine is asked to run with. Zero means its own choice: as many
// workers as pay on this machine, and the engine's own block size. Tests
// choose small blocks, and a worker count, to reach block edges cheaply.
struct engine_settings {
    int workers = 0;
    std::size_t block_size = 0;
};

// Told of data bytes done, in order: the engine's meter.
struct progress_report {
    void (*advance)(void* context, std::uint64_t bytes) = nullptr;
    void* context = nullptr;
};
