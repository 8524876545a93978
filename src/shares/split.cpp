// The split: every data byte becomes share_count - 1 random pad bytes and
// one combined byte, the data byte XOR all of its pads. Which share file
// takes the combined byte rotates every 257 to 512 bytes.
//
// Blocks are split in parallel. The rotation schedule depends on the data
// and on the rotation draws, so it is worked out block by block in order.
// The random stream is one sequence: the share digits, then for each block
// its rotation draws and then one run of pads for each share file but the
// last (in creation order), drawn straight into that file's output block.
// Over each rotation stretch the file that takes the combined bytes gets the
// data XOR the others' bytes; when that is not the last file, its own pads
// move to the last one. So every pad byte stands in exactly one file, and
// the combined bytes; any smaller group of files sees only pads.
#include "shares/split.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/memory_threads.h"
#include "platform/random.h"
#include "shares/block_run.h"
#include "shares/combine_kernels.h"
#include "shares/operation.h"
#include "shares/output_check.h"
#include "shares/share_set.h"
#include "shares/write_gate.h"

namespace {

// All workers' blocks together have one fixed budget, so memory stays the
// same whatever the file size, the share count and the processors. Each
// worker the run plans for has an equal piece of it for its blocks (its
// data block and one block per share file), so that fewer workers take
// larger blocks: at nine shares on two processors, the blocks of eight
// workers' pieces cost a third more processor time in calls. A block is
// the largest power of two within the piece: the system can keep the pages
// of a block that starts and ends at a large alignment together, and it
// spent less on them (on ext4 at nine shares on eight workers, 100 KiB
// blocks cost 1.34 s of processor time a 256 MiB file, 128 KiB ones 1.04 s,
// 256 KiB ones 0.95 s). The budget holds 128 KiB blocks for nine shares on
// eight workers. Blocks stay at 256 KiB or less: then two and three shares
// split in the same blocks on every machine, and where a failed write or
// draw stops the meter does not depend on the processors. (512 KiB blocks
// were as fast or faster on every file system measured; 1 MiB ones slowed
// ext4 at nine shares.)
constexpr std::size_t largest_block = 256 * 1024;
constexpr std::size_t smallest_block = 4096;
constexpr std::size_t blocks_budget = 10 * 1024 * 1024;

// A stretch of a block with one slot assignment: `taker` is the share file
// (in creation order) that takes the combined bytes, the last slot's after
// the files rotated.
struct rotation_run {
    std::uint32_t length;
    std::uint32_t taker;
};

// A worker's memory: its data block, one output block per share file (in
// creation order) and its block's rotation runs.
struct worker_space {
    std::uint8_t* data = nullptr;
    std::uint8_t* output[max_share_count] = {};
    rotation_run* runs = nullptr;
};

// The working state of one split. Share files are kept in creation order;
// the slot table is that order rotated by `rotations`.
struct split_state {
    const char* path = nullptr;
    std::int32_t share_count = 0;
    platform_file input;
    file_identity input_identity;  // as the input was opened
    share_names names;
    char digits[max_share_count] = {};  // of the share files, in creation order
    platform_file files[max_share_count];
    // The in-order schedule: the rotation state after the blocks so far,
    // and the stream place of the next draw.
    int rotations = 0;
    int countdown = 0;  // data bytes left before the next rotation
    std::uint64_t stream_place = 0;
    random_reserve reserve;  // the digit and rotation draws
    combine_function combine = nullptr;
    block_run run;
    write_gate gates[max_share_count];  // of the share files, in creation order
    checksums sums[max_workers];  // of the data each worker combined
    output_check check;           // what each share file was given
    phase_progress writing;       // the meter, as the blocks are written
    phase_progress reading_back;  // and as the members are read back
};

constexpr std::size_t most_runs(std::size_t block_size)
{
    return block_size / 256 + 2;
}

constexpr std::size_t runs_size(std::size_t block_size)
{
    return most_runs(block_size) * sizeof(rotation_run);
}

// Besides its blocks, a piece holds the rotation runs (counted at the
// largest block size, the most it can ever need) and its alignment; the
// pieces of blocks of every size are laid out alike.
constexpr std::size_t piece_extra = runs_size(largest_block) + 15;
constexpr std::size_t workers_budget = blocks_budget + max_workers * piece_extra;

// Works out the rotations of one block in order, drawing each rotation's
// byte at its stream place, and where the block's pads stand. On a failed
// draw `*failed_at` is where it stood.
bool schedule_block(split_state& state, const std::uint8_t* data, std::size_t length, rotation_run* runs,
                    std::uint64_t* pads_place, std::size_t* failed_at)
{
    const int n = state.share_count;
    std::size_t run_count = 0;
    std::size_t position = 0;
    while (position < length) {
        rotation_run run{};
        std::size_t stretch;
        if (state.countdown <= 0) {
            if (++state.rotations == n)
                state.rotations = 0;
            std::uint8_t r = 0;
            if (!random_byte(state.reserve, state.stream_place, &r)) {
                *failed_at = position;
                return false;
            }
            ++state.stream_place;
            state.countdown = (r ^ data[position]) + 256;
            stretch = std::min<std::size_t>(length - position, 1 + static_cast<std::size_t>(state.countdown));
            state.countdown -= static_cast<int>(stretch - 1);
        } else {
            stretch = std::min<std::size_t>(length - position, static_cast<std::size_t>(state.countdown));
            state.countdown -= static_cast<int>(stretch);
        }
        run.length = static_cast<std::uint32_t>(stretch);
        // The last slot, rotated: the file before the first slot's.
        run.taker = static_cast<std::uint32_t>(state.rotations == 0 ? n - 1 : state.rotations - 1);
        runs[run_count++] = run;
        position += stretch;
    }
    *pads_place = state.stream_place;
    state.stream_place += length * static_cast<std::uint64_t>(n - 1);
    return true;
}

// Draws of at most this many bytes: the pads of a piece of the block and
// the data they are combined with stay in the processor's cache between
// the draw and the combining.
constexpr std::size_t draw_piece = 64 * 1024;

// Divides one scheduled block into the worker's output blocks, a piece at a
// time: each file but the last draws the piece's pads in one run where they
// stand in the block's stream, then every stretch of the piece is combined
// in place. False when a draw failed: no byte of the block is written.
bool divide_block(const split_state& state, const worker_space& space, checksums& sums, std::size_t length,
                  std::uint64_t pads_place)
{
    const int pad_count = state.share_count - 1;
    const rotation_run* run = space.runs;
    std::size_t run_end = run->length;  // where the current run ends in the block
    for (std::size_t piece = 0; piece < length; piece += draw_piece) {
        const std::size_t piece_end = std::min(length, piece + draw_piece);
        for (int f = 0; f < pad_count; ++f)
            if (!random_fill(space.output[f] + piece, piece_end - piece,
                             pads_place + static_cast<std::uint64_t>(f) * length + piece))
                return false;
        for (std::size_t position = piece; position < piece_end;) {
            if (position == run_end)
                run_end += (++run)->length;
            const std::size_t end = std::min(run_end, piece_end);
            std::uint8_t* drawn[max_share_count];
            for (int f = 0; f < pad_count; ++f)
                drawn[f] = space.output[f] + position;
            state.combine(space.data + position, end - position, drawn, static_cast<int>(run->taker),
                          space.output[pad_count] + position, sums);
            position = end;
        }
    }
    return true;
}

// A worker's piece of the working memory: the rotation runs first, where
// the piece's 16-byte alignment holds for them whatever the block size,
// then its data block and the output blocks.
std::size_t space_size(std::size_t block_size, int share_count)
{
    return block_size * static_cast<std::size_t>(share_count + 1) + runs_size(block_size);
}

worker_space space_of(const split_state& state, std::uint8_t* piece)
{
    const std::size_t block_size = state.run.block_size;
    worker_space space;
    space.runs = reinterpret_cast<rotation_run*>(piece);
    space.data = piece + runs_size(block_size);
    for (int f = 0; f < state.share_count; ++f)
        space.output[f] = space.data + block_size * static_cast<std::size_t>(f + 1);
    return space;
}

// The disk works on the members while the rest is divided. The worker
// whose block ends a stretch of writeback_stretch bytes starts the
// write-back of the stretch before it, whose blocks the other workers have
// written by then: a start for every block cost the processor time of a
// call per member and block, and starts from the reporting thread came too
// late at nine shares, leaving the final syncs more to write.
void start_writeback(const split_state& state, std::uint64_t start, std::size_t length)
{
    const std::uint64_t stretch_end = (start + length) / writeback_stretch * writeback_stretch;
    if (stretch_end <= start || stretch_end < 2 * writeback_stretch)
        return;
    for (int f = 0; f < state.share_count; ++f)
        file_start_writeback(state.files[f], stretch_end - 2 * writeback_stretch, writeback_stretch);
}

// Enters the gate of a share file the block is still to be written to: the
// first that nobody is writing, or when every one is being written, the
// first of them, waiting there. A run with no more workers than a gate has
// places never has one asleep at a gate, and there the files are taken in
// creation order (passing over a busy file cost two workers a twentieth of
// the wall time at two shares).
int enter_free_gate(split_state& state, const bool* written)
{
    const bool pass_over = state.run.workers > gate_places;
    int first = -1;
    for (int f = 0; f < state.share_count; ++f) {
        if (written[f])
            continue;
        if (first < 0)
            first = f;
        if (!pass_over)
            break;
        if (enter_gate_if_empty(state.gates[f]))
            return f;
    }
    enter_gate(state.gates[first]);
    return first;
}

// Writes a divided block to every share file, each through its file's
// gate, those that no other worker is writing first. (In creation order,
// every worker queued at the same gates in turn and spun in the system
// behind the one writing: at nine shares on eight workers, a twentieth of
// the wall time. Blocks that began at files of their own, fixed per
// worker, met at gates all the same and were slower still.)
bool write_block(split_state& state, const worker_space& space, const block_job& job, std::size_t length)
{
    // Digested before any gate is entered: a worker holds a file's gate
    // only for its write.
    for (int f = 0; f < state.share_count; ++f)
        note_written(state.check, job.worker, f, job.block, space.output[f], length);
    bool written[max_share_count] = {};
    for (int left = state.share_count; left > 0; --left) {
        const int f = enter_free_gate(state, written);
        written[f] = true;
        const bool done = file_write_at(state.files[f], space.output[f], length, job.start);
        leave_gate(state.gates[f]);
        if (!done) {
            // A write fails as a whole: at the last byte it was given.
            fail_block(job, length - 1, failing_byte::counted, engine_error::write_failed);
            return false;
        }
    }
    return true;
}

// One block, start to end: read, scheduled in order, divided, written.
// False once the block failed (the run has the failure).
bool split_one_block(split_state& state, const block_job& job)
{
    const worker_space space = space_of(state, job.space);
    std::size_t got = 0;
    const bool read = file_read_at(state.input, space.data, job.length, job.start, &got);
    // The bytes that were read are divided and written, as byte by byte.
    if (got > 0) {
        if (!begin_ordered_step(job))
            return false;
        std::uint64_t pads_place = 0;
        std::size_t failed_at = 0;
        if (!schedule_block(state, space.data, got, space.runs, &pads_place, &failed_at)) {
            // Byte by byte, a byte is drawn for once it is read.
            fail_block(job, failed_at, failing_byte::counted, engine_error::random_failed);
            return false;
        }
        end_ordered_step(job);
        if (!divide_block(state, space, state.sums[job.worker], got, pads_place)) {
            // The block's first byte has no pads.
            fail_block(job, 0, failing_byte::counted, engine_error::random_failed);
            return false;
        }
        if (!write_block(state, space, job, got))
            return false;
        start_writeback(state, job.start, got);
    }
    if (!read || got < job.length) {
        // A file that ends early was changed under the split.
        fail_block(job, got, failing_byte::uncounted, engine_error::read_failed);
        return false;
    }
    return true;
}

bool split_work(void* context, const block_job& job)
{
    return split_one_block(*static_cast<split_state*>(context), job);
}

// Whether any of the nine share names, or any not drawn by this run once
// it has created its own, names an entry.
bool share_name_exists(split_state& state, int drawn)
{
    const char* const own = state.digits;
    const char* const own_end = own + drawn;
    for (char digit = '1'; digit <= '9'; ++digit)
        if (std::find(own, own_end, digit) == own_end && path_exists(share_name_of(state.names, digit)))
            return true;
    return false;
}

// A uniform index in [0, bound) from the stream's next bytes.
bool draw_index(split_state& state, int bound, int* index)
{
    // Bytes at or above the largest multiple of the bound are drawn again,
    // so that every index is equally likely.
    const unsigned limit = 256U - 256U % static_cast<unsigned>(bound);
    for (;;) {
        std::uint8_t byte = 0;
        if (!random_byte(state.reserve, state.stream_place++, &byte))
            return false;
        if (byte < limit) {
            *index = static_cast<int>(byte % static_cast<unsigned>(bound));
            return true;
        }
    }
}

// Draws the digits from a pool of 1 to 9 and creates one share file per
// slot. The first file that cannot be created fails the set, and the
// others are still created; a failed draw ends it there.
operation_failure create_share_files(split_state& state)
{
    char pool[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    int pool_size = 9;
    operation_failure failure;
    for (int slot = 0; slot < state.share_count; ++slot) {
        int index = 0;
        if (!draw_index(state, pool_size, &index)) {
            add_failure(failure, random_failure_pair);
            return failure;
        }
        const char digit = pool[index];
        pool[index] = pool[--pool_size];
        state.digits[slot] = digit;
        if (!create_exclusive(share_name_of(state.names, digit), &state.files[slot]) && !failed(failure))
            add_failure(failure, create_output_failure_pair);
    }
    return failure;
}

// Takes the split's working memory, before any share file exists: one
// piece for every worker, and fewer workers when that is more than the
// system gives. False only when not even one piece can be had.
bool take_memory(split_state& state, const engine_settings& settings)
{
    const int n = state.share_count;
    const std::size_t block_size =
        settings.block_size != 0 ? settings.block_size : split_block_size(n, planned_workers(settings.workers));
    const std::size_t divided = space_size(block_size, n);
    const std::size_t read_back = read_back_worker_space(block_size, trailer_size);
    return take_block_run(state.run, block_request{state.input_identity.size, block_size,
                                                   divided > read_back ? divided : read_back, settings.workers,
                                                   workers_budget, settings.watchdog});
}

engine_error split_data(split_state& state)
{
    const engine_error error = run_blocks(state.run, phase_report(state.writing), split_work, &state);
    if (error != engine_error::none)
        return error;
    // A file with more bytes than its size said (a pseudo-file, or one that
    // grew), or rewritten while it was read, would give a set of a version
    // that never existed.
    std::uint8_t beyond = 0;
    std::size_t got = 0;
    if (!file_read_at(state.input, &beyond, 1, state.run.data_length, &got) || got != 0)
        return engine_error::read_failed;
    file_identity now;
    if (!file_identity_of(state.input, &now) || !same_identity(now, state.input_identity))
        return engine_error::read_failed;
    return engine_error::none;
}

checksums merged_checksums(const split_state& state)
{
    checksums sums;
    for (int w = 0; w < state.run.workers; ++w)
        merge_checksums(sums, state.sums[w]);
    return sums;
}

bool sync_members(split_state& state)
{
    return files_sync(state.files, state.share_count);
}

// Makes a whole set durable: every member's data on stable storage, then
// the trailers written and synced, then the folder that names them. So no
// crash can leave a trailer over data that never reached the disk.
bool finish_set(split_state& state, const std::uint8_t* trailer)
{
    if (!sync_members(state))
        return false;
    for (int f = 0; f < state.share_count; ++f)
        if (!file_write_at(state.files[f], trailer, trailer_size, state.run.data_length))
            return false;
    return sync_members(state) && folder_sync(state.path, state.files[0]);
}

// A durable set, read back from the medium: "completed" is only shown for
// a set whose every member the device kept as written, trailer and all.
engine_error finish_and_read_back(split_state& state)
{
    const checksums sums = merged_checksums(state);
    const std::uint8_t trailer[trailer_size] = {sums.sum_check, sums.xor_check};
    if (!finish_set(state, trailer))
        return engine_error::write_failed;
    return read_back_outputs(state.check, state.run, state.reading_back,
                             output_tail{state.run.data_length, trailer, trailer_size});
}

bool close_all_members(split_state& state)
{
    bool closed = true;
    for (int f = 0; f < state.share_count; ++f)
        closed = file_close(&state.files[f]) && closed;
    return closed;
}

// The members of a run that failed are cut back to nothing and closed: they
// stay, so a rerun is still refused, but no restore can take them for a set.
void discard_members(split_state& state)
{
    for (int f = 0; f < state.share_count; ++f)
        if (is_open(state.files[f]) && file_truncate(state.files[f]))
            (void)file_sync(state.files[f]);
    (void)close_all_members(state);
}

// Finishes the set when its data step succeeded, discards it otherwise;
// returns how the run ended.
engine_error close_members(split_state& state, engine_error error)
{
    if (error == engine_error::none)
        error = finish_and_read_back(state);
    if (error != engine_error::none) {
        discard_members(state);
        return error;
    }
    // Closing a member whose data and trailer are synced: an error here is
    // still no success.
    return close_all_members(state) ? engine_error::none : engine_error::write_failed;
}

// Writes the share set of an opened input whose share names are all free.
operation_failure write_share_set(progress_meter& meter, split_state& state)
{
    // A set whose names could never be made durable is not begun.
    if (!folder_sync_possible(state.path))
        return failure_of(create_output_failure_pair);
    operation_failure failure = create_share_files(state);
    // Another program may have begun a set of the same name since the
    // existence test, where the input's lock does not keep it out.
    if (!failed(failure) && share_name_exists(state, state.share_count))
        failure = failure_of(create_output_failure_pair);
    if (failed(failure)) {
        discard_members(state);
        return failure;
    }

    plan_output_check(state.check, state.files, state.share_count);
    meter.progress_total = report_file_size(meter, state.input_identity.size);
    state.writing = phase_progress{&meter, meter_phase::writing, 0};
    state.reading_back = phase_progress{&meter, meter_phase::reading_back, 0};
    print_text("Split to %d files.\n\n", static_cast<int>(state.share_count));
    const engine_error error = close_members(state, split_data(state));
    print_text("\n\n");
    return error == engine_error::none ? operation_failure{} : failure_of(failure_pair(error));
}

// Everything before the first share file: the input's lock, the existence
// test and the working memory.
operation_failure prepare_split(split_state& state, const engine_settings& settings)
{
    // An input that another run or program holds locked is in use: this run
    // waits for nothing, and no share file exists that the user could
    // delete to make it pass.
    if (!file_lock(state.input))
        return failure_of(input_open_failure_pair);
    if (share_name_exists(state, 0))
        return failure_of(outputs_exist_pair);
    if (!take_memory(state, settings))
        return failure_of(not_enough_memory_pair);
    return operation_failure{};
}

operation_failure split_path(progress_meter& meter, split_state& state, const engine_settings& settings)
{
    // A name that names no regular file and one that cannot be opened get
    // the same pair: either way there is no input to split.
    if (open_for_reading(state.path, &state.input) != open_status::opened ||
        !file_identity_of(state.input, &state.input_identity))
        return failure_of(input_open_failure_pair);
    if (!take_share_names(state.names, state.path))
        return failure_of(not_enough_memory_pair);
    const operation_failure failure = prepare_split(state, settings);
    return failed(failure) ? failure : write_share_set(meter, state);
}

// The kernels chosen for this processor, for every share count alike,
// unless a test gives others.
const kernel_set& split_kernels(const engine_settings& settings)
{
    return settings.kernels != nullptr ? *settings.kernels : chosen_kernels();
}

}  // namespace

std::size_t split_block_size(std::int32_t share_count, int workers)
{
    const std::size_t piece = blocks_budget / static_cast<std::size_t>(workers);
    const std::size_t room = piece / static_cast<std::size_t>(share_count + 1);
    std::size_t block = largest_block;
    while (block > room && block > smallest_block)
        block /= 2;
    return block;
}

operation_status split_file(progress_meter& meter, const char* path, std::int32_t share_count,
                            const engine_settings& settings)
{
    split_state state;
    state.path = path;
    state.share_count = share_count;
    state.combine = split_kernels(settings).combine[share_count - 1];
    for (write_gate& gate : state.gates)
        gate.watchdog = settings.watchdog;
    const operation_failure failure = split_path(meter, state, settings);
    release_block_run(state.run);
    memory_wipe(state.reserve.bytes, sizeof state.reserve.bytes);
    release_share_names(state.names);
    // The lock goes with the input, once the set is closed.
    (void)file_close(&state.input);
    return show_end(failure, &split_completed_pair);
}
