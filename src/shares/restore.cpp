// The restore: the XOR of all members' data bytes at one offset is the
// source byte there; the trailers alone judge whether the set was whole.
#include "shares/restore.h"

#include "platform/files.h"
#include "platform/partial_file.h"
#include "shares/block_run.h"
#include "shares/combine.h"
#include "shares/operation.h"
#include "shares/output_check.h"
#include "shares/share_set.h"
#include "shares/write_gate.h"

namespace {

// The members found, in probe order, and what the restore learns of them.
struct share_streams {
    std::int32_t share_count = 0;
    platform_file files[max_share_count];
    std::uint64_t sizes[max_share_count] = {};
    std::uint8_t trailers[max_share_count][trailer_size] = {};
    checksums sums;
};

void close_shares(share_streams& shares)
{
    for (int k = 0; k < shares.share_count; ++k)
        (void)file_close(&shares.files[k]);
}

// Opens every share name that names a regular file, in digit order, and
// reads its size. False as soon as one names a regular file that cannot be
// opened (another program writing it, no permission), or whose size cannot
// be read: that member is there, and a restore without it would pass it
// for absent, or take its size for 0 and blame the set. Before any size is
// shown, so that the run says only that.
bool open_shares(share_names& names, share_streams& shares)
{
    for (char digit = '1'; digit <= '9'; ++digit) {
        platform_file file;
        const open_status status = open_for_reading(share_name_of(names, digit), &file);
        if (status == open_status::unopenable)
            return false;
        if (status != open_status::opened)
            continue;
        const int k = shares.share_count++;
        shares.files[k] = file;
        file_identity identity;
        if (!file_identity_of(file, &identity))
            return false;
        shares.sizes[k] = identity.size;
    }
    return true;
}

// Compares the size of every member opened with the first one's: a
// failure for each that differs.
operation_failure probe_shares(progress_meter& meter, share_streams& shares, std::uint64_t* reference_size)
{
    operation_failure mismatches;
    for (int k = 0; k < shares.share_count; ++k) {
        const std::uint64_t size = report_file_size(meter, shares.sizes[k]);
        if (k == 0) {
            *reference_size = size;
        } else if (size != *reference_size) {
            add_failure(mismatches, incompatible_size_pair);
        }
    }
    return mismatches;
}

// A worker's memory: the combined block, then one member's block. It holds
// restored bytes and pads alike.
struct worker_space {
    std::uint8_t* combined = nullptr;
    std::uint8_t* member = nullptr;
};

// The working state of the data step, shared by the workers.
struct restore_state {
    share_streams* shares = nullptr;
    partial_file restored;
    block_run run;
    write_gate gate;  // of the restored file
    checksums sums[max_workers];  // of the bytes each worker restored
    output_check check;           // what the restored file was given
    phase_progress writing;       // the meter, as the blocks are written
    phase_progress reading_back;  // and as the restored file is read back
};

worker_space space_of(const restore_state& state, std::uint8_t* piece)
{
    return worker_space{piece, piece + state.run.block_size};
}

// Takes the restore's working memory, before the restored file exists, for
// fewer workers when that is more than the system gives. False only when
// not even one worker's can be had.
bool take_memory(restore_state& state, std::uint64_t data_length, const engine_settings& settings)
{
    const std::size_t block_size = settings.block_size != 0 ? settings.block_size : restore_block_size;
    state.gate.watchdog = settings.watchdog;
    const std::size_t combined = 2 * block_size;
    const std::size_t read_back = read_back_worker_space(block_size, 0);
    return take_block_run(state.run, block_request{data_length, block_size,
                                                   combined > read_back ? combined : read_back, settings.workers, 0,
                                                   settings.watchdog});
}

// Writes a restored block through the restored file's gate.
bool write_block(restore_state& state, const std::uint8_t* bytes, const block_job& job)
{
    note_written(state.check, job.worker, 0, job.block, bytes, job.length);
    enter_gate(state.gate);
    const bool written = file_write_at(state.restored.file, bytes, job.length, job.start);
    leave_gate(state.gate);
    return written;
}

// XORs one block of every member into the restored file. A read failure, a
// member that ends early, or a write that fails stops the restore there.
bool restore_one_block(restore_state& state, const block_job& job)
{
    const share_streams& shares = *state.shares;
    const worker_space space = space_of(state, job.space);
    // Byte by byte, a place is counted once its byte of the first member
    // is in.
    std::size_t got = 0;
    if (!file_read_at(shares.files[0], space.combined, job.length, job.start, &got) || got < job.length) {
        fail_block(job, got, failing_byte::uncounted, engine_error::read_failed);
        return false;
    }
    for (int k = 1; k < shares.share_count; ++k) {
        if (!file_read_at(shares.files[k], space.member, job.length, job.start, &got) || got < job.length) {
            fail_block(job, got, failing_byte::counted, engine_error::read_failed);
            return false;
        }
        if (k + 1 < shares.share_count)
            xor_into(space.combined, space.member, job.length);
        else
            xor_into_checked(space.combined, space.member, job.length, state.sums[job.worker]);
    }
    if (!write_block(state, space.combined, job)) {
        // A write fails as a whole: at the last byte it was given.
        fail_block(job, job.length - 1, failing_byte::counted, engine_error::write_failed);
        return false;
    }
    return true;
}

bool restore_work(void* context, const block_job& job)
{
    return restore_one_block(*static_cast<restore_state*>(context), job);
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
engine_error restore_data(restore_state& state)
{
    share_streams& shares = *state.shares;
    writeback_progress progress;
    progress.meter = phase_report(state.writing);
    progress.files = &state.restored.file;
    progress.file_count = 1;
    const engine_error error = run_blocks(state.run, writeback_report(progress), restore_work, &state);
    if (error != engine_error::none)
        return error;
    if (!read_trailers(shares, state.run.data_length))
        return engine_error::read_failed;
    for (int w = 0; w < state.run.workers; ++w)
        merge_checksums(shares.sums, state.sums[w]);
    return engine_error::none;
}

// Gives the whole restored file its name, on stable storage with its data:
// the user deletes the share files on the verdict.
operation_failure publish_restored(restore_state& state)
{
    switch (publish_partial(&state.restored)) {
    case publish_result::published: return operation_failure{};
    case publish_result::name_taken: return failure_of(create_output_failure_pair);
    default: return failure_of(write_output_failure_pair);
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

// The restored file synced, then read back from the medium while it is
// still hidden: only a file the device kept as written gets the name.
engine_error sync_and_read_back(restore_state& state)
{
    if (!sync_partial(&state.restored))
        return engine_error::write_failed;
    const engine_error error = read_back_outputs(state.check, state.run, state.reading_back, output_tail{});
    if (error == engine_error::none)
        partial_read_back(&state.restored);
    return error;
}

// The data step, the read-back and the naming of the restored file. A file
// that failed is removed: it never had the name, so nothing is left under
// it.
operation_failure write_restored(restore_state& state)
{
    engine_error error = restore_data(state);
    if (error == engine_error::none)
        error = sync_and_read_back(state);
    const operation_failure failure =
        error != engine_error::none ? failure_of(failure_pair(error)) : publish_restored(state);
    discard_partial(&state.restored);
    return failure;
}

operation_failure restore_set(progress_meter& meter, const char* base, restore_state& state)
{
    share_streams& shares = *state.shares;
    if (!create_partial(base, &state.restored)) {
        discard_partial(&state.restored);
        return failure_of(create_output_failure_pair);
    }
    print_text("Restore from %d files.\n\n", static_cast<int>(shares.share_count));
    plan_output_check(state.check, &state.restored.file, 1);
    meter.progress_total = state.run.data_length;
    state.writing = phase_progress{&meter, meter_phase::writing, 0};
    state.reading_back = phase_progress{&meter, meter_phase::reading_back, 0};
    const operation_failure failure = write_restored(state);
    if (failed(failure)) {
        print_text("\n\n");
        return failure;
    }
    print_text("Checksum: 0x%02X   , 0x%02X\n", shares.sums.sum_check, shares.sums.xor_check);
    const int wrong = print_verdicts(shares);
    print_text("\n");
    return wrong != 0 ? failure_of(restore_failed_pair) : operation_failure{};
}

// The checks of what the probe found; the data step when they pass.
operation_failure restore_opened(progress_meter& meter, const char* base, share_streams& shares,
                                 const engine_settings& settings)
{
    std::uint64_t reference_size = 0;
    const operation_failure mismatches = probe_shares(meter, shares, &reference_size);
    if (failed(mismatches))
        return mismatches;
    if (shares.share_count < 2)
        return failure_of(too_few_files_pair);
    if (reference_size < trailer_size)
        return failure_of(input_too_small_pair);  // no room for a trailer
    // Taken before the restored file is created, so that a lack of memory
    // leaves nothing behind.
    restore_state state;
    state.shares = &shares;
    const operation_failure failure = take_memory(state, reference_size - trailer_size, settings)
                                          ? restore_set(meter, base, state)
                                          : failure_of(not_enough_memory_pair);
    release_block_run(state.run);
    return failure;
}

operation_failure restore_named(progress_meter& meter, const char* base, share_names& names,
                                const engine_settings& settings)
{
    share_streams shares;
    const operation_failure failure =
        open_shares(names, shares) ? restore_opened(meter, base, shares, settings) : failure_of(input_open_failure_pair);
    close_shares(shares);
    return failure;
}

operation_failure restore_base(progress_meter& meter, const char* base, const engine_settings& settings)
{
    if (path_exists(base))
        return failure_of(output_exists_pair);
    share_names names;
    if (!take_share_names(names, base))
        return failure_of(not_enough_memory_pair);
    const operation_failure failure = restore_named(meter, base, names, settings);
    release_share_names(names);
    return failure;
}

}  // namespace

operation_status restore_file(progress_meter& meter, const char* base, const engine_settings& settings)
{
    return show_end(restore_base(meter, base, settings), &restore_completed_pair);
}
