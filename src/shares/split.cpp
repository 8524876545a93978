// The split: every data byte becomes share_count - 1 random pad bytes and
// one combined byte, the data byte XOR all of its pads. Which share file
// takes the combined byte rotates every 257 to 512 bytes.
#include "shares/split.h"

#include <cstdio>
#include <vector>

#include "console/messages.h"
#include "console/progress.h"
#include "platform/platform.h"
#include "shares/share_set.h"

namespace {

enum class split_status { done, read_failed, write_failed, random_failed };

constexpr std::size_t block_size = 128 * 1024;

// The working state of one split. Share files are kept in creation order;
// the slot table is that order rotated by `rotations`.
struct split_state {
    int count = 0;
    std::FILE* files[max_share_count] = {};
    int rotations = 0;
    int countdown = 0;  // data bytes left before the next rotation
};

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
bool create_share_files(const char* path, split_state& state, int* failures)
{
    char pool[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    int pool_size = 9;
    *failures = 0;
    for (int slot = 0; slot < state.count; ++slot) {
        int index = 0;
        if (!draw_random_index(pool_size, &index))
            return false;
        const char digit = pool[index];
        pool[index] = pool[--pool_size];
        state.files[slot] = create_exclusive(share_name(path, digit).c_str());
        if (state.files[slot] == nullptr && (*failures)++ == 0)
            show_error_pair(create_output_failure_pair);
    }
    return true;
}

// Writes `length` bytes of every slot's value: slot j < n - 1 takes pad
// byte j + 1, the last slot the combined byte. `pads` holds n - 1 pads per
// data byte, in draw order.
void spread_segment(const std::uint8_t* data, std::size_t length, const std::uint8_t* pads,
                    std::uint8_t* const* slot_output, int n)
{
    const int pad_count = n - 1;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t combined = data[i];
        const std::uint8_t* byte_pads = pads + i * static_cast<std::size_t>(pad_count);
        for (int j = 0; j < pad_count; ++j) {
            slot_output[j][i] = byte_pads[j];
            combined ^= byte_pads[j];
        }
        slot_output[pad_count][i] = combined;
    }
}

// Divides one block of data into the per-file output buffers, in runs that
// share one slot assignment, drawing the random stream in the per-byte order:
// at a rotating byte the rotation draw, then that byte's pads.
bool split_block(const std::uint8_t* data, std::size_t length, split_state& state,
                 std::uint8_t* const* file_output)
{
    const int n = state.count;
    std::size_t position = 0;
    while (position < length) {
        std::size_t run;
        if (state.countdown <= 0) {
            state.rotations = (state.rotations + 1) % n;
            const std::uint8_t* r = draw_random_bytes(1);
            if (r == nullptr)
                return false;
            state.countdown = (*r ^ data[position]) + 256;
            run = std::min<std::size_t>(length - position, 1 + static_cast<std::size_t>(state.countdown));
            state.countdown -= static_cast<int>(run - 1);
        } else {
            run = std::min<std::size_t>(length - position, static_cast<std::size_t>(state.countdown));
            state.countdown -= static_cast<int>(run);
        }
        const std::uint8_t* pads = draw_random_bytes(run * static_cast<std::size_t>(n - 1));
        if (pads == nullptr)
            return false;
        std::uint8_t* slot_output[max_share_count];
        for (int slot = 0; slot < n; ++slot)
            slot_output[slot] = file_output[(slot + state.rotations) % n] + position;
        spread_segment(data + position, run, pads, slot_output, n);
        position += run;
    }
    return true;
}

split_status split_data(std::FILE* input, split_state& state)
{
    const int n = state.count;
    std::vector<std::uint8_t> data(block_size);
    std::vector<std::uint8_t> output(block_size * static_cast<std::size_t>(n));
    std::uint8_t* file_output[max_share_count];
    for (int f = 0; f < n; ++f)
        file_output[f] = output.data() + block_size * static_cast<std::size_t>(f);

    for (;;) {
        const std::size_t got = std::fread(data.data(), 1, block_size, input);
        if (got > 0) {
            update_checksums(data.data(), got);
            advance_progress(got);
            if (!split_block(data.data(), got, state, file_output))
                return split_status::random_failed;
            for (int f = 0; f < n; ++f)
                if (std::fwrite(file_output[f], 1, got, state.files[f]) != got)
                    return split_status::write_failed;
        }
        if (got < block_size) {
            if (std::ferror(input) || !std::feof(input))
                return split_status::read_failed;
            return split_status::done;
        }
    }
}

// Writes the trailer to every share file that was created, then flushes and
// closes it. False if any of that failed.
bool close_with_trailer(split_state& state)
{
    const std::uint8_t trailer[2] = {sum_check, xor_check};
    bool written = true;
    for (int f = 0; f < state.count; ++f) {
        if (state.files[f] == nullptr)
            continue;
        if (std::fwrite(trailer, 1, 2, state.files[f]) != 2 || std::fflush(state.files[f]) != 0)
            written = false;
        if (std::fclose(state.files[f]) != 0)
            written = false;
        state.files[f] = nullptr;
    }
    return written;
}

// An unfinished set gets no trailer, so that no restore can pass it.
void close_unfinished(split_state& state)
{
    for (int f = 0; f < state.count; ++f)
        if (state.files[f] != nullptr)
            std::fclose(state.files[f]);
}

// Writes the share set of an opened input whose share names are all free.
void write_share_set(const char* path, std::FILE* input)
{
    split_state state;
    state.count = share_count;
    int failures = 0;
    if (!create_share_files(path, state, &failures)) {
        close_unfinished(state);
        show_error_pair(random_failure_pair);
        return;
    }
    if (failures != 0) {
        if (!close_with_trailer(state))
            show_error_pair(write_output_failure_pair);
        return;
    }

    progress_total = report_file_size(path);
    std::printf("Split to %d files.\n\n", static_cast<int>(state.count));
    split_status status = split_data(input, state);
    if (status == split_status::done) {
        if (!close_with_trailer(state))
            status = split_status::write_failed;
    } else {
        close_unfinished(state);
    }
    std::printf("\n\n");
    switch (status) {
    case split_status::done: show_info_pair(split_completed_pair); break;
    case split_status::read_failed: show_error_pair(read_input_failure_pair); break;
    case split_status::write_failed: show_error_pair(write_output_failure_pair); break;
    case split_status::random_failed: show_error_pair(random_failure_pair); break;
    }
}

}  // namespace

void split_file(const char* path)
{
    std::FILE* input = open_for_reading(path);
    if (input == nullptr) {
        show_error_pair(input_open_failure_pair);
        return;
    }
    if (any_share_name_exists(path))
        show_error_pair(outputs_exist_pair);
    else
        write_share_set(path, input);
    std::fclose(input);
}
