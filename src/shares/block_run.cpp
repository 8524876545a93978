#include "shares/block_run.h"

#include <condition_variable>
#include <mutex>

#include "platform/files.h"
#include "platform/memory_threads.h"
#include "platform/process.h"
#include "shares/engine_wait.h"

namespace {

constexpr std::uint64_t no_block = UINT64_MAX;

// The first failure in block order: the per-byte algorithm would have
// stopped there, so blocks before it still finish and blocks after it stop.
struct block_failure {
    std::uint64_t block = no_block;
    std::uint64_t counted = 0;  // the data bytes the meter shows in all
    engine_error error = engine_error::none;
};

}  // namespace

// What the workers and the calling thread share, under `lock`; it lives on
// the calling thread's stack for as long as run_blocks runs.
struct block_board {
    const block_run* run = nullptr;
    std::mutex lock;
    std::condition_variable block_finished;  // the calling thread waits on it
    std::condition_variable step_passed;     // workers wait on it for the start
    std::condition_variable room_made;       // workers wait on it for a block within blocks_ahead
    // The worker of block b waits for its in-order step on turn[b % blocks_ahead], which no
    // other waits on: the step before wakes that worker alone, not every one.
    std::condition_variable turn[blocks_ahead];
    bool started = false;          // the workers may begin
    std::uint64_t next_block = 0;  // the next block a worker takes
    std::uint64_t reported = 0;    // the blocks reported so far
    bool finished[blocks_ahead] = {};  // block b finished and not yet reported, at b % blocks_ahead
    block_failure failure;
    std::uint64_t ordered_next = 0;  // the next block of the in-order step
};

