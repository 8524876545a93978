// The size report and the progress meter, against the lines they must print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/progress.h"
#include "test_support.h"

namespace {

// Captures the console text of the progress meter and the size report and compares it with exact
// expected strings. The meter tests describe a run as a list of percents: meter_lines turns the
// list into text, and count_bytes feeds the byte counts to a fresh meter. In those lists this
// negative value stands for the completion line.
constexpr int completion = -1;

std::string meter_lines(const std::vector<int>& percents)
{
    std::string lines;
    char line[32];
    for (int p : percents) {
        // The text is the same as for percent 100, so a list ending in 100, completion expects
        // that line twice.
        if (p == completion)
            std::snprintf(line, sizeof line, "  Processing... 100%%\r");
        else
            std::snprintf(line, sizeof line, "  Processing... %3d%%\r", p);
        lines += line;
    }
    return lines;
}

std::vector<int> percent_range(int from, int to)
{
    std::vector<int> percents;
    for (int p = from; p <= to; ++p)
        percents.push_back(p);
    return percents;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts `counted` bytes against `total` in calls of `chunk` bytes (the last
// call takes what is left) and returns the lines printed.
std::string count_bytes(std::uint64_t total, std::uint64_t counted, std::uint64_t chunk)
{
    return capture_output([&]() {
        progress_meter meter;
        meter.progress_total = total;
        // A chunk of 0 would never end this loop. With 500 bytes and chunks of 7 it makes 71 calls
        // and a last one of 3.
        for (std::uint64_t left = counted; left > 0;) {
            const std::uint64_t step = left < chunk ? left : chunk;
            advance_progress(meter, step);
            left -= step;
        }
    });
}

TEST(Meter, PrintsThePercentLinesOfEachTotal)
{
    struct meter_case {
        std::uint64_t total;
        std::uint64_t counted;
        std::vector<int> percents;
    };
    // Past the total the percents go on: with total 3, bytes 4, 5 and 6 print 134, 167 and 200,
    // each followed by another completion line.
    const std::vector<meter_case> cases = {
        {0, 0, {}},
        {0, 5, {}},  // nothing expected: silent, and the search ends
        {1, 1, {0, completion}},
        {2, 2, {0, 100, completion}},
        {3, 3, {0, 67, 100, completion}},
        {150, 150, join(join({0}, percent_range(2, 100)), {completion})},
        {500, 500, join(percent_range(0, 100), {completion})},
        {500, 250, percent_range(0, 50)},  // the file shrank: no completion line
        {3, 6, {0, 67, 100, completion, 134, completion, 167, completion, 200, completion}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "total " << c.total << ", counted " << c.counted);
        const std::string lines = meter_lines(c.percents);
        // The text must not depend on how the bytes are split into calls; UINT64_MAX passes them
        // all in one.
        EXPECT_EQ(count_bytes(c.total, c.counted, 1), lines);
        EXPECT_EQ(count_bytes(c.total, c.counted, 7), lines);
        EXPECT_EQ(count_bytes(c.total, c.counted, UINT64_MAX), lines);
    }
}

TEST(Meter, CountsBeyondFourGigabytesInFullWidth)
{
    const std::uint64_t total = (UINT64_C(1) << 33) + 1;
    // One byte more brings the line for 50, at the first count that needs more than 32 bits.
    EXPECT_EQ(count_bytes(total, (UINT64_C(1) << 32) - 1, UINT64_MAX), meter_lines(percent_range(0, 49)));
    EXPECT_EQ(count_bytes(total, UINT64_C(1) << 32, UINT64_MAX), meter_lines(percent_range(0, 50)));
    EXPECT_EQ(count_bytes(total, total, UINT64_C(1) << 30),
              meter_lines(join(percent_range(0, 100), {completion})));
}

TEST(SizeReport, ShowsTheLargestWholeUnitThenTheExactCount)
{
    struct size_case {
        std::uint64_t size;
        const char* text;
    };
    // Units round down: 1572864 bytes are 1.5 MB and show as 1 MB. Sizes beyond a gigabyte stay in
    // MB.
    const size_case cases[] = {
        {0, "File size = (0 bytes)\n\n"},
        {1023, "File size = (1023 bytes)\n\n"},
        {1024, "File size = 1 KB (1024 bytes)\n\n"},
        {1048575, "File size = 1023 KB (1048575 bytes)\n\n"},
        {1048576, "File size = 1 MB (1048576 bytes)\n\n"},
        {1572864, "File size = 1 MB (1572864 bytes)\n\n"},
        {UINT64_C(4294967296), "File size = 4096 MB (4294967296 bytes)\n\n"},
        {UINT64_C(1099511627779), "File size = 1048576 MB (1099511627779 bytes)\n\n"},
    };
    for (const auto& c : cases) {
        // Each case needs its own meter, because a meter prints only its first report.
        progress_meter meter;
        std::uint64_t reported = 0;
        EXPECT_EQ(capture_output([&]() { reported = report_file_size(meter, c.size); }), c.text);
        EXPECT_EQ(reported, c.size);
    }
}

TEST(SizeReport, LaterCallsArePlainAndReturnTheirOwnSize)
{
    progress_meter meter;
    bool sizes_right = false;
    const std::string output = capture_output([&]() {
        // The second and third calls print nothing, even for a repeated size, yet still return the
        // size they were given.
        sizes_right = report_file_size(meter, 2048) == 2048 && report_file_size(meter, 5) == 5 &&
                      report_file_size(meter, 2048) == 2048;
    });
    EXPECT_EQ(output, "File size = 2 KB (2048 bytes)\n\n");
    EXPECT_TRUE(sizes_right);
}

}  // namespace
