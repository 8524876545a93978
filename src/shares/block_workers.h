// Both engines divide their data into fixed blocks and hand them to worker
// threads in order: a worker takes the next block when it is free, so that
// one held up (by the disk, or by the system running others) holds up no
// other's next block. The calling thread reports the blocks finished in
// order, so that the meter's lines are exactly those of counting byte by
// byte, and it joins every worker before the engine shows any message.
// Workers that the system cannot start are done without: the run goes on
// with those that did, down to the calling thread alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/files.h"
#include "shares/engine_types.h"

inline constexpr int max_workers = 8;
// How far ahead of the calling thread's report the workers may finish.
inline constexpr std::uint64_t blocks_ahead = 4 * max_workers;
inline constexpr std::uint64_t no_block = UINT64_MAX;

// The first failure in block order: the per-byte algorithm would have
// stopped there, so blocks before it still finish and blocks after it stop.
struct block_failure {
    std::uint64_t block = no_block;
    std::uint64_t counted = 0;  // the data bytes the meter shows in all
    engine_error error = engine_error::none;
};

// What the workers and the calling thread share, under `lock`.
struct block_board {
    std::mutex lock;
    std::condition_variable block_finished;  // the calling thread waits on it
    std::condition_variable step_passed;     // workers wait on it for the start
    std::condition_variable room_made;       // workers wait on it for a block within blocks_ahead
    // The worker of block b waits for its in-order step on turn[b % blocks_ahead], which no
    // other waits on: the step before wakes that worker alone, not every one.
    std::condition_variable turn[blocks_ahead];
    std::uint64_t data_length = 0;
    std::size_t block_size = 0;
    std::uint64_t block_count = 0;
    int workers = 1;      // settled before any worker takes a block
    bool started = false;  // the workers may begin
    std::uint64_t next_block = 0;  // the next block a worker takes
    std::uint64_t reported = 0;    // the blocks reported so far
    bool finished[blocks_ahead] = {};  // block b finished and not yet reported, at b % blocks_ahead
    block_failure failure;
    std::uint64_t ordered_next = 0;  // the next block of the in-order step (split)
};

void plan_blocks(block_board& board, std::uint64_t data_length, std::size_t block_size);

std::size_t block_length(const block_board& board, std::uint64_t block);

// The workers for a run of that many blocks: `asked` when it is not 0 (up
// to max_workers), otherwise as many as pay on this machine (two for each
// processor the process may run on), at most `most` (what their memory
// allows).
int worker_count(int asked, std::uint64_t block_count, int most);

// Takes working memory of `space_size` bytes for each of `board.workers`
// workers, and for fewer (halving) while that is more than the system gives;
// `*size` is what was taken. nullptr when not even one worker's can be had.
std::uint8_t* take_worker_memory(block_board& board, std::size_t space_size, std::size_t* size);

// Does one block on the worker's own memory; false once the block failed,
// after fail_block.
using block_work = bool (*)(void* context, int worker, std::uint64_t block);

// Runs the blocks with `work` on up to `board.workers` threads while this
// thread reports the finished blocks; returns once all are joined, with the
// first failure (block no_block when there was none).
block_failure run_workers(block_board& board, const progress_report& progress, block_work work, void* context);

// The data bytes done in order, as the calling thread reports them: the
// meter's count, and the start of the disk's write-back of the output files
// over each stretch of writeback_stretch bytes once every block in it is
// written. Started from the reporting thread, so that no worker waits on
// it, and the syncs at the end find little left to write.
inline constexpr std::uint64_t writeback_stretch = 4 * 1024 * 1024;

struct writeback_progress {
    progress_report meter;
    const platform_file* files = nullptr;
    int file_count = 0;
    std::uint64_t done = 0;
    std::uint64_t written_back = 0;  // where the stretch not yet given to write-back starts
};

// The report that counts into `progress`.
progress_report writeback_report(writeback_progress& progress);

// Block `block` failed after `counted` data bytes in all.
void fail_block(block_board& board, std::uint64_t block, std::uint64_t counted, engine_error error);

// The in-order step: waits until every block before `block` has passed it,
// false if a failure before `block` makes it moot. end_ordered_step lets the
// next block through.
bool begin_ordered_step(block_board& board, std::uint64_t block);
void end_ordered_step(block_board& board, std::uint64_t block);
