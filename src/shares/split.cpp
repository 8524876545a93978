// The split: every data byte becomes share_count - 1 random pad bytes and
// one combined byte, the data byte XOR all of its pads. Which share file
// takes the combined byte rotates every 257 to 512 bytes.
//
// Blocks are split in parallel. The random stream is one sequence in the
// per-byte order (at a rotating byte the rotation draw, then that byte's
// pads), and the rotation schedule depends on the data and on the rotation
// draws, so it is worked out block by block in order; each worker then draws
// its block's pads from the stream place where they stand.
#include "shares/split.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "shares/block_workers.h"
#include "shares/random_stream.h"

namespace {

// The data block and the n share blocks of a worker share one fixed budget,
// and all workers together another, so memory stays the same whatever the
// file size and the share count. Blocks stay at 256 KiB or less: larger
// writes at 1 MiB offsets stall some file systems for seconds.
constexpr std::size_t block_budget = 1280 * 1024;
constexpr std::size_t largest_block = 256 * 1024;
constexpr std::size_t workers_budget = 8 * 1024 * 1024;

enum data_status { done = 0, read_failed, write_failed, random_failed };

// A stretch of a block with one slot assignment: the share files rotated
// `rotations` times; `rotates` when it starts with a rotation draw.
struct rotation_run {
    std::uint32_t length;
    std::uint8_t rotations;
    bool rotates;
};

// A worker's memory: its data block, one output block per share file (in
// creation order), its random pool and its block's rotation runs.
struct worker_space {
    std::uint8_t* data = nullptr;
    std::uint8_t* output[max_share_count] = {};
    std::uint8_t* pool = nullptr;
    rotation_run* runs = nullptr;
    checksums sums;
};

// The working state of one split. Share files are kept in creation order;
// the slot table is that order rotated by `rotations`.
struct split_state {
    std::int32_t share_count = 0;
    platform_file input;
    file_identity input_identity;  // as the input was opened
    platform_file files[max_share_count];
    // The in-order schedule: the rotation state after the blocks so far,
    // and the stream place of the next draw.
    int rotations = 0;
    int countdown = 0;  // data bytes left before the next rotation
    std::uint64_t stream_place = 0;
    random_reserve reserve;  // the digit and rotation draws
    block_board board;
    worker_space spaces[max_workers];
    std::uint8_t* memory = nullptr;
    std::size_t memory_size = 0;
};

std::size_t most_runs(std::size_t block_size)
{
    return block_size / 256 + 2;
}

// Writes `length` bytes of every slot's value: slot j < pad_count takes pad
// byte j + 1, the last slot the combined byte. `pads` holds pad_count pads
// per data byte, in draw order. The count is fixed at compile time so that
// the compiler can vectorise the strided reads.
template <int pad_count>
void spread_scalar(const std::uint8_t* __restrict data, std::size_t length,
                   const std::uint8_t* __restrict pads, std::uint8_t* const* slot_output)
{
    for (int j = 0; j < pad_count; ++j) {
        std::uint8_t* __restrict out = slot_output[j];
        for (std::size_t i = 0; i < length; ++i)
            out[i] = pads[i * pad_count + static_cast<std::size_t>(j)];
    }
    std::uint8_t* __restrict combined = slot_output[pad_count];
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t c = data[i];
        for (int j = 0; j < pad_count; ++j)
            c ^= pads[i * pad_count + static_cast<std::size_t>(j)];
        combined[i] = c;
    }
}

// The few bytes from `done` on, after a vector loop has written those
// before it: one pass, since they are too few for a pass per slot to pay.
template <int pad_count>
void spread_rest(const std::uint8_t* data, std::size_t length, std::size_t done, const std::uint8_t* pads,
                 std::uint8_t* const* slot_output)
{
    for (std::size_t i = done; i < length; ++i) {
        std::uint8_t c = data[i];
        for (int j = 0; j < pad_count; ++j) {
            const std::uint8_t pad = pads[i * pad_count + static_cast<std::size_t>(j)];
            slot_output[j][i] = pad;
            c ^= pad;
        }
        slot_output[pad_count][i] = c;
    }
}

template <int pad_count>
void spread_bytes(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                  std::uint8_t* const* slot_output)
{
    spread_scalar<pad_count>(data, length, pads, slot_output);
}

