// The hand-out of blocks to the workers, on a run of its own: a block that
// is held up after its in-order step must not hold up the blocks after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_watchdog.h"
#include "shares/block_run.h"
#include "shares/write_gate.h"

namespace {

constexpr int workers = 4;
constexpr std::uint64_t awaited = 3 * workers;  // blocks that must finish while block 0 is held

struct held_run {
    std::mutex lock;
    std::condition_variable finished_one;
    std::uint64_t finished_others = 0;
    std::uint64_t finished_meanwhile = 0;  // when block 0 went on
    std::uint64_t highest_while_held = 0;
    bool holding = true;
    bool others_went_on = false;
};

// Every block passes the in-order step, as the split's do; block 0 then
// waits for later blocks to finish.
bool held_work(void* context, const block_job& job)
{
    held_run& run = *static_cast<held_run*>(context);
    const std::uint64_t block = job.block;
    if (!begin_ordered_step(job))
        return false;
    end_ordered_step(job);
    std::unique_lock<std::mutex> hold(run.lock);
    if (block == 0) {
        run.others_went_on = run.finished_one.wait_for(hold, std::chrono::seconds(5),
                                                       [&]() { return run.finished_others >= awaited; });
        run.finished_meanwhile = run.finished_others;
        run.holding = false;
        return true;
    }
    if (run.holding)
        run.highest_while_held = std::max(run.highest_while_held, block);
    ++run.finished_others;
    run.finished_one.notify_all();
    return true;
}

void count_bytes(void* context, std::uint64_t bytes)
{
    *static_cast<std::uint64_t*>(context) += bytes;
}

}  // namespace

TEST(BlockRun, AHeldUpBlockHoldsUpNoLaterBlockAndTheReportStaysInOrder)
{
    constexpr std::size_t block_size = 4096;
    constexpr std::uint64_t block_count = blocks_ahead + 8;
    block_run blocks;
    ASSERT_TRUE(take_block_run(blocks, block_request{block_count * block_size - 5, block_size, 16, workers, 0, &test_watchdog()}));
    ASSERT_EQ(blocks.workers, workers);
    ASSERT_EQ(blocks.block_count, block_count);
    held_run run;
    std::uint64_t reported = 0;
    const engine_error error = run_blocks(blocks, progress_report{count_bytes, &reported}, held_work, &run);
    EXPECT_EQ(error, engine_error::none);
    EXPECT_TRUE(run.others_went_on) << "only " << run.finished_meanwhile << " later blocks finished meanwhile";
    // The workers stay within blocks_ahead of the report, which waits for block 0.
    EXPECT_LT(run.highest_while_held, blocks_ahead);
    EXPECT_EQ(run.finished_others, block_count - 1);
    EXPECT_EQ(reported, blocks.data_length);
    release_block_run(blocks);
}

namespace {

// A run whose blocks fail where the table says: `late` fails first in time,
// and `early`, before it in block order, waits for that.
struct failing_run {
    std::uint64_t early_block = 0;
    std::size_t early_position = 0;
    failing_byte early_counted = failing_byte::uncounted;
    std::uint64_t late_block = UINT64_MAX;
    std::mutex lock;
    std::condition_variable late_failed;
    bool late_done = false;
};

bool failing_work(void* context, const block_job& job)
{
    failing_run& run = *static_cast<failing_run*>(context);
    if (job.block == run.late_block) {
        fail_block(job, 0, failing_byte::counted, engine_error::write_failed);
        std::lock_guard<std::mutex> hold(run.lock);
        run.late_done = true;
        run.late_failed.notify_all();
        return false;
    }
    if (job.block != run.early_block)
        return true;
    if (run.late_block != UINT64_MAX) {
        std::unique_lock<std::mutex> hold(run.lock);
        run.late_failed.wait_for(hold, std::chrono::seconds(5), [&]() { return run.late_done; });
    }
    fail_block(job, run.early_position, run.early_counted, engine_error::read_failed);
    return false;
}

}  // namespace

