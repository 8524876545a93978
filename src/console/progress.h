// The one-time size report and the percentage progress meter.
#pragma once

#include <cstdint>

// The meter of one run, with its size report. The engine stores
// progress_total once, before its first data byte.
struct progress_meter {
    std::uint64_t progress_count = 0;      // bytes counted so far
    std::uint64_t progress_threshold = 0;  // the count at which the next percent line is due
    std::int32_t progress_percent = 0;     // the percent that line will show
    std::uint64_t progress_total = 0;      // the count the engine expects in all
    std::uint32_t size_report_calls = 0;   // only the first call prints
};

// Returns the size of an opened file, given as its open stream reports it;
// the first call of the run also prints it as "File size = ...".
std::uint64_t report_file_size(progress_meter& meter, std::uint64_t size);

// Counts the given number of data bytes and prints exactly the percent and
// completion lines that counting them one at a time would print.
void advance_progress(progress_meter& meter, std::uint64_t bytes);
