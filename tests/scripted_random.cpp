/*
 * Answers the program's random draws from a script, so a run's bytes can be foretold. Each byte
 * depends on the script and its absolute place alone, so the result is the same however threads or
 * draw sizes divide the places. Both random_fill and random_byte go through draw_places, which
 * runs the first-draw hook, applies the failure limit and then fills piece by piece through
 * draw_call.
 */
#include "scripted_random.h"

#include <atomic>

#include "failure_order.h"
#include "platform/random.h"

namespace {

// The test binary's one script; set between runs, read by the run's threads.
random_script current_script;
std::atomic<bool> drawn{false};
std::atomic<const random_reserve*> last_reserve{nullptr};

// splitmix64 of the step: cheap, and every byte value turns up.
std::uint64_t mixed_step(std::uint64_t seed, std::uint64_t step)
{
    // The + 1 keeps seed 0, step 0 from starting at zero, which the mixing below would leave at
    // zero.
    std::uint64_t z = seed + (step + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The mixed fill from `index` on, eight bytes per step where the places
// allow: byte-at-a-time draws made the fuzzing slow.
void fill_mixed(const random_script& script, std::uint8_t* buffer, std::size_t length, std::uint64_t index)
{
    std::size_t i = 0;
    // Single bytes up to a multiple of 8: from index 13, places 13 to 15, then whole steps from
    // step 2.
    while (i < length && (index + i) % 8 != 0) {
        buffer[i] = scripted_byte(script, index + i);
        ++i;
    }
    for (; i + 8 <= length; i += 8) {
        const std::uint64_t z = mixed_step(script.seed, (index + i) / 8);
        // Lowest byte first, as scripted_byte shifts; the two must agree or a place's value would
        // depend on where a fill starts.
        for (int k = 0; k < 8; ++k)
            buffer[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(z >> (8 * k));
    }
    for (; i < length; ++i)
        buffer[i] = scripted_byte(script, index + i);
}

void fill_places(std::uint8_t* buffer, std::size_t length, std::uint64_t offset)
{
    std::size_t i = 0;
    for (; i < length && offset + i < current_script.prefix.size(); ++i)
        buffer[i] = current_script.prefix[offset + i];
    if (current_script.fill == script_fill::mixed)
        fill_mixed(current_script, buffer + i, length - i, offset + i);
    else
        for (; i < length; ++i)
            buffer[i] = scripted_byte(current_script, offset + i);
}

// One call of the scripted source: the places of a fill from its first.
struct fill_call {
    const std::uint8_t* first = nullptr;
    std::uint64_t offset = 0;
};

bool draw_call(void* context, std::uint8_t* buffer, std::size_t length)
{
    const fill_call& call = *static_cast<const fill_call*>(context);
    // A piece's distance from the fill's start gives its place: 4096 bytes into a fill at offset
    // 100 is place 4196.
    fill_places(buffer, length, call.offset + static_cast<std::uint64_t>(buffer - call.first));
    return true;
}

bool draw_places(std::uint8_t* buffer, std::size_t length, std::uint64_t offset)
{
    // The exchange lets one thread alone run the hook, even if its fill then fails; others don't
    // wait for it.
    if (!drawn.exchange(true) && current_script.on_first_fill)
        current_script.on_first_fill();
    // A fill may end exactly at the limit: with fail_after 10, two bytes from offset 8 pass, three
    // fail with nothing written.
    if (offset + length > current_script.fail_after) {
        failure_order::failed_here("random");
        return false;
    }
    fill_call call{buffer, offset};
    return fill_in_draws(random_draws{draw_call, &call, current_script.draw_most}, buffer, length);
}

}  // namespace

void set_random_script(const random_script& script)
{
    current_script = script;
    drawn = false;
}

std::uint8_t scripted_byte(const random_script& script, std::uint64_t index)
{
    if (index < script.prefix.size())
        return script.prefix[index];
    switch (script.fill) {
    case script_fill::constant: return script.constant;
    case script_fill::counter: return static_cast<std::uint8_t>(index);
    case script_fill::mixed: break;
    }
    // Place 13 is byte 5 of step 1.
    return static_cast<std::uint8_t>(mixed_step(script.seed, index / 8) >> (8 * (index % 8)));
}

bool random_fill(std::uint8_t* buffer, std::size_t length, std::uint64_t offset)
{
    return draw_places(buffer, length, offset);
}

const random_reserve* reserve_drawn_from()
{
    return last_reserve;
}

bool random_byte(random_reserve& reserve, std::uint64_t offset, std::uint8_t* byte)
{
    // Noted even when the draw fails; the byte itself comes from the script, not the reserve.
    last_reserve = &reserve;
    return draw_places(byte, 1, offset);
}
