// Where an operation meets the console: the failure it carries from where it
// was met to the one place that shows it, the status it gives the entry,
// and the meter its workers report to.
#pragma once

#include "console/messages.h"
#include "console/progress.h"
#include "shares/engine_types.h"
#include "shares/share_set.h"

// What an operation tells the entry, which alone turns it into the exit
// status: failed exactly when it showed a failure.
enum class operation_status { completed, failed };

// The pairs an operation's failures show, in the order they were met. Most
// failures are one pair; a restore tells of every member whose size
// differs from the first one's, and a split whose share file could not be
// created may then also meet a failed draw.
inline constexpr int most_failure_pairs = max_share_count - 1;

struct operation_failure {
    const message_pair* pairs[most_failure_pairs] = {};
    int count = 0;
};

// The failure of that one pair.
operation_failure failure_of(const message_pair& pair);

// Adds a pair after those already met.
void add_failure(operation_failure& failure, const message_pair& pair);

bool failed(const operation_failure& failure);

// The pair that tells the user how an engine's data step failed.
const message_pair& failure_pair(engine_error error);

// The one place an operation's end is shown: every pair of its failure, or
// else its completion pair (none when `completed` is null). The status
// says which.
operation_status show_end(const operation_failure& failure, const message_pair* completed);

// The engines' workers report the bytes they finished to the run's meter.
progress_report meter_progress(progress_meter& meter);

// The meter's range covers both the writing and the read-back of what was
// written: of every data byte, three quarters are counted once it is
// written and the rest once it is read back, so that the meter keeps
// moving while the outputs are read back (on a USB stick that takes about
// a third of the writing's time). A run that completes counts every byte
// in full, and so prints the same lines as counting byte by byte.
enum class meter_phase { writing, reading_back };

struct phase_progress {
    progress_meter* meter = nullptr;
    meter_phase phase = meter_phase::writing;
    std::uint64_t done = 0;  // data bytes this phase has counted
};

// The report that counts data bytes into the phase's part of the meter.
progress_report phase_report(phase_progress& progress);

// Counts `bytes` more data bytes of the phase at once.
void advance_phase(phase_progress& progress, std::uint64_t bytes);