#if defined(__SSE2__)
// Three shares: the even bytes of the pads are P1, the odd ones P2.
template <>
void spread_bytes<2>(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                     std::uint8_t* const* slot_output)
{
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pads + i * 2));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pads + i * 2 + 16));
        const __m128i first = _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes));
        const __m128i second = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        const __m128i byte = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[0] + i), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[1] + i), second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[2] + i),
                         _mm_xor_si128(byte, _mm_xor_si128(first, second)));
    }
    spread_rest<2>(data, length, i, pads, slot_output);
}

// Nine shares: the pads of 16 data bytes are a 16 x 8 byte matrix, and each
// slot takes one of its columns. Four rounds of byte unpacks transpose it;
// after them column j stands in vector (j & 1) * 4 + (j >> 2) * 2 + ((j >> 1) & 1).
std::size_t spread_nine_vectors(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                                std::uint8_t* const* slot_output)
{
    constexpr int column_vector[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pads + i * 8 + static_cast<std::size_t>(k) * 16));
        for (int round = 0; round < 4; ++round) {
            const int bit = round == 3 ? 4 : 4 >> round;  // vector-index bit paired this round
            __m128i t[8];
            for (int k = 0; k < 8; ++k) {
                if (k & bit)
                    continue;
                t[k] = _mm_unpacklo_epi8(v[k], v[k | bit]);
                t[k | bit] = _mm_unpackhi_epi8(v[k], v[k | bit]);
            }
            for (int k = 0; k < 8; ++k)
                v[k] = t[k];
        }
        __m128i combined = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        for (int j = 0; j < 8; ++j) {
            const __m128i column = v[column_vector[j]];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[j] + i), column);
            combined = _mm_xor_si128(combined, column);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot_output[8] + i), combined);
    }
    return i;
}

template <>
void spread_bytes<8>(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                     std::uint8_t* const* slot_output)
{
    spread_rest<8>(data, length, spread_nine_vectors(data, length, pads, slot_output), pads, slot_output);
}
#endif

using spread_function = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::uint8_t* const*);

// Indexed by the number of pads per byte, share_count - 1.
constexpr spread_function spread_for_pads[max_share_count] = {
    nullptr,         spread_bytes<1>, spread_bytes<2>, spread_bytes<3>, spread_bytes<4>,
    spread_bytes<5>, spread_bytes<6>, spread_bytes<7>, spread_bytes<8>,
};

// Works out the rotations of one block in order, drawing each rotation's
// byte at its stream place. On a failed draw `*failed_at` is where it stood.
bool schedule_block(split_state& state, const std::uint8_t* data, std::size_t length, rotation_run* runs,
                    std::size_t* run_count, std::uint64_t* block_place, std::size_t* failed_at)
{
    const int n = state.share_count;
    const std::uint64_t pads_per_byte = static_cast<std::uint64_t>(n - 1);
    *block_place = state.stream_place;
    *run_count = 0;
    std::uint64_t rotation_draws = 0;
    std::size_t position = 0;
    while (position < length) {
        rotation_run run{};
        std::size_t stretch;
        if (state.countdown <= 0) {
            state.rotations = (state.rotations + 1) % n;
            std::uint8_t r = 0;
            const std::uint64_t place = *block_place + position * pads_per_byte + rotation_draws;
            if (!random_byte(state.reserve, place, &r)) {
                *failed_at = position;
                return false;
            }
            ++rotation_draws;
            state.countdown = (r ^ data[position]) + 256;
            stretch = std::min<std::size_t>(length - position, 1 + static_cast<std::size_t>(state.countdown));
            state.countdown -= static_cast<int>(stretch - 1);
            run.rotates = true;
        } else {
            stretch = std::min<std::size_t>(length - position, static_cast<std::size_t>(state.countdown));
            state.countdown -= static_cast<int>(stretch);
        }
        run.length = static_cast<std::uint32_t>(stretch);
        run.rotations = static_cast<std::uint8_t>(state.rotations);
        runs[(*run_count)++] = run;
        position += stretch;
    }
    state.stream_place = *block_place + length * pads_per_byte + rotation_draws;
    return true;
}

