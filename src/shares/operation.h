// Where an engine meets the console: the status an operation returns, the
// meter its workers report to, and the message pair of its failed data step.
#pragma once

#include "console/messages.h"
#include "console/progress.h"
#include "shares/engine_types.h"

// What an operation tells the entry: the entry alone turns it into the exit
// status. Every failure has shown its message pair by the time it returns.
enum class operation_status { completed, failed };

// The engines' workers report the bytes they finished to the run's meter.
progress_report meter_progress(progress_meter& meter);

// The pair that tells the user how an engine's data step failed.
const message_pair& failure_pair(engine_error error);