TEST(BlockRun, TheMeterStopsAtTheFailingByteOrJustAfterItAndTheFirstFailureInBlockOrderIsTheRuns)
{
    constexpr std::size_t block_size = 1000;
    constexpr std::uint64_t data_length = 10 * block_size - 3;
    struct failure_case {
        std::uint64_t block;
        std::size_t position;
        failing_byte counted;
        std::uint64_t late_block;  // UINT64_MAX: none
        std::uint64_t reported;
    };
    const failure_case cases[] = {
        {0, 0, failing_byte::uncounted, UINT64_MAX, 0},
        {0, 0, failing_byte::counted, UINT64_MAX, 1},
        {5, 499, failing_byte::uncounted, UINT64_MAX, 5499},
        {5, 499, failing_byte::counted, UINT64_MAX, 5500},
        {9, 996, failing_byte::counted, UINT64_MAX, data_length},  // the last byte of the last block
        {2, 10, failing_byte::uncounted, 6, 2010},
        {2, 10, failing_byte::counted, 3, 2011},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " at " << c.position << ", later " << c.late_block);
        for (const int asked : {1, workers}) {
            block_run blocks;
            ASSERT_TRUE(take_block_run(blocks, block_request{data_length, block_size, 16, asked, 0, &test_watchdog()}));
            failing_run run;
            run.early_block = c.block;
            run.early_position = c.position;
            run.early_counted = c.counted;
            run.late_block = asked > 1 ? c.late_block : UINT64_MAX;
            std::uint64_t reported = 0;
            EXPECT_EQ(run_blocks(blocks, progress_report{count_bytes, &reported}, failing_work, &run),
                      engine_error::read_failed);
            EXPECT_EQ(reported, c.reported);
            release_block_run(blocks);
        }
    }
}

