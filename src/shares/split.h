#pragma once

#include <cstddef>
#include <cstdint>

#include "console/messages.h"
#include "console/progress.h"
#include "shares/share_set.h"

// Bytes of input the split reads, divides and writes at a time with
// `share_count` share files.
std::size_t split_block_size(std::int32_t share_count);

// Splits the file at the path into `share_count` (2 to 9) share files beside
// it, with `workers` threads, or as many as pay on this machine when 0.
operation_status split_file(run_report& report, progress_meter& meter, const char* path,
                            std::int32_t share_count, int workers = 0);