// Divides one scheduled block into the worker's output blocks, drawing its
// pads from the block's stream place on (a rotation's own byte is passed
// over: the schedule has used it). On a failed draw `*divided` tells how
// many bytes were divided before it.
bool divide_block(const split_state& state, worker_space& space, std::size_t run_count, std::uint64_t block_place,
                  std::size_t* divided)
{
    const int n = state.share_count;
    random_stream random;
    random.pool = space.pool;
    start_random_stream(random, block_place);
    std::size_t position = 0;
    for (std::size_t k = 0; k < run_count; ++k) {
        const rotation_run& run = space.runs[k];
        *divided = position;
        if (run.rotates && draw_random_bytes(random, 1) == nullptr)
            return false;
        const std::uint8_t* pads = draw_random_bytes(random, run.length * static_cast<std::size_t>(n - 1));
        if (pads == nullptr)
            return false;
        std::uint8_t* slot_output[max_share_count];
        for (int slot = 0; slot < n; ++slot)
            slot_output[slot] = space.output[(slot + run.rotations) % n] + position;
        spread_for_pads[n - 1](space.data + position, run.length, pads, slot_output);
        position += run.length;
    }
    return true;
}

// One block, start to end: read, scheduled in order, divided, written.
// False once the block failed (the board has the failure).
bool split_one_block(split_state& state, worker_space& space, std::uint64_t block)
{
    block_board& board = state.board;
    const std::size_t length = block_length(board, block);
    const std::uint64_t start = block * board.block_size;
    std::size_t got = 0;
    const bool read = file_read_at(state.input, space.data, length, start, &got);
    // The bytes that were read are divided and written, as byte by byte.
    if (got > 0) {
        update_checksums(space.sums, space.data, got);
        if (!begin_ordered_step(board, block))
            return false;
        std::size_t run_count = 0;
        std::uint64_t block_place = 0;
        std::size_t failed_at = 0;
        if (!schedule_block(state, space.data, got, space.runs, &run_count, &block_place, &failed_at)) {
            // Byte by byte, the byte whose draw failed was counted just
            // before it: the meter shows exactly that far.
            fail_block(board, block, start + failed_at + 1, random_failed);
            return false;
        }
        end_ordered_step(board, block);
        std::size_t divided = 0;
        if (!divide_block(state, space, run_count, block_place, &divided)) {
            fail_block(board, block, start + divided + 1, random_failed);
            return false;
        }
        for (int f = 0; f < state.share_count; ++f) {
            if (!file_write_at(state.files[f], space.output[f], got, start)) {
                fail_block(board, block, start + got, write_failed);
                return false;
            }
        }
    }
    if (!read || got < length) {
        // A file that ends early was changed under the split.
        fail_block(board, block, start + got, read_failed);
        return false;
    }
    return true;
}

bool split_work(void* context, int worker, std::uint64_t block)
{
    split_state& state = *static_cast<split_state*>(context);
    return split_one_block(state, state.spaces[worker], block);
}