namespace {

// The workers for a run of that many blocks: `asked` when it is not 0 (up
// to max_workers), otherwise as many as pay on this machine, at most `most`
// (what their memory allows).
int worker_count(int asked, std::uint64_t block_count, int most)
{
    const int planned = planned_workers(asked);
    if (asked > 0)
        return planned;
    std::uint64_t count = static_cast<std::uint64_t>(planned);
    if (count > static_cast<std::uint64_t>(most))
        count = static_cast<std::uint64_t>(most);
    if (count > block_count)
        count = block_count;
    return count < 1 ? 1 : static_cast<int>(count);
}

std::size_t block_length(const block_run& run, std::uint64_t block)
{
    const std::uint64_t start = block * run.block_size;
    const std::uint64_t left = run.data_length - start;
    return left < run.block_size ? static_cast<std::size_t>(left) : run.block_size;
}

block_job job_of(block_board& board, int worker, std::uint64_t block)
{
    const block_run& run = *board.run;
    return block_job{&board, block, block * run.block_size, block_length(run, block), worker,
                     run.memory + run.space_size * static_cast<std::size_t>(worker)};
}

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
    const std::uint64_t block_count = board.run->block_count;
    std::unique_lock<std::mutex> hold(board.lock);
    engine_wait(board.room_made, hold, board.run->watchdog, "room for a worker's next block", [&]() {
        return board.next_block < board.reported + blocks_ahead || board.next_block >= block_count;
    });
    if (board.next_block >= block_count || board.failure.block <= board.next_block)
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

// A worker waits until the run has started every worker it could, then
// takes blocks in turn until its first failure, or until none is left
// before a failure.
void work_blocks(void* started)
{
    const worker_start& start = *static_cast<const worker_start*>(started);
    block_board& board = *start.board;
    {
        std::unique_lock<std::mutex> hold(board.lock);
        engine_wait(board.step_passed, hold, board.run->watchdog, "the start of the workers",
                    [&]() { return board.started; });
    }
    std::uint64_t block = 0;
    while (take_block(board, &block)) {
        if (!start.work(start.context, job_of(board, start.worker, block)))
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
        progress.advance(progress.context, failure.counted - block * board.run->block_size);
        return failure;
    }
    progress.advance(progress.context, block_length(*board.run, block));
    return block_failure{};
}

// Reports the blocks in order until the last one, or the first failure;
// the meter prints from this thread only.
block_failure report_finished_blocks(block_board& board, const progress_report& progress)
{
    for (std::uint64_t block = 0; block < board.run->block_count; ++block) {
        bool& finished = board.finished[block % blocks_ahead];
        std::unique_lock<std::mutex> hold(board.lock);
        engine_wait(board.block_finished, hold, board.run->watchdog, "the next block in order to finish or fail",
                    [&]() { return finished || board.failure.block <= block; });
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
    for (std::uint64_t block = 0; block < board.run->block_count; ++block) {
        (void)work(context, job_of(board, 0, block));
        const block_failure failure = report_block(board, progress, block, board.failure);
        if (failure.block != no_block)
            return failure;
    }
    return block_failure{};
}

block_failure run_board(block_board& board, const progress_report& progress, block_work work, void* context)
{
    platform_thread threads[max_workers];
    worker_start starts[max_workers];
    int started = 0;
    for (; started < board.run->workers; ++started) {
        starts[started] = worker_start{&board, work, context, started};
        if (!thread_start(&threads[started], work_blocks, &starts[started]))
            break;
    }
    {
        std::lock_guard<std::mutex> hold(board.lock);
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

}  // namespace

int planned_workers(int asked)
{
    if (asked > 0)
        return asked < max_workers ? asked : max_workers;
    // One per processor, and two at least, so that one worker's read or
    // write goes on while the other computes.
    const unsigned processors = processor_count();
    if (processors < 2)
        return 2;
    return processors < static_cast<unsigned>(max_workers) ? static_cast<int>(processors) : max_workers;
}

bool take_block_run(block_run& run, const block_request& request)
{
    run.data_length = request.data_length;
    run.block_size = request.block_size;
    run.block_count = (request.data_length + request.block_size - 1) / request.block_size;
    run.space_size = (request.space_size + 15) / 16 * 16;
    run.watchdog = request.watchdog;
    int most = max_workers;
    if (request.budget != 0) {
        const std::size_t affordable = request.budget / run.space_size;
        most = affordable < 1 ? 1 : affordable > max_workers ? max_workers : static_cast<int>(affordable);
    }
    run.workers = worker_count(request.asked_workers, run.block_count, most);
    for (;;) {
        run.memory_size = run.space_size * static_cast<std::size_t>(run.workers);
        run.memory = memory_take(run.memory_size);
        if (run.memory != nullptr)
            return true;
        if (run.workers == 1)
            return false;
        run.workers /= 2;
    }
}

void release_block_run(block_run& run)
{
    memory_release(run.memory, run.memory_size);
    run.memory = nullptr;
    run.memory_size = 0;
}

engine_error run_blocks(const block_run& run, const progress_report& progress, block_work work, void* context)
{
    if (run.block_count == 0)
        return engine_error::none;
    block_board board;
    board.run = &run;
    return run_board(board, progress, work, context).error;
}

progress_report writeback_report(writeback_progress& progress)
{
    return progress_report{advance_writeback, &progress};
}

void fail_block(const block_job& job, std::size_t position, failing_byte counted, engine_error error)
{
    // The one rule of where a failure stops the meter.
    const std::uint64_t stop = job.start + position + (counted == failing_byte::counted ? 1 : 0);
    block_board& board = *job.board;
    {
        std::lock_guard<std::mutex> hold(board.lock);
        if (job.block < board.failure.block)
            board.failure = block_failure{job.block, stop, error};
    }
    board.block_finished.notify_all();
    board.step_passed.notify_all();
    for (std::condition_variable& turn : board.turn)
        turn.notify_all();
}

bool begin_ordered_step(const block_job& job)
{
    block_board& board = *job.board;
    const std::uint64_t block = job.block;
    std::unique_lock<std::mutex> hold(board.lock);
    engine_wait(board.turn[block % blocks_ahead], hold, board.run->watchdog, "a block's turn at the in-order step",
                [&]() { return board.ordered_next == block || board.failure.block < block; });
    return board.ordered_next == block && !(board.failure.block < block);
}

void end_ordered_step(const block_job& job)
{
    block_board& board = *job.board;
    {
        std::lock_guard<std::mutex> hold(board.lock);
        board.ordered_next = job.block + 1;
    }
    board.turn[(job.block + 1) % blocks_ahead].notify_all();
}
