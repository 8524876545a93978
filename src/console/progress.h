// The one-time size report and the percentage progress meter.
#pragma once

#include <cstdint>

// Calls of report_file_size so far; only the first one prints.
extern std::uint32_t size_report_calls;

// Bytes counted so far, the count at which the next percent line is due, the
// percent it will show, and the count the engine expects in all.
extern std::uint64_t progress_count;
extern std::uint64_t progress_threshold;
extern std::int32_t progress_percent;
extern std::uint64_t progress_total;

// Returns the size of the file at the path; the first call of the process
// also prints it as "File size = ...".
std::uint64_t report_file_size(const char* path);

// Counts the given number of data bytes and prints exactly the percent and
// completion lines that counting them one at a time would print.
void advance_progress(std::uint64_t bytes);
