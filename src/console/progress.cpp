#include "console/progress.h"

#include <cinttypes>
#include <cstdio>

#include "platform/platform.h"

std::uint64_t progress_count = 0;
std::uint64_t progress_threshold = 0;
std::int32_t progress_percent = 0;
std::uint64_t progress_total = 0;

std::uint32_t size_report_calls = 0;

std::uint64_t report_file_size(const char* path)
{
    const std::uint64_t size = path_size(path);
    if (size_report_calls++ != 0)
        return size;
    std::printf("File size = ");
    if (size >= (UINT64_C(1) << 20))
        std::printf("%" PRIu64 " MB ", size >> 20);
    else if (size >= (UINT64_C(1) << 10))
        std::printf("%" PRIu64 " KB ", size >> 10);
    std::printf("(%" PRIu64 " bytes)\n\n", size);
    return size;
}

// The products wrap modulo 2^64 as the meter has always computed them; that
// only matters beyond 10^17 bytes.
static void find_next_threshold()
{
    std::int32_t percent = progress_percent + 1;
    std::uint64_t product = progress_total * static_cast<std::uint64_t>(percent);
    while (product / 100 <= progress_count) {
        ++percent;
        product += progress_total;
    }
    progress_percent = percent;
    progress_threshold = product / 100;
}

// The lines due at the byte that brought the count to its present value.
static void print_due_lines()
{
    if (progress_count >= progress_threshold) {
        std::printf("  Processing... %3i%%%c", static_cast<int>(progress_percent), 13);
        find_next_threshold();
    }
    if (progress_count >= progress_total)
        std::printf("  Processing... 100%%%c", 13);
    std::fflush(stdout);
}

void advance_progress(std::uint64_t bytes)
{
    // With nothing expected no percent can ever be reached: stay silent.
    if (progress_total == 0) {
        progress_count += bytes;
        return;
    }
    while (bytes > 0) {
        // The first count at which some line is due.
        std::uint64_t due = progress_threshold < progress_total ? progress_threshold : progress_total;
        if (due <= progress_count)
            due = progress_count + 1;
        if (due - progress_count > bytes) {
            progress_count += bytes;
            return;
        }
        bytes -= due - progress_count;
        progress_count = due;
        print_due_lines();
    }
}
