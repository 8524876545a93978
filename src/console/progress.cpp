#include "console/progress.h"

#include <cinttypes>

#include "console/messages.h"

std::uint64_t report_file_size(progress_meter& meter, std::uint64_t size)
{
    if (meter.size_report_calls++ != 0)
        return size;
    print_text("File size = ");
    if (size >= (UINT64_C(1) << 20))
        print_text("%" PRIu64 " MB ", size >> 20);
    else if (size >= (UINT64_C(1) << 10))
        print_text("%" PRIu64 " KB ", size >> 10);
    print_text("(%" PRIu64 " bytes)\n\n", size);
    return size;
}

namespace {

// The products wrap modulo 2^64 as the meter has always computed them; that
// only matters beyond 10^17 bytes.
void find_next_threshold(progress_meter& meter)
{
    std::int32_t percent = meter.progress_percent + 1;
    std::uint64_t product = meter.progress_total * static_cast<std::uint64_t>(percent);
    while (product / 100 <= meter.progress_count) {
        ++percent;
        product += meter.progress_total;
    }
    meter.progress_percent = percent;
    meter.progress_threshold = product / 100;
}

// The lines due at the byte that brought the count to its present value.
void print_due_lines(progress_meter& meter)
{
    if (meter.progress_count >= meter.progress_threshold) {
        print_text("  Processing... %3i%%%c", static_cast<int>(meter.progress_percent), 13);
        find_next_threshold(meter);
    }
    if (meter.progress_count >= meter.progress_total)
        print_text("  Processing... 100%%%c", 13);
}

}  // namespace

void advance_progress(progress_meter& meter, std::uint64_t bytes)
{
    // With nothing expected no percent can ever be reached: stay silent.
    if (meter.progress_total == 0) {
        meter.progress_count += bytes;
        return;
    }
    while (bytes > 0) {
        // The first count at which some line is due.
        std::uint64_t due =
            meter.progress_threshold < meter.progress_total ? meter.progress_threshold : meter.progress_total;
        if (due <= meter.progress_count)
            due = meter.progress_count + 1;
        if (due - meter.progress_count > bytes) {
            meter.progress_count += bytes;
            return;
        }
        bytes -= due - meter.progress_count;
        meter.progress_count = due;
        print_due_lines(meter);
    }
}
