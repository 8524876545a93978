// The hand-out of blocks to the workers, on a board of its own: a block that
// is held up after its in-order step must not hold up the blocks after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shares/block_workers.h"

namespace {

constexpr int workers = 4;
constexpr std::uint64_t awaited = 3 * workers;  // blocks that must finish while block 0 is held

struct held_run {
    block_board* board = nullptr;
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
bool held_work(void* context, int, std::uint64_t block)
{
    held_run& run = *static_cast<held_run*>(context);
    if (!begin_ordered_step(*run.board, block))
        return false;
    end_ordered_step(*run.board, block);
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

TEST(BlockWorkers, AHeldUpBlockHoldsUpNoLaterBlockAndTheReportStaysInOrder)
{
    constexpr std::size_t block_size = 4096;
    constexpr std::uint64_t block_count = blocks_ahead + 8;
    block_board board;
    plan_blocks(board, block_count * block_size - 5, block_size);
    board.workers = worker_count(workers, board.block_count, workers);
    ASSERT_EQ(board.workers, workers);
    held_run run;
    run.board = &board;
    std::uint64_t reported = 0;
    const block_failure failure = run_workers(board, progress_report{count_bytes, &reported}, held_work, &run);
    EXPECT_EQ(failure.block, no_block);
    EXPECT_TRUE(run.others_went_on) << "only " << run.finished_meanwhile << " later blocks finished meanwhile";
    // The workers stay within blocks_ahead of the report, which waits for block 0.
    EXPECT_LT(run.highest_while_held, blocks_ahead);
    EXPECT_EQ(run.finished_others, block_count - 1);
    EXPECT_EQ(reported, board.data_length);
}
