// The split: every data byte becomes share_count - 1 random pad bytes and
// one combined byte, the data byte XOR all of its pads. Which share file
// takes the combined byte rotates every 257 to 512 bytes.
#include "shares/split.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "shares/random_stream.h"

namespace {

// The data block and the n share blocks share one fixed budget, so memory
// stays the same whatever the file size and the share count.
constexpr std::size_t block_budget = 768 * 1024;

enum class data_status { done, read_failed, write_failed, random_failed };

// The working state of one split. Share files are kept in creation order;
// the slot table is that order rotated by `rotations`.
struct split_state {
    std::int32_t share_count = 0;
    platform_file input;
    file_identity input_identity;  // as the input was opened
    platform_file files[max_share_count];
    int rotations = 0;
    int countdown = 0;  // data bytes left before the next rotation
    checksums sums;
    random_stream random;
    // One piece of working memory: the data block, one output block per
    // share file, then the random pool. It holds data and pads alike.
    std::uint8_t* memory = nullptr;
    std::size_t memory_size = 0;
    std::size_t block_size = 0;
};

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

// Divides one block of data into the per-file output buffers, in runs that
// share one slot assignment, drawing the random stream in the per-byte order:
// at a rotating byte the rotation draw, then that byte's pads. On a failed
// draw `*divided` tells how many bytes were divided before it.
bool split_block(const std::uint8_t* data, std::size_t length, split_state& state,
                 std::uint8_t* const* file_output, std::size_t* divided)
{
    const int n = state.share_count;
    std::size_t position = 0;
    *divided = 0;
    while (position < length) {
        *divided = position;
        std::size_t run;
        if (state.countdown <= 0) {
            state.rotations = (state.rotations + 1) % n;
            const std::uint8_t* r = draw_random_bytes(state.random, 1);
            if (r == nullptr)
                return false;
            state.countdown = (*r ^ data[position]) + 256;
            run = std::min<std::size_t>(length - position, 1 + static_cast<std::size_t>(state.countdown));
            state.countdown -= static_cast<int>(run - 1);
        } else {
            run = std::min<std::size_t>(length - position, static_cast<std::size_t>(state.countdown));
            state.countdown -= static_cast<int>(run);
        }
        const std::uint8_t* pads = draw_random_bytes(state.random, run * static_cast<std::size_t>(n - 1));
        if (pads == nullptr)
            return false;
        std::uint8_t* slot_output[max_share_count];
        for (int slot = 0; slot < n; ++slot)
            slot_output[slot] = file_output[(slot + state.rotations) % n] + position;
        spread_for_pads[n - 1](data + position, run, pads, slot_output);
        position += run;
    }
    return true;
}

bool any_share_name_exists(const char* path)
{
    int existing = 0;
    for (char digit = '1'; digit <= '9'; ++digit)
        if (path_exists(share_name(path, digit).c_str()))
            ++existing;
    return existing != 0;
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
        if (!draw_random_index(state.random, pool_size, &index))
            return false;
        const char digit = pool[index];
        pool[index] = pool[--pool_size];
        if (!create_exclusive(share_name(path, digit).c_str(), &state.files[slot]) && (*failures)++ == 0)
            show_error_pair(report, create_output_failure_pair);
    }
    return true;
}

// Takes the split's working memory, before any share file exists.
bool take_memory(split_state& state)
{
    state.block_size = split_block_size(state.share_count);
    state.memory_size = state.block_size * static_cast<std::size_t>(state.share_count + 1) + random_pool_size;
    state.memory = memory_take(state.memory_size);
    state.random.pool = state.memory == nullptr ? nullptr : state.memory + state.memory_size - random_pool_size;
    return state.memory != nullptr;
}

data_status split_data(progress_meter& meter, split_state& state)
{
    const int n = state.share_count;
    const std::size_t block_size = state.block_size;
    std::uint8_t* data = state.memory;
    std::uint8_t* file_output[max_share_count];
    for (int f = 0; f < n; ++f)
        file_output[f] = state.memory + block_size * static_cast<std::size_t>(f + 1);

    for (;;) {
        std::size_t got = 0;
        const bool read = file_read(state.input, data, block_size, &got);
        if (got > 0) {
            update_checksums(state.sums, data, got);
            std::size_t divided = 0;
            if (!split_block(data, got, state, file_output, &divided)) {
                // Byte by byte, the byte whose draw failed was counted just
                // before it: the meter shows exactly that far.
                advance_progress(meter, divided + 1);
                return data_status::random_failed;
            }
            // Counted once its pads are drawn, before any of it is written.
            advance_progress(meter, got);
            for (int f = 0; f < n; ++f)
                if (!file_write(state.files[f], file_output[f], got))
                    return data_status::write_failed;
        }
        if (!read)
            return data_status::read_failed;
        if (got < block_size)
            break;
    }
    // A file rewritten while it was read would give a set of a version that
    // never existed.
    file_identity now;
    if (!file_identity_of(state.input, &now) || !same_identity(now, state.input_identity))
        return data_status::read_failed;
    return data_status::done;
}

// Finishes a whole set: the trailer, then every member on stable storage and
// closed, then the folder that names them. False if any of that failed:
// "completed" is only shown for a set that survives a power loss.
bool close_with_trailer(const char* path, split_state& state)
{
    const std::uint8_t trailer[trailer_size] = {state.sums.sum_check, state.sums.xor_check};
    bool written = true;
    for (int f = 0; f < state.share_count; ++f) {
        if (!file_write(state.files[f], trailer, trailer_size) || !file_sync(state.files[f]))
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
    if (status == data_status::done) {
        if (!close_with_trailer(path, state))
            status = data_status::write_failed;
    } else {
        close_unfinished(state);
    }
    print_text("\n\n");
    switch (status) {
    case data_status::done: show_info_pair(split_completed_pair); return operation_status::completed;
    case data_status::read_failed: show_error_pair(report, read_input_failure_pair); break;
    case data_status::write_failed: show_error_pair(report, write_output_failure_pair); break;
    case data_status::random_failed: show_error_pair(report, random_failure_pair); break;
    }
    return operation_status::failed;
}

}  // namespace

std::size_t split_block_size(std::int32_t share_count)
{
    return block_budget / static_cast<std::size_t>(share_count + 1) / 4096 * 4096;
}

operation_status split_file(run_report& report, progress_meter& meter, const char* path, std::int32_t share_count)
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
    else if (!take_memory(state))
        show_error_pair(report, not_enough_memory_pair);
    else
        status = write_share_set(report, meter, path, state);
    memory_release(state.memory, state.memory_size);
    (void)file_close(&state.input);
    return status;
}
