#pragma once

#include <cstddef>
#include <cstdint>

#include "console/progress.h"
#include "shares/engine_types.h"
#include "shares/operation.h"

// Bytes of input the split reads, divides and writes at a time with
// `share_count` share files, on a run that plans for `workers` workers
// (planned_workers in block_run.h).
std::size_t split_block_size(std::int32_t share_count, int workers);

// Splits the file at the path into `share_count` (2 to 9) share files beside
// it, with the workers and blocks of `settings`, and shows how that ended:
// the pairs of its failure, or the completion pair.
operation_status split_file(progress_meter& meter, const char* path, std::int32_t share_count,
                            const engine_settings& settings = engine_settings{});
