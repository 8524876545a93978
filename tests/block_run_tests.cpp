// The hand-out of blocks to the workers, on a run of its own: a block that
// is held up after its in-order step must not hold up the blocks after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shares/block_run.h"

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
    ASSERT_TRUE(take_block_run(blocks, block_request{block_count * block_size - 5, block_size, 16, workers, 0}));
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
