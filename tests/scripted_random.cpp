#include "scripted_random.h"

#include <atomic>

#include "platform/platform.h"

namespace {

// The test binary's one script; set between runs, read by the run's threads.
random_script current_script;
std::atomic<bool> drawn{false};

bool draw_places(std::uint8_t* buffer, std::size_t length, std::uint64_t offset)
{
    if (!drawn.exchange(true) && current_script.on_first_fill)
        current_script.on_first_fill();
    if (offset + length > current_script.fail_after)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        buffer[i] = scripted_byte(current_script, offset + i);
    return true;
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
    // splitmix64 of the position: cheap, and every byte value turns up.
    std::uint64_t z = script.seed + (index / 8 + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<std::uint8_t>(z >> (8 * (index % 8)));
}

bool random_fill(std::uint8_t* buffer, std::size_t length, std::uint64_t offset)
{
    return draw_places(buffer, length, offset);
}

bool random_byte(random_reserve&, std::uint64_t offset, std::uint8_t* byte)
{
    return draw_places(byte, 1, offset);
}
