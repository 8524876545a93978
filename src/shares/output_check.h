// The engines' read-back: every output file read again from the medium once
// the run has written and synced all of them, on the run's own workers and
// memory, and held to the digests of what the engine wrote (block_digest.h).
// The platform reads (read_back.h); this says what the bytes should be.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "platform/read_back.h"
#include "shares/block_run.h"
#include "shares/engine_types.h"
#include "shares/operation.h"
#include "shares/share_set.h"

// What the engine wrote to each output file, folded per worker.
struct output_check {
    const platform_file* files = nullptr;
    int file_count = 0;
    bool keeps_digests = true;  // false when no output stands on a medium
    std::size_t written_block = 0;  // the size of the blocks the digests are of
    std::uint64_t group = 1;        // written blocks read back in one read
    std::uint64_t written[max_workers][max_share_count] = {};
    std::uint64_t read[max_workers][max_share_count] = {};
    read_back_source sources[max_share_count];
};

// The outputs the run writes, once they exist and before their first block:
// where none of them stands on a medium (tmpfs), no digest is kept.
void plan_output_check(output_check& check, const platform_file* files, int file_count);

// A worker wrote the block at `block` of the output `file`.
void note_written(output_check& check, int worker, int file, std::uint64_t block, const std::uint8_t* bytes,
                  std::size_t length);

// The bytes every output holds after the run's data, where the split's
// trailer stands; none for the restore.
struct output_tail {
    std::uint64_t offset = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

// A worker's space must hold this much for the read-back of a block.
std::size_t read_back_worker_space(std::size_t block_size, std::size_t tail_length);

// Reads every output back from the medium, block by block on the run's
// workers, counting into the read-back's part of the meter, then `tail`
// where given; `write_failed` when a read-back cannot begin, a read fails
// or comes up short, or an output holds other bytes than were written.
engine_error read_back_outputs(output_check& check, const block_run& run, phase_progress& progress,
                               const output_tail& tail);