namespace {

// Where the failing block fails: before its in-order step, after it, or in
// a run whose blocks take no such step (as the restore's), at once or once
// the report waits for it.
enum class failing_where { before_step, after_step, no_step, reported_first };

// A run whose block `failing` fails: what every other block did, as its
// worker saw it. A later block that reaches the step once the failure is
// in must not pass it; the failing block's worker waits for the next block
// to be taken first, and after the failing block's step, the next block
// comes to the step only once the failure is in.
struct stopped_run {
    std::uint64_t failing = 0;
    failing_where where = failing_where::before_step;
    std::mutex lock;
    std::condition_variable changed;
    bool next_at_step = false;
    bool failed = false;
    std::uint64_t taken_after_failure = 0;   // blocks whose work began after it
    std::uint64_t passed_after_failing = 0;  // blocks after the failing one that passed the step
    std::atomic<std::uint64_t> reported{0};  // as the report counted them
};

void count_stopped(void* context, std::uint64_t bytes)
{
    static_cast<stopped_run*>(context)->reported += bytes;
}

void fail_and_tell(stopped_run& run, const block_job& job)
{
    fail_block(job, 0, failing_byte::counted, engine_error::write_failed);
    std::lock_guard<std::mutex> hold(run.lock);
    run.failed = true;
    run.changed.notify_all();
}

// Waits, in the order the case needs, for the next block at the step or
// for the failure; false when the block has nothing more to do.
bool wait_for_case(stopped_run& run, const block_job& job)
{
    std::unique_lock<std::mutex> hold(run.lock);
    if (run.failed)
        ++run.taken_after_failure;
    if (run.where == failing_where::reported_first && job.block == run.failing) {
        // The report waits for this block by the time it fails.
        hold.unlock();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (run.reported < job.start && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }
    if (run.where == failing_where::no_step || run.where == failing_where::reported_first)
        return job.block == run.failing;
    if (job.block == run.failing + 1) {
        run.next_at_step = true;
        run.changed.notify_all();
        if (run.where == failing_where::after_step)
            run.changed.wait_for(hold, std::chrono::seconds(5), [&]() { return run.failed; });
    }
    if (job.block == run.failing)
        run.changed.wait_for(hold, std::chrono::seconds(5), [&]() { return run.next_at_step; });
    return true;
}

bool stopped_work(void* context, const block_job& job)
{
    stopped_run& run = *static_cast<stopped_run*>(context);
    if (!wait_for_case(run, job))
        return true;
    if (job.block == run.failing && run.where != failing_where::after_step) {
        // Let the next block's worker come to wait at the step.
        if (run.where == failing_where::before_step)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fail_and_tell(run, job);
        return false;
    }
    if (!begin_ordered_step(job))
        return false;
    if (job.block > run.failing) {
        std::lock_guard<std::mutex> hold(run.lock);
        ++run.passed_after_failing;
    }
    end_ordered_step(job);
    if (job.block == run.failing) {
        fail_and_tell(run, job);
        return false;
    }
    return true;
}

}  // namespace

// A failed block stops the run: the blocks after it are neither taken (so
// neither read, drawn for nor written) once the failure is in, beyond the
// one each other worker already held, nor let through the in-order step,
// whether the failure came before the failing block's own step or after.
TEST(BlockRun, AFailureStopsTheOtherWorkersAndNoLaterBlockPassesTheInOrderStep)
{
    constexpr std::size_t block_size = 16;
    constexpr std::uint64_t block_count = 400;
    const failing_where cases[] = {failing_where::before_step, failing_where::after_step, failing_where::no_step,
                                   failing_where::reported_first};
    for (const failing_where where : cases) {
        for (const std::uint64_t failing : {std::uint64_t{0}, std::uint64_t{5}}) {
            // A failing block's worker alone: none other wakes the report.
            const int asked = where == failing_where::reported_first && failing == 5 ? 1 : workers;
            SCOPED_TRACE(testing::Message() << "block " << failing << " fails, case " << static_cast<int>(where));
            block_run blocks;
            ASSERT_TRUE(take_block_run(blocks, block_request{block_count * block_size, block_size, 16, asked, 0,
                                                             &test_watchdog()}));
            stopped_run run;
            run.failing = failing;
            run.where = where;
            EXPECT_EQ(run_blocks(blocks, progress_report{count_stopped, &run}, stopped_work, &run),
                      engine_error::write_failed);
            EXPECT_EQ(run.reported.load(), failing * block_size + 1);
            EXPECT_EQ(run.passed_after_failing, 0U);
            EXPECT_LT(run.taken_after_failure, static_cast<std::uint64_t>(workers));
            release_block_run(blocks);
        }
    }
}

// The write gate: never more than its places inside at once, and every
// worker that waits gets through (a lost wake-up would hang the run, which
// the test's time limit ends).
// The split's workers go first to a file nobody is writing: a gate with
// one worker inside is not empty, even with a place left.
TEST(WriteGate, IsEnteredWithoutWaitingOnlyWhenEmpty)
{
    write_gate gate;
    gate.watchdog = &test_watchdog();
    ASSERT_TRUE(enter_gate_if_empty(gate));
    ASSERT_FALSE(enter_gate_if_empty(gate));  // else the next would wait for ever
    enter_gate(gate);
    EXPECT_FALSE(enter_gate_if_empty(gate));
    leave_gate(gate);
    leave_gate(gate);
    EXPECT_TRUE(enter_gate_if_empty(gate));
    leave_gate(gate);
}

TEST(WriteGate, LetsAtMostItsPlacesInAndEveryWaiterThrough)
{
    write_gate gate;
    gate.watchdog = &test_watchdog();
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> passed{0};
    constexpr int threads = 8;
    constexpr int rounds = 2000;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&]() {
            for (int r = 0; r < rounds; ++r) {
                enter_gate(gate);
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --inside;
                leave_gate(gate);
                ++passed;
            }
        });
    for (std::thread& thread : running)
        thread.join();
    EXPECT_EQ(passed.load(), threads * rounds);
    EXPECT_LE(most.load(), gate_places);
    // Two places are used: one writer and one ready to follow.
    EXPECT_EQ(most.load(), gate_places);
}