bool any_share_name_exists(const char* path)
{
    int existing = 0;
    for (char digit = '1'; digit <= '9'; ++digit)
        if (path_exists(share_name(path, digit).c_str()))
            ++existing;
    return existing != 0;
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
// slot. Returns false only when the random source failed.
bool create_share_files(run_report& report, const char* path, split_state& state, int* failures)
{
    char pool[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    int pool_size = 9;
    *failures = 0;
    for (int slot = 0; slot < state.share_count; ++slot) {
        int index = 0;
        if (!draw_index(state, pool_size, &index))
            return false;
        const char digit = pool[index];
        pool[index] = pool[--pool_size];
        if (!create_exclusive(share_name(path, digit).c_str(), &state.files[slot]) && (*failures)++ == 0)
            show_error_pair(report, create_output_failure_pair);
    }
    return true;
}

// Takes the split's working memory, before any share file exists: one
// piece for every worker.
bool take_memory(split_state& state, int workers)
{
    block_board& board = state.board;
    const int n = state.share_count;
    board.data_length = state.input_identity.size;
    board.block_size = split_block_size(n);
    board.block_count = (board.data_length + board.block_size - 1) / board.block_size;
    const std::size_t runs_size = most_runs(board.block_size) * sizeof(rotation_run);
    const std::size_t space_size = board.block_size * static_cast<std::size_t>(n + 1) + random_pool_size + runs_size;
    const int affordable = std::max(1, static_cast<int>(workers_budget / space_size));
    board.workers = worker_count(workers, board.block_count, affordable);
    state.memory_size = space_size * static_cast<std::size_t>(board.workers);
    state.memory = memory_take(state.memory_size);
    if (state.memory == nullptr)
        return false;
    for (int w = 0; w < board.workers; ++w) {
        worker_space& space = state.spaces[w];
        std::uint8_t* piece = state.memory + space_size * static_cast<std::size_t>(w);
        space.data = piece;
        for (int f = 0; f < n; ++f)
            space.output[f] = piece + board.block_size * static_cast<std::size_t>(f + 1);
        space.pool = piece + board.block_size * static_cast<std::size_t>(n + 1);
        space.runs = reinterpret_cast<rotation_run*>(space.pool + random_pool_size);
    }
    return true;
}

data_status split_data(progress_meter& meter, split_state& state)
{
    if (state.board.block_count > 0) {
        const block_failure failure = run_workers(state.board, meter, split_work, &state);
        if (failure.block != no_block)
            return static_cast<data_status>(failure.kind);
    }
    // A file with more bytes than its size said (a pseudo-file, or one that
    // grew), or rewritten while it was read, would give a set of a version
    // that never existed.
    std::uint8_t beyond = 0;
    std::size_t got = 0;
    if (!file_read_at(state.input, &beyond, 1, state.board.data_length, &got) || got != 0)
        return read_failed;
    file_identity now;
    if (!file_identity_of(state.input, &now) || !same_identity(now, state.input_identity))
        return read_failed;
    return done;
}

checksums merged_checksums(const split_state& state)
{
    checksums sums;
    for (int w = 0; w < state.board.workers; ++w)
        merge_checksums(sums, state.spaces[w].sums);
    return sums;
}

// Finishes a whole set: the trailer, then every member on stable storage and
// closed, then the folder that names them. False if any of that failed:
// "completed" is only shown for a set that survives a power loss.
bool close_with_trailer(const char* path, split_state& state)
{
    const checksums sums = merged_checksums(state);
    const std::uint8_t trailer[trailer_size] = {sums.sum_check, sums.xor_check};
    bool written = true;
    for (int f = 0; f < state.share_count; ++f) {
        if (!file_write_at(state.files[f], trailer, trailer_size, state.board.data_length) ||
            !file_sync(state.files[f]))
            written = false;
        if (!file_close(&state.files[f]))
            written = false;
    }
    return folder_sync(path) && written;
}

// An unfinished set gets no trailer, so that no restore can pass it.
void close_unfinished(split_state& state)
{
    for (int f = 0; f < state.share_count; ++f)
        (void)file_close(&state.files[f]);
}

// Writes the share set of an opened input whose share names are all free.
operation_status write_share_set(run_report& report, progress_meter& meter, const char* path, split_state& state)
{
    int failures = 0;
    const bool drawn = create_share_files(report, path, state, &failures);
    if (!drawn || failures != 0) {
        // The members that were created stay as they are, empty.
        close_unfinished(state);
        if (!drawn)
            show_error_pair(report, random_failure_pair);
        return operation_status::failed;
    }

    meter.progress_total = report_file_size(meter, state.input_identity.size);
    print_text("Split to %d files.\n\n", static_cast<int>(state.share_count));
    data_status status = split_data(meter, state);
    if (status == done) {
        if (!close_with_trailer(path, state))
            status = write_failed;
    } else {
        close_unfinished(state);
    }
    print_text("\n\n");
    switch (status) {
    case done: show_info_pair(split_completed_pair); return operation_status::completed;
    case read_failed: show_error_pair(report, read_input_failure_pair); break;
    case write_failed: show_error_pair(report, write_output_failure_pair); break;
    case random_failed: show_error_pair(report, random_failure_pair); break;
    }
    return operation_status::failed;
}

}  // namespace

std::size_t split_block_size(std::int32_t share_count)
{
    return std::min(largest_block, block_budget / static_cast<std::size_t>(share_count + 1) / 4096 * 4096);
}

operation_status split_file(run_report& report, progress_meter& meter, const char* path, std::int32_t share_count,
                            int workers)
{
    split_state state;
    state.share_count = share_count;
    if (!open_for_reading(path, &state.input) || !file_identity_of(state.input, &state.input_identity)) {
        (void)file_close(&state.input);
        show_error_pair(report, input_open_failure_pair);
        return operation_status::failed;
    }
    operation_status status = operation_status::failed;
    if (any_share_name_exists(path))
        show_error_pair(report, outputs_exist_pair);
    else if (!take_memory(state, workers))
        show_error_pair(report, not_enough_memory_pair);
    else
        status = write_share_set(report, meter, path, state);
    memory_release(state.memory, state.memory_size);
    memory_wipe(state.reserve.bytes, sizeof state.reserve.bytes);
    (void)file_close(&state.input);
    return status;
}
