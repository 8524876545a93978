#include "shares/block_workers.h"

#include "platform/files.h"
#include "platform/memory_threads.h"
#include "platform/process.h"

void plan_blocks(block_board& board, std::uint64_t data_length, std::size_t block_size)
{
    board.data_length = data_length;
    board.block_size = block_size;
    board.block_count = (data_length + block_size - 1) / block_size;
}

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
    // Two per processor: a worker waits on the disk (its writes and their
    // write-back) about as long as it computes, and a second one keeps the
    // processor busy meanwhile.
    std::uint64_t count = 2 * static_cast<std::uint64_t>(processor_count());
    if (most > max_workers)
        most = max_workers;
    if (count > static_cast<std::uint64_t>(most))
        count = static_cast<std::uint64_t>(most);
    if (count > block_count)
        count = block_count;
    return count < 1 ? 1 : static_cast<int>(count);
}

std::uint8_t* take_worker_memory(block_board& board, std::size_t space_size, std::size_t* size)
{
    for (;;) {
        *size = space_size * static_cast<std::size_t>(board.workers);
        std::uint8_t* memory = memory_take(*size);
        if (memory != nullptr || board.workers == 1)
            return memory;
        board.workers /= 2;
    }
}

namespace {

void advance_writeback(void* context, std::uint64_t bytes)
{
    writeback_progress& progress = *static_cast<writeback_progress*>(context);
    progress.meter.advance(progress.meter.context, bytes);
    progress.done += bytes;
    if (progress.done - progress.written_back < writeback_stretch)
        return;
    const std::size_t length = static_cast<std::size_t>(progress.done - progress.written_back);
    for (int f = 0; f < progress.file_count; ++f)
        file_start_writeback(progress.files[f], progress.written_back, length);
    progress.written_back = progress.done;
}

// The next block for a worker, once it is within blocks_ahead of the
// report, so that every block taken has a place of its own in `finished`;
// false when there is none left to do: all are taken, or the next stands
// at or after a failure. (The report still goes up to a failure, as the
// blocks before it finish.)
bool take_block(block_board& board, std::uint64_t* block)
{
    std::unique_lock<std::mutex> hold(board.lock);
    board.room_made.wait(hold, [&]() {
        return board.next_block < board.reported + blocks_ahead || board.next_block >= board.block_count;
    });
    if (board.next_block >= board.block_count || board.failure.block <= board.next_block)
        return false;
    *block = board.next_block++;
    return true;
}

void finish_block(block_board& board, std::uint64_t block)
{
    {
        std::lock_guard<std::mutex> hold(board.lock);
        board.finished[block % blocks_ahead] = true;
    }
    board.block_finished.notify_one();
}

struct worker_start {
    block_board* board = nullptr;
    block_work work = nullptr;
    void* context = nullptr;
    int worker = 0;
};

// A worker waits until the number of workers is settled, then takes blocks
// in turn until its first failure, or until none is left before a failure.
void work_blocks(void* started)
{
    const worker_start& start = *static_cast<const worker_start*>(started);
    block_board& board = *start.board;
    {
        std::unique_lock<std::mutex> hold(board.lock);
        board.step_passed.wait(hold, [&]() { return board.started; });
    }
    std::uint64_t block = 0;
    while (take_block(board, &block)) {
        if (!start.work(start.context, start.worker, block))
            return;
        finish_block(board, block);
    }
}

// Reports the bytes of `block` done as the meter would count them: all of
// it, or up to the failure in it (`failure` as the board had it).
block_failure report_block(const block_board& board, const progress_report& progress, std::uint64_t block,
                           const block_failure& failure)
{
    if (failure.block <= block) {
        progress.advance(progress.context, failure.counted - block * board.block_size);
        return failure;
    }
    progress.advance(progress.context, block_length(board, block));
    return block_failure{};
}

// Reports the blocks in order until the last one, or the first failure;
// the meter prints from this thread only.
block_failure report_finished_blocks(block_board& board, const progress_report& progress)
{
    for (std::uint64_t block = 0; block < board.block_count; ++block) {
        bool& finished = board.finished[block % blocks_ahead];
        std::unique_lock<std::mutex> hold(board.lock);
        board.block_finished.wait(hold, [&]() { return finished || board.failure.block <= block; });
        const block_failure failure = board.failure;
        finished = false;
        board.reported = block + 1;
        hold.unlock();
        board.room_made.notify_all();
        if (report_block(board, progress, block, failure).block != no_block)
            return failure;
    }
    return block_failure{};
}

// No worker could be started: this thread does every block itself.
block_failure work_alone(block_board& board, const progress_report& progress, block_work work, void* context)
{
    for (std::uint64_t block = 0; block < board.block_count; ++block) {
        (void)work(context, 0, block);
        const block_failure failure = report_block(board, progress, block, board.failure);
        if (failure.block != no_block)
            return failure;
    }
    return block_failure{};
}

}  // namespace

progress_report writeback_report(writeback_progress& progress)
{
    return progress_report{advance_writeback, &progress};
}

void fail_block(block_board& board, std::uint64_t block, std::uint64_t counted, engine_error error)
{
    {
        std::lock_guard<std::mutex> hold(board.lock);
        if (block < board.failure.block)
            board.failure = block_failure{block, counted, error};
    }
    board.block_finished.notify_all();
    board.step_passed.notify_all();
    for (std::condition_variable& turn : board.turn)
        turn.notify_all();
}

bool begin_ordered_step(block_board& board, std::uint64_t block)
{
    std::unique_lock<std::mutex> hold(board.lock);
    board.turn[block % blocks_ahead].wait(
        hold, [&]() { return board.ordered_next == block || board.failure.block < block; });
    return board.ordered_next == block && !(board.failure.block < block);
}

void end_ordered_step(block_board& board, std::uint64_t block)
{
    {
        std::lock_guard<std::mutex> hold(board.lock);
        board.ordered_next = block + 1;
    }
    board.turn[(block + 1) % blocks_ahead].notify_all();
}

block_failure run_workers(block_board& board, const progress_report& progress, block_work work, void* context)
{
    platform_thread threads[max_workers];
    worker_start starts[max_workers];
    int started = 0;
    for (; started < board.workers; ++started) {
        starts[started] = worker_start{&board, work, context, started};
        if (!thread_start(&threads[started], work_blocks, &starts[started]))
            break;
    }
    {
        std::lock_guard<std::mutex> hold(board.lock);
        board.workers = started > 0 ? started : 1;
        board.started = true;
    }
    board.step_passed.notify_all();
    if (started == 0)
        return work_alone(board, progress, work, context);
    const block_failure failure = report_finished_blocks(board, progress);
    for (int w = 0; w < started; ++w)
        thread_join(&threads[w]);
    return failure;
}
