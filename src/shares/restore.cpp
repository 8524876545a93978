// The restore: the XOR of all members' data bytes at one offset is the
// source byte there; the trailers alone judge whether the set was whole.
#include "shares/restore.h"

#include "platform/files.h"
#include "platform/memory_threads.h"
#include "platform/partial_file.h"
#include "shares/block_workers.h"
#include "shares/share_set.h"
#include "shares/combine.h"

namespace {

// The members found, in probe order, and what the restore learns of them.
struct share_streams {
    std::int32_t share_count = 0;
    platform_file files[max_share_count];
    std::uint8_t trailers[max_share_count][trailer_size] = {};
    checksums sums;
};

void close_shares(share_streams& shares)
{
    for (int k = 0; k < shares.share_count; ++k)
        (void)file_close(&shares.files[k]);
}

// Opens every share name that names a regular file, in digit order. False
// as soon as one names a regular file that cannot be opened (another
// program writing it, no permission): that member is there, and a restore
// without it would pass it for absent. Before any size is shown, so that
// the run says only that.
bool open_shares(share_names& names, share_streams& shares)
{
    for (char digit = '1'; digit <= '9'; ++digit) {
        platform_file file;
        const open_status status = open_for_reading(share_name_of(names, digit), &file);
        if (status == open_status::unopenable)
            return false;
        if (status == open_status::opened)
            shares.files[shares.share_count++] = file;
    }
    return true;
}

// Compares the size of every member opened with the first one's. Returns
// the number of mismatches.
int probe_shares(run_report& report, progress_meter& meter, share_streams& shares, std::uint64_t* reference_size)
{
    int mismatches = 0;
    for (int k = 0; k < shares.share_count; ++k) {
        file_identity identity;
        (void)file_identity_of(shares.files[k], &identity);
        const std::uint64_t size = report_file_size(meter, identity.size);
        if (k == 0) {
            *reference_size = size;
        } else if (size != *reference_size) {
            show_error_pair(report, incompatible_size_pair);
            ++mismatches;
        }
    }
    return mismatches;
}

// A worker's memory: the combined block, then one member's block. It holds
// restored bytes and pads alike.
struct worker_space {
    std::uint8_t* combined = nullptr;
    std::uint8_t* member = nullptr;
    checksums sums;
};

// The working state of the data step, shared by the workers.
struct restore_state {
    share_streams* shares = nullptr;
    partial_file restored;
    block_board board;
    worker_space spaces[max_workers];
    std::uint8_t* memory = nullptr;
    std::size_t memory_size = 0;
};

// Takes the restore's working memory, before the restored file exists, for
// fewer workers when that is more than the system gives. False only when
// not even one worker's can be had.
bool take_memory(restore_state& state, std::uint64_t data_length, const engine_settings& settings)
{
    block_board& board = state.board;
    plan_blocks(board, data_length, settings.block_size != 0 ? settings.block_size : restore_block_size);
    board.workers = worker_count(settings.workers, board.block_count, max_workers);
    const std::size_t space_size = (2 * board.block_size + 15) / 16 * 16;
    state.memory = take_worker_memory(board, space_size, &state.memory_size);
    if (state.memory == nullptr)
        return false;
    for (int w = 0; w < board.workers; ++w) {
        state.spaces[w].combined = state.memory + space_size * static_cast<std::size_t>(w);
        state.spaces[w].member = state.spaces[w].combined + board.block_size;
    }
    return true;
}

// XORs one block of every member into the restored file. A read failure, a
// member that ends early, or a write that fails stops the restore there.
bool restore_one_block(restore_state& state, worker_space& space, std::uint64_t block)
{
    const share_streams& shares = *state.shares;
    block_board& board = state.board;
    const std::size_t length = block_length(board, block);
    const std::uint64_t start = block * board.block_size;
    // On a failed read the meter shows what counting byte by byte would
    // have counted: each place as its byte of the first member is in.
    std::size_t got = 0;
    if (!file_read_at(shares.files[0], space.combined, length, start, &got) || got < length) {
        fail_block(board, block, start + got, engine_error::read_failed);
        return false;
    }
    for (int k = 1; k < shares.share_count; ++k) {
        if (!file_read_at(shares.files[k], space.member, length, start, &got) || got < length) {
            fail_block(board, block, start + got + 1, engine_error::read_failed);
            return false;
        }
        if (k + 1 < shares.share_count)
            xor_into(space.combined, space.member, length);
        else
            xor_into_checked(space.combined, space.member, length, space.sums);
    }
    if (!file_write_at(state.restored.file, space.combined, length, start)) {
        fail_block(board, block, start + length, engine_error::write_failed);
        return false;
    }
    return true;
}

bool restore_work(void* context, int worker, std::uint64_t block)
{
    restore_state& state = *static_cast<restore_state*>(context);
    return restore_one_block(state, state.spaces[worker], block);
}

// Every member must end in its trailer right where the probe said: one that
// has grown or shrunk since was changed under the restore.
bool read_trailers(share_streams& shares, std::uint64_t data_length)
{
    for (int k = 0; k < shares.share_count; ++k) {
        std::uint8_t tail[trailer_size + 1];
        std::size_t got = 0;
        if (!file_read_at(shares.files[k], tail, sizeof tail, data_length, &got) || got != trailer_size)
            return false;
        shares.trailers[k][0] = tail[0];
        shares.trailers[k][1] = tail[1];
    }
    return true;
}

// Combines the members into the restored file with the workers, reads the
// trailers and merges the workers' checksums.
engine_error restore_data(progress_meter& meter, restore_state& state)
{
    share_streams& shares = *state.shares;
    if (state.board.block_count > 0) {
        writeback_progress progress;
        progress.meter = meter_progress(meter);
        progress.files = &state.restored.file;
        progress.file_count = 1;
        const block_failure failure =
            run_workers(state.board, writeback_report(progress), restore_work, &state);
        if (failure.block != no_block)
            return failure.error;
    }
    if (!read_trailers(shares, state.board.data_length))
        return engine_error::read_failed;
    for (int w = 0; w < state.board.workers; ++w)
        merge_checksums(shares.sums, state.spaces[w].sums);
    return engine_error::none;
}

// Gives the whole restored file its name, on stable storage with its data:
// the user deletes the share files on the verdict. The pair to show when
// that failed, or nullptr.
const message_pair* publish_restored(restore_state& state)
{
    switch (publish_partial(&state.restored)) {
    case publish_result::published: return nullptr;
    case publish_result::name_taken: return &create_output_failure_pair;
    default: return &write_output_failure_pair;
    }
}

// One verdict line per member; returns the number of trailer bytes that
// differ from the checksums.
int print_verdicts(const share_streams& shares)
{
    const checksums& sums = shares.sums;
    int wrong = 0;
    for (int k = 0; k < shares.share_count; ++k) {
        const std::uint8_t first = shares.trailers[k][0];
        const std::uint8_t second = shares.trailers[k][1];
        print_text("File[%d]:  ", k + 1);
        print_text("0x%02X%s", first, first == sums.sum_check ? "-OK" : "-NG");
        print_text(", 0x%02X%s\n", second, second == sums.xor_check ? "-OK" : "-NG");
        wrong += (first != sums.sum_check) + (second != sums.xor_check);
    }
    return wrong;
}

// The data step and the naming of the restored file; the pair to show when
// either failed, or nullptr. A file that failed is removed: it never had
// the name, so nothing is left under it.
const message_pair* write_restored(progress_meter& meter, restore_state& state)
{
    const engine_error error = restore_data(meter, state);
    const message_pair* failure = error != engine_error::none ? &failure_pair(error) : publish_restored(state);
    discard_partial(&state.restored);
    return failure;
}

operation_status restore_set(run_report& report, progress_meter& meter, const char* base, restore_state& state)
{
    share_streams& shares = *state.shares;
    if (!create_partial(base, &state.restored)) {
        discard_partial(&state.restored);
        show_error_pair(report, create_output_failure_pair);
        return operation_status::failed;
    }
    print_text("Restore from %d files.\n\n", static_cast<int>(shares.share_count));
    meter.progress_total = state.board.data_length;
    const message_pair* failure = write_restored(meter, state);
    if (failure != nullptr) {
        print_text("\n\n");
        show_error_pair(report, *failure);
        return operation_status::failed;
    }
    print_text("Checksum: 0x%02X   , 0x%02X\n", shares.sums.sum_check, shares.sums.xor_check);
    const int wrong = print_verdicts(shares);
    print_text("\n");
    if (wrong != 0) {
        show_error_pair(report, restore_failed_pair);
        return operation_status::failed;
    }
    show_info_pair(restore_completed_pair);
    return operation_status::completed;
}

// The probe and the checks of what it found; the data step when they pass.
operation_status restore_found(run_report& report, progress_meter& meter, const char* base, share_names& names,
                               const engine_settings& settings)
{
    share_streams shares;
    std::uint64_t reference_size = 0;
    const bool opened = open_shares(names, shares);
    const int mismatches = opened ? probe_shares(report, meter, shares, &reference_size) : 0;
    operation_status status = operation_status::failed;
    if (!opened) {
        show_error_pair(report, input_open_failure_pair);
    } else if (mismatches != 0) {
        // each mismatch has shown its pair already
    } else if (shares.share_count < 2) {
        show_error_pair(report, too_few_files_pair);
    } else if (reference_size < trailer_size) {
        show_error_pair(report, input_too_small_pair);  // no room for a trailer
    } else {
        // Taken before the restored file is created, so that a lack of
        // memory leaves nothing behind.
        restore_state state;
        state.shares = &shares;
        if (!take_memory(state, reference_size - trailer_size, settings))
            show_error_pair(report, not_enough_memory_pair);
        else
            status = restore_set(report, meter, base, state);
        memory_release(state.memory, state.memory_size);
    }
    close_shares(shares);
    return status;
}

}  // namespace

operation_status restore_file(run_report& report, progress_meter& meter, const char* base,
                              const engine_settings& settings)
{
    if (path_exists(base)) {
        show_error_pair(report, output_exists_pair);
        return operation_status::failed;
    }
    share_names names;
    if (!take_share_names(names, base)) {
        show_error_pair(report, not_enough_memory_pair);
        return operation_status::failed;
    }
    const operation_status status = restore_found(report, meter, base, names, settings);
    release_share_names(names);
    return status;
}
