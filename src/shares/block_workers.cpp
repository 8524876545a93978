#include "shares/block_workers.h"

#include <functional>
#include <thread>

#include "platform/platform.h"

std::size_t block_length(const block_board& board, std::uint64_t block)
{
    const std::uint64_t start = block * board.block_size;
    const std::uint64_t left = board.data_length - start;
    return left < board.block_size ? static_cast<std::size_t>(left) : board.block_size;
}

int worker_count(int asked, std::uint64_t block_count, int most)
{
    if (asked > 0)
        return asked < max_workers ? asked : max_workers;
    std::uint64_t count = processor_count();
    if (most > max_workers)
        most = max_workers;
    if (count > static_cast<std::uint64_t>(most))
        count = static_cast<std::uint64_t>(most);
    if (count > block_count)
        count = block_count;
    return count < 1 ? 1 : static_cast<int>(count);
}

namespace {

// Whether block `block` is still to be done.
bool block_wanted(block_board& board, std::uint64_t block)
{
    std::lock_guard<std::mutex> hold(board.lock);
    return board.failure.block == no_block || block < board.failure.block;
}

// Block `block`, taken by `worker`, is done.
void finish_block(block_board& board, int worker, std::uint64_t block)
{
    {
        std::lock_guard<std::mutex> hold(board.lock);
        board.finished[worker] = block / static_cast<std::uint64_t>(board.workers) + 1;
    }
    board.block_finished.notify_one();
}

// Worker w takes blocks w, w + W, w + 2W, ... until its first failure or a
// failure before its next block.
void work_blocks(block_board& board, block_work work, void* context, int worker)
{
    for (std::uint64_t block = static_cast<std::uint64_t>(worker); block < board.block_count;
         block += static_cast<std::uint64_t>(board.workers)) {
        if (!block_wanted(board, block) || !work(context, worker, block))
            return;
        finish_block(board, worker, block);
    }
}

}  // namespace

void fail_block(block_board& board, std::uint64_t block, std::uint64_t counted, int kind)
{
    {
        std::lock_guard<std::mutex> hold(board.lock);
        if (block < board.failure.block)
            board.failure = block_failure{block, counted, kind};
    }
    board.block_finished.notify_all();
    board.step_passed.notify_all();
}

bool begin_ordered_step(block_board& board, std::uint64_t block)
{
    std::unique_lock<std::mutex> hold(board.lock);
    board.step_passed.wait(hold, [&]() { return board.ordered_next == block || board.failure.block < block; });
    return board.ordered_next == block && !(board.failure.block < block);
}

void end_ordered_step(block_board& board, std::uint64_t block)
{
    {
        std::lock_guard<std::mutex> hold(board.lock);
        board.ordered_next = block + 1;
    }
    board.step_passed.notify_all();
}

namespace {

// Counts the blocks on the meter in order until the last one, or the first
// failure; the meter prints from this thread only.
block_failure count_finished_blocks(block_board& board, progress_meter& meter)
{
    for (std::uint64_t block = 0; block < board.block_count; ++block) {
        const int worker = static_cast<int>(block % static_cast<std::uint64_t>(board.workers));
        const std::uint64_t needed = block / static_cast<std::uint64_t>(board.workers) + 1;
        std::unique_lock<std::mutex> hold(board.lock);
        board.block_finished.wait(hold,
                                  [&]() { return board.finished[worker] >= needed || board.failure.block <= block; });
        if (board.failure.block <= block) {
            const block_failure failure = board.failure;
            hold.unlock();
            advance_progress(meter, failure.counted - block * board.block_size);
            return failure;
        }
        hold.unlock();
        advance_progress(meter, block_length(board, block));
    }
    return block_failure{};
}

}  // namespace

block_failure run_workers(block_board& board, progress_meter& meter, block_work work, void* context)
{
    std::thread threads[max_workers];
    for (int w = 0; w < board.workers; ++w)
        threads[w] = std::thread(work_blocks, std::ref(board), work, context, w);
    const block_failure failure = count_finished_blocks(board, meter);
    for (int w = 0; w < board.workers; ++w)
        threads[w].join();
    return failure;
}
