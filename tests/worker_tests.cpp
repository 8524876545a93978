// The engines' workers: a failure in the first or the last worker, at the
// first, a middle or the last block, stops the run with its message pair,
// the meter exactly as far as byte by byte, no trailer, and every thread
// joined; and the pads of concurrent workers never repeat.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fault_fixtures.h"

namespace {

// The meter's lines once `counted` of `total` data bytes are written (200
// bytes or more, where every percent has its own threshold). Writing
// counts three quarters of each byte (rounded up), the read-back the rest,
// so a failed write stops the meter by three quarters.
std::uint64_t counted_when_written(std::uint64_t written)
{
    return written - written / 4;
}

std::string meter_lines(std::uint64_t total, std::uint64_t written)
{
    const std::uint64_t counted = counted_when_written(written);
    std::string lines;
    char line[32];
    for (int p = 0; p <= 100 && counted > 0; ++p) {
        if (total * static_cast<std::uint64_t>(p) / 100 > counted)
            break;
        std::snprintf(line, sizeof line, "  Processing... %3d%%\r", p);
        lines += line;
    }
    if (counted >= total)
        lines += "  Processing... 100%\r";
    return lines;
}

// The meter lines of an output, as one string.
std::string meter_part(const std::string& output)
{
    std::string lines;
    for (std::size_t at = output.find("  Processing... "); at != std::string::npos;
         at = output.find("  Processing... ", at + 21))
        lines += output.substr(at, 21);
    return lines;
}

constexpr int workers = 4;
constexpr int blocks = 3 * workers;

class Workers : public EndToEnd {
protected:
    // Runs one engine on the fault program's table of system calls on
    // `workers` threads, with `faults` (VASTREL2_SEAM_FAULTS) and a time
    // limit: a thread that is never joined fails the test. With
    // `fails_first` ("seam" or "random"), that injector's failure comes
    // first in time and the other's waits for it (see failure_order.h).
    run_result run_engine(const std::vector<std::string>& args, const std::string& faults,
                          const std::string& fails_first = "")
    {
        const std::string marker = folder + ".marker";  // beside the folder, out of its listing
        std::remove(marker.c_str());
        const run_result result = run_in_child(folder, [&]() {
            setenv("VASTREL2_SEAM_FAULTS", faults.c_str(), 1);
            unsetenv("VASTREL2_SEAM_LOG");
            if (!fails_first.empty()) {
                setenv("VASTREL2_TEST_MARKER", marker.c_str(), 1);
                setenv("VASTREL2_TEST_FAILS_FIRST", fails_first.c_str(), 1);
            }
            alarm(60);
            std::vector<char*> argv;
            std::string runner_path = beside_tests(ENGINE_RUNNER);
            argv.push_back(runner_path.data());
            std::vector<std::string> words = args;
            for (auto& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(runner_path.c_str(), argv.data());
            return 98;
        });
        std::remove(marker.c_str());
        return result;
    }

    // The engine's own block sizes on `workers` workers: the split's with
    // `n` shares, the restore's.
    std::pair<std::uint64_t, std::uint64_t> block_sizes(int n)
    {
        const run_result result = run_engine({"blocks", std::to_string(n), std::to_string(workers)}, "");
        std::uint64_t split = 0;
        std::uint64_t restore = 0;
        std::sscanf(result.output.c_str(), "%lu %lu", &split, &restore);
        EXPECT_GT(split, 0U);
        return {split, restore};
    }

    // The blocks the table puts a failure in: the first worker's first and
    // a middle block, the last worker's middle block, the last block.
    static std::vector<std::uint64_t> chosen_blocks() { return {0, workers, 2 * workers - 1, blocks - 1}; }

    // A failed split leaves its members empty, so no restore takes them
    // for a set.
    void expect_no_trailer(const std::string& base)
    {
        const auto set = members(base);
        EXPECT_FALSE(set.empty());
        for (const auto& member : set)
            EXPECT_EQ(member, "");
    }
};

// The POSIX engine's: the engine runner is built for POSIX alone.
class WorkerFailures : public needing<Workers, need::posix_program> {};

// The faults of the table: reads of `part` fail from byte `from` on, or
// writes of it, as a full disk does.
std::string read_fails(const char* part, std::uint64_t from)
{
    return std::string("pread@") + part + ">" + std::to_string(from) + ":1+:EIO";
}

std::string write_fails(const char* part, std::uint64_t from)
{
    return std::string("pwrite@") + part + ">" + std::to_string(from) + ":1+:ENOSPC";
}

TEST_F(WorkerFailures, SplitFailuresStopAtTheirBlock)
{
    const int n = 3;
    const std::uint64_t block = block_sizes(n).first;
    const std::uint64_t size = blocks * block - 100;
    const std::string data = pseudo_random_bytes(size, 12);
    for (const std::uint64_t b : chosen_blocks()) {
        const std::uint64_t start = b * block;
        const std::uint64_t middle = start + (b == blocks - 1 ? (size - start) / 2 : block / 2);
        const std::uint64_t end = b == blocks - 1 ? size : start + block;
        struct fault_case {
            std::string fault;
            std::string fail_after;
            const char* message;
            std::uint64_t counted;  // 0: somewhere in the block
        };
        const fault_case cases[] = {
            {read_fails("input", middle), "", "?ERROR - Read input file failure.", middle},
            {write_fails("input-s*", middle), "", "?ERROR - Write output file failure.", end},
            {"", std::to_string(middle * (n - 1)), "?ERROR - Random number generation failure.", 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "block " << b << ", " << c.fault << " " << c.fail_after);
            write_file(at("input"), data);
            std::vector<std::string> args = {"split", "input", std::to_string(n), std::to_string(workers)};
            if (!c.fail_after.empty())
                args.push_back(c.fail_after);
            const run_result result = run_engine(args, c.fault);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
            const std::string lines = meter_part(result.output);
            if (c.counted != 0) {
                EXPECT_EQ(lines, meter_lines(size, c.counted));
            } else {
                EXPECT_EQ(lines.find("100%"), std::string::npos);
                EXPECT_GE(lines.size(), meter_lines(size, start + 1).size());
                EXPECT_LE(lines.size(), meter_lines(size, end).size());
            }
            expect_no_trailer("input");
            empty_folder();
        }
    }
}

TEST_F(WorkerFailures, TwoFailuresShowThePairAndMeterOfTheFirstInBlockOrder)
{
    // Two workers fail, each in its own way: blocks 1 and 3 belong to
    // different workers, and whichever fails first in time, the one that
    // byte-by-byte order meets first is what the user sees. In the rows that
    // name an injector, its failure, the later one in block order, is made
    // to come first in time, and the earlier one waits until that worker has
    // stopped: a rule that kept the first in time fails on every run. (The
    // later block cannot fail before the earlier one has passed the in-order
    // step, unless its read fails at its very start: so these two orders.)
    const int n = 3;
    const std::uint64_t block = block_sizes(n).first;
    const std::uint64_t size = blocks * block - 100;
    const auto middle = [&](std::uint64_t b) { return b * block + block / 2; };
    const auto random_at = [&](std::uint64_t b) { return std::to_string(middle(b) * (n - 1)); };
    struct two_failures {
        std::string fault;
        std::string random_fails_after;
        const char* message;
        std::uint64_t first_block;
        std::uint64_t counted;  // 0: somewhere in the first block
        const char* fails_first;  // "": in whichever order the threads meet them
    };
    const two_failures cases[] = {
        {write_fails("input-s*", middle(1)), random_at(3), "?ERROR - Write output file failure.", 1,
         2 * block, "random"},
        {read_fails("input", middle(1)), random_at(3), "?ERROR - Read input file failure.", 1, middle(1),
         ""},
        {read_fails("input", middle(3)), random_at(1), "?ERROR - Random number generation failure.", 1, 0,
         ""},
        {write_fails("input-s*", middle(3)), random_at(1), "?ERROR - Random number generation failure.", 1,
         0, ""},
        {read_fails("input", 3 * block), random_at(1), "?ERROR - Random number generation failure.", 1, 0,
         "seam"},
    };
    const std::string data = pseudo_random_bytes(size, 14);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fault << " and random from " << c.random_fails_after << ", first "
                                        << c.fails_first);
        write_file(at("input"), data);
        const run_result result = run_engine(
            {"split", "input", std::to_string(n), std::to_string(workers), c.random_fails_after}, c.fault, c.fails_first);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        const std::string lines = meter_part(result.output);
        if (c.counted != 0) {
            EXPECT_EQ(lines, meter_lines(size, c.counted));
        } else {
            EXPECT_GE(lines.size(), meter_lines(size, c.first_block * block + 1).size());
            EXPECT_LE(lines.size(), meter_lines(size, (c.first_block + 1) * block).size());
        }
        expect_no_trailer("input");
        empty_folder();
    }
}

