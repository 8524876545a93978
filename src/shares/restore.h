#pragma once

#include <cstddef>

#include "console/progress.h"
#include "shares/engine_types.h"
#include "shares/operation.h"

// Bytes of every member the restore reads and combines at a time: with the
// write-back started a few megabytes at a time by the reporting thread,
// larger blocks cost fewer calls and waits than smaller ones, in memory
// and on the disk.
inline constexpr std::size_t restore_block_size = 512 * 1024;

// Rebuilds the file at the base name from every share file of its set, with
// the workers and blocks of `settings`, and shows how that ended: the pairs
// of its failure, or the completion pair.
operation_status restore_file(progress_meter& meter, const char* base,
                              const engine_settings& settings = engine_settings{});
