/*
 * Proves the written outputs by folding one digest per block with exclusive-or, once from the
 * bytes as written and once from the bytes read back, and comparing the two folds per file.
 * plan_output_check comes before the first note_written, and read_back_outputs after the last.
 * Each worker folds into its own row, and the rows are joined only after the blocks are done.
 * Exclusive-or ignores order, so the read-back may hand blocks to other workers, or several at
 * once, and still reach the same fold.
 */
#include "shares/output_check.h"

#include <cstring>

#include "shares/block_digest.h"

namespace {

// The digests of the written blocks that one read brought back.
std::uint64_t digests_of(const output_check& check, int file, const block_job& job, const std::uint8_t* bytes)
{
    std::uint64_t folded = 0;
    for (std::size_t at = 0, k = 0; at < job.length; at += check.written_block, ++k) {
        const std::size_t length = job.length - at < check.written_block ? job.length - at : check.written_block;
        // The key needs the block's number as it was written, not the read's: with a group of 4,
        // read 3 covers written blocks 12 to 15.
        folded ^= block_digest(block_key(file, job.block * check.group + k), bytes + at, length);
    }
    return folded;
}

bool check_block(output_check& check, const block_job& job)
{
    std::uint8_t* buffer = read_back_buffer(job.space);
    for (int f = 0; f < check.file_count; ++f) {
        const read_back_source& source = check.sources[f];
        if (source.reach == read_back_reach::memory)
            continue;
        const std::uint8_t* bytes = nullptr;
        std::size_t got = 0;
        // A short read fails like a refused one, and both count as write_failed, since the output
        // cannot be shown to hold its data.
        if (!read_back_at(source, buffer, job.length, job.start, &bytes, &got) || got < job.length) {
            fail_block(job, got, failing_byte::uncounted, engine_error::write_failed);
            return false;
        }
        check.read[job.worker][f] ^= digests_of(check, f, job, bytes);
    }
    return true;
}

// Reads of at least this much, where a worker's space holds them: the
// split's blocks are as small as 128 KiB at nine shares, and reading back
// several at once costs the disk fewer, larger requests.
constexpr std::size_t read_back_piece = 512 * 1024;

// The run the read-back goes through: the written run's memory and
// workers, each of its blocks as many written blocks as a worker's space
// holds, up to read_back_piece.
block_run read_back_run(output_check& check, const block_run& run)
{
    check.written_block = run.block_size;
    check.group = 1;
    // Blocks of 128 KiB double to a group of 4, which is 512 KiB, if the space allows; 8 would
    // pass read_back_piece. Blocks above 256 KiB stay single.
    while (run.block_size * check.group * 2 <= read_back_piece &&
           read_back_space(run.block_size * check.group * 2) <= run.space_size)
        check.group *= 2;
    block_run grouped = run;
    grouped.block_size = run.block_size * check.group;
    // Rounded up, so that a partial last block is read too: 1300 KiB in 512 KiB blocks makes 3,
    // the last of 276 KiB.
    grouped.block_count = (run.data_length + grouped.block_size - 1) / grouped.block_size;
    return grouped;
}

bool check_work(void* context, const block_job& job)
{
    return check_block(*static_cast<output_check*>(context), job);
}

std::uint64_t folded(const std::uint64_t (&digests)[max_workers][max_share_count], int file)
{
    std::uint64_t fold = 0;
    for (int w = 0; w < max_workers; ++w)
        fold ^= digests[w][file];
    return fold;
}

bool every_block_as_written(const output_check& check)
{
    // Files in memory are skipped: keeps_digests is one flag for all files, so such a file can
    // have a written fold but no read one.
    for (int f = 0; f < check.file_count; ++f)
        if (check.sources[f].reach != read_back_reach::memory &&
            folded(check.written, f) != folded(check.read, f))
            return false;
    return true;
}

// The tail is in no digest, so its bytes are compared directly. It borrows the start of the run's
// memory, and so must wait until the workers are done with it.
bool tails_as_written(const output_check& check, const block_run& run, const output_tail& tail)
{
    std::uint8_t* buffer = read_back_buffer(run.memory);
    for (int f = 0; f < check.file_count; ++f) {
        const read_back_source& source = check.sources[f];
        if (source.reach == read_back_reach::memory || tail.length == 0)
            continue;
        const std::uint8_t* bytes = nullptr;
        std::size_t got = 0;
        if (!read_back_at(source, buffer, tail.length, tail.offset, &bytes, &got) || got != tail.length ||
            std::memcmp(bytes, tail.bytes, tail.length) != 0)
            return false;
    }
    return true;
}

bool begin_every_read_back(output_check& check)
{
    for (int f = 0; f < check.file_count; ++f)
        if (!begin_read_back(check.files[f], &check.sources[f]))
            return false;
    return true;
}

bool all_in_memory(const output_check& check)
{
    for (int f = 0; f < check.file_count; ++f)
        if (check.sources[f].reach != read_back_reach::memory)
            return false;
    return true;
}

engine_error check_outputs(output_check& check, const block_run& run, phase_progress& progress,
                           const output_tail& tail)
{
    for (auto& worker : check.read)
        for (std::uint64_t& digest : worker)
            digest = 0;
    if (!begin_every_read_back(check))
        return engine_error::write_failed;
    // On a file system in memory there is no medium to reach.
    if (all_in_memory(check)) {
        // No block will be read, so the phase's whole share of the meter is counted here.
        advance_phase(progress, run.data_length);
        return engine_error::none;
    }
    const engine_error error = run_blocks(read_back_run(check, run), phase_report(progress), check_work, &check);
    if (error != engine_error::none)
        return error;
    if (!every_block_as_written(check) || !tails_as_written(check, run, tail))
        return engine_error::write_failed;
    return engine_error::none;
}

}  // namespace

// Keeps the pointer to `files`, which must outlive the read-back. The written folds are not
// cleared here and must start at zero.
void plan_output_check(output_check& check, const platform_file* files, int file_count)
{
    check.files = files;
    check.file_count = file_count;
    check.keeps_digests = false;
    for (int f = 0; f < file_count; ++f)
        check.keeps_digests = check.keeps_digests || on_a_medium(files[f]);
}

void note_written(output_check& check, int worker, int file, std::uint64_t block, const std::uint8_t* bytes,
                  std::size_t length)
{
    if (!check.keeps_digests)
        return;
    // Note each block once per file: a second identical digest would cancel the first.
    check.written[worker][file] ^= block_digest(block_key(file, block), bytes, length);
}

std::size_t read_back_worker_space(std::size_t block_size, std::size_t tail_length)
{
    return read_back_space(block_size > tail_length ? block_size : tail_length);
}

engine_error read_back_outputs(output_check& check, const block_run& run, phase_progress& progress,
                               const output_tail& tail)
{
    const engine_error error = check_outputs(check, run, progress, tail);
    // Runs on every outcome, also for sources whose read-back failed to begin or was never
    // reached.
    for (int f = 0; f < check.file_count; ++f)
        end_read_back(&check.sources[f]);
    return error;
}
