// Both engines divide their data into fixed blocks and hand them to worker
// threads: worker w takes blocks w, w + W, w + 2W, ... The calling thread
// drives the meter by the blocks finished in order, so that its lines are
// exactly those of counting byte by byte, and it joins every worker before
// the engine shows any message.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "console/progress.h"

inline constexpr int max_workers = 8;
inline constexpr std::uint64_t no_block = UINT64_MAX;

// The first failure in block order: the per-byte algorithm would have
// stopped there, so blocks before it still finish and blocks after it stop.
struct block_failure {
    std::uint64_t block = no_block;
    std::uint64_t counted = 0;  // the data bytes the meter shows in all
    int kind = 0;               // the engine's own status
};

// What the workers and the calling thread share, under `lock`.
struct block_board {
    std::mutex lock;
    std::condition_variable block_finished;  // the calling thread waits on it
    std::condition_variable step_passed;     // workers wait on it for the in-order step
    std::uint64_t data_length = 0;
    std::size_t block_size = 0;
    std::uint64_t block_count = 0;
    int workers = 1;
    std::uint64_t finished[max_workers] = {};  // each worker's blocks finished so far
    block_failure failure;
    std::uint64_t ordered_next = 0;  // the next block of the in-order step (split)
};

// The bytes of block `block`.
std::size_t block_length(const block_board& board, std::uint64_t block);

// The workers for a run of that many blocks: `asked` when it is not 0 (up
// to max_workers), otherwise as many as pay on this machine, at most `most`
// (what their memory allows).
int worker_count(int asked, std::uint64_t block_count, int most);

// Does one block on the worker's own memory; false once the block failed,
// after fail_block.
using block_work = bool (*)(void* context, int worker, std::uint64_t block);

// Runs the blocks with `work` on `board.workers` threads while this thread
// counts the finished blocks on the meter; returns once all are joined, with
// the first failure (block no_block when there was none).
block_failure run_workers(block_board& board, progress_meter& meter, block_work work, void* context);

// Block `block` failed after `counted` data bytes in all; `kind` says how.
void fail_block(block_board& board, std::uint64_t block, std::uint64_t counted, int kind);

// The in-order step: waits until every block before `block` has passed it,
// false if a failure before `block` makes it moot. end_ordered_step lets the
// next block through.
bool begin_ordered_step(block_board& board, std::uint64_t block);
void end_ordered_step(block_board& board, std::uint64_t block);
