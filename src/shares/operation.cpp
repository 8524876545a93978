#include "shares/operation.h"

namespace {

void advance_meter(void* meter, std::uint64_t bytes)
{
    advance_progress(*static_cast<progress_meter*>(meter), bytes);
}

}  // namespace

progress_report meter_progress(progress_meter& meter)
{
    return progress_report{advance_meter, &meter};
}

const message_pair& failure_pair(engine_error error)
{
    switch (error) {
    case engine_error::read_failed: return read_input_failure_pair;
    case engine_error::random_failed: return random_failure_pair;
    default: return write_output_failure_pair;
    }
}
