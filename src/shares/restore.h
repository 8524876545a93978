#pragma once

#include <cstddef>

#include "console/messages.h"
#include "console/progress.h"
#include "shares/engine_types.h"
#include "shares/operation.h"

// Bytes of every member the restore reads and combines at a time. With the
// write-back started block by block, 256 KiB keeps the disk busier than
// larger blocks: a 1 GiB restore of 3 took 1.5 s with these, 2.0 s with
// 512 KiB.
inline constexpr std::size_t restore_block_size = 256 * 1024;

// Rebuilds the file at the base name from every share file of its set, with
// the workers and blocks of `settings`.
operation_status restore_file(run_report& report, progress_meter& meter, const char* base,
                              const engine_settings& settings = engine_settings{});
