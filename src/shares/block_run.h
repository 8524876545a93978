// One run of an engine's data step: its data divided into fixed blocks, the
// worker threads that do them, and the working memory each worker does them
// on. A worker takes the next block when it is free, so that one held up (by
// the disk, or by the system running others) holds up no other's next
// block. The calling thread reports the blocks finished in order, so that
// the meter's lines are exactly those of counting byte by byte, and it joins
// every worker before the run returns. Workers that the system cannot start
// are done without: the run goes on with those that did, down to the calling
// thread alone.
//
// An engine says only how much memory a worker needs and how it lays that
// out; the run takes it, plans the blocks, and hands each block with its
// worker's space to the engine's work function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "shares/engine_types.h"

inline constexpr int max_workers = 8;
// How far ahead of the calling thread's report the workers may finish.
inline constexpr std::uint64_t blocks_ahead = 4 * max_workers;

// What an engine asks of its run. `space_size` is one worker's working
// memory; the run starts every worker's on a 16-byte boundary. `budget`,
// when not 0, caps the memory of all workers together.
struct block_request {
    std::uint64_t data_length = 0;
    std::size_t block_size = 0;
    std::size_t space_size = 0;
    int asked_workers = 0;  // engine_settings::workers
    std::size_t budget = 0;
    const engine_watchdog* watchdog = nullptr;  // engine_settings::watchdog
};

// A run's plan and memory, as take_block_run settled them.
struct block_run {
    std::uint64_t data_length = 0;
    std::size_t block_size = 0;
    std::uint64_t block_count = 0;
    int workers = 1;  // one space each; a worker that cannot start leaves its own untouched
    std::size_t space_size = 0;
    std::uint8_t* memory = nullptr;
    std::size_t memory_size = 0;
    const engine_watchdog* watchdog = nullptr;  // on every wait of the run's threads
};

// The workers a run plans for: `asked` (up to max_workers) when it is not
// 0, otherwise one for each processor the process may run on, two at least,
// up to max_workers. A run has no more than its blocks, nor than its
// memory allows.
int planned_workers(int asked);

// Plans the blocks and takes the working memory, before the engine makes
// anything on the disk: a space for each of as many workers as pay on this
// machine (one for each processor the process may run on, two at least),
// or as asked (up to max_workers), within the budget and no more than the
// blocks; and for fewer (halving) while that is more than the system
// gives. False when not even one worker's can be had. release_block_run
// undoes it either way.
bool take_block_run(block_run& run, const block_request& request);

// Wipes the working memory, so that no data, pad or restored byte outlives
// the run, and gives it back.
void release_block_run(block_run& run);

// What the workers and the calling thread share while the blocks run: the
// run's own, seen only through the functions below.
struct block_board;

// One block handed to a worker, with that worker's space.
struct block_job {
    block_board* board = nullptr;
    std::uint64_t block = 0;
    std::uint64_t start = 0;  // the data offset of its first byte
    std::size_t length = 0;
    int worker = 0;
    std::uint8_t* space = nullptr;  // space_size bytes, the worker's own for the whole run
};

// Does one block; false once the block failed, after fail_block, or once
// begin_ordered_step said a failure before it made it moot.
using block_work = bool (*)(void* context, const block_job& job);

// Runs every block with `work` while this thread reports the bytes finished
// in order to `progress`; returns once every worker is joined, with the
// error of the first failure in block order (none when there was none).
engine_error run_blocks(const block_run& run, const progress_report& progress, block_work work, void* context);

// Whether the meter had counted the failing byte: it counts a byte once its
// first input (the input file's byte, the first member's) is in, so only a
// failure to read that leaves it out.
enum class failing_byte { uncounted, counted };

// The job's block failed at the byte at `position` in it: the meter stops
// where counting byte by byte would have stopped there. The first failure
// in block order is the run's: the blocks before it still finish, those
// after it stop.
void fail_block(const block_job& job, std::size_t position, failing_byte counted, engine_error error);

// The in-order step: waits until every block before the job's has passed
// it; false if a failure before the job's block makes it moot.
// end_ordered_step lets the next block through.
bool begin_ordered_step(const block_job& job);
void end_ordered_step(const block_job& job);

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
