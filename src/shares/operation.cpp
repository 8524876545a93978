#include "shares/operation.h"

namespace {

void advance_meter(void* meter, std::uint64_t bytes)
{
    advance_progress(*static_cast<progress_meter*>(meter), bytes);
}

// The meter's count for `done` data bytes of a phase: the writing's three
// quarters (rounded up, so that the first byte written counts, as byte by
// byte), the read-back's one (rounded down), which add up to the data
// bytes whatever their number.
std::uint64_t phase_units(meter_phase phase, std::uint64_t done)
{
    const std::uint64_t quarter = done / 4;
    return phase == meter_phase::writing ? done - quarter : quarter;
}

void advance_in_phase(void* context, std::uint64_t bytes)
{
    advance_phase(*static_cast<phase_progress*>(context), bytes);
}

}  // namespace

operation_failure failure_of(const message_pair& pair)
{
    operation_failure failure;
    add_failure(failure, pair);
    return failure;
}

// Keeps the pair's address, not a copy, so the pair must outlive the failure.
void add_failure(operation_failure& failure, const message_pair& pair)
{
    // No operation meets more than that; the first ones are what the user reads.
    if (failure.count < most_failure_pairs)
        failure.pairs[failure.count++] = &pair;
}

bool failed(const operation_failure& failure)
{
    return failure.count != 0;
}

const message_pair& failure_pair(engine_error error)
{
    switch (error) {
    case engine_error::read_failed: return read_input_failure_pair;
    case engine_error::random_failed: return random_failure_pair;
    // engine_error::none lands here too, so callers test for it first.
    default: return write_output_failure_pair;
    }
}

operation_status show_end(const operation_failure& failure, const message_pair* completed)
{
    for (int k = 0; k < failure.count; ++k)
        show_error_pair(*failure.pairs[k]);
    if (failed(failure))
        return operation_status::failed;
    if (completed != nullptr)
        show_info_pair(*completed);
    return operation_status::completed;
}

progress_report meter_progress(progress_meter& meter)
{
    return progress_report{advance_meter, &meter};
}

progress_report phase_report(phase_progress& progress)
{
    return progress_report{advance_in_phase, &progress};
}

void advance_phase(phase_progress& progress, std::uint64_t bytes)
{
    const std::uint64_t before = phase_units(progress.phase, progress.done);
    progress.done += bytes;
    advance_progress(*progress.meter, phase_units(progress.phase, progress.done) - before);
}