TEST_F(WorkerFailures, RestoreFailuresStopAtTheirBlock)
{
    const std::uint64_t block = block_sizes(2).second;
    const std::uint64_t size = blocks * block - 100;
    write_file(at("source"), pseudo_random_bytes(size, 13));
    ASSERT_EQ(run_engine({"split", "source", "2", std::to_string(workers)}, "").status, 0);
    std::filesystem::rename(at("source"), at("original"));
    for (const std::uint64_t b : chosen_blocks()) {
        const std::uint64_t start = b * block;
        const std::uint64_t middle = start + (b == blocks - 1 ? (size - start) / 2 : block / 2);
        SCOPED_TRACE(testing::Message() << "block " << b);
        // A member that fails to read there.
        run_result result = run_engine({"restore", "source", std::to_string(workers)},
                                       read_fails("source-s*", middle));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("?ERROR - Read input file failure."), std::string::npos);
        EXPECT_EQ(meter_part(result.output), meter_lines(size, middle));
        EXPECT_FALSE(exists(at("source")));

        // The restored file that cannot be written there: the restore stops
        // at that block, shows no verdict, and leaves nothing under the name.
        const std::uint64_t end = std::min(size, start + block);
        result =
            run_engine({"restore", "source", std::to_string(workers)}, write_fails("*.partial", middle));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output.find("File["), std::string::npos);
        EXPECT_NE(result.output.find("?ERROR - Write output file failure."), std::string::npos);
        EXPECT_EQ(meter_part(result.output), meter_lines(size, end));
        EXPECT_FALSE(exists(at("source")));
    }
}

TEST_F(Workers, PadsOfConcurrentWorkersNeverRepeat)
{
    // Zeros in: every 4 KiB block of a member is pads or their XOR, and any
    // two that are equal would mean a pad stream used twice. (With two
    // shares the members are equal by design: each is the other's pad.)
    const std::size_t size = 6 << 20;
    for (const int n : {2, 9}) {
        SCOPED_TRACE(n);
        write_file(at("zeros"), std::string(size, '\0'));
        ASSERT_EQ(run_program(folder, {"zeros"}, "vastrel" + std::to_string(n) + ".exe").status, 0);
        const auto set = members("zeros");
        ASSERT_EQ(set.size(), static_cast<std::size_t>(n));
        std::set<std::string> seen;
        std::size_t count = 0;
        for (std::size_t k = 0; k < (n == 2 ? 1U : set.size()); ++k)
            for (std::size_t offset = 0; offset + 4096 <= size; offset += 4096, ++count)
                seen.insert(set[k].substr(offset, 4096));
        EXPECT_EQ(seen.size(), count);
        EXPECT_EQ(xor_of_members(set), std::string(size, '\0'));
        empty_folder();
    }
}

}  // namespace
