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
