#include "scripted_random.h"

#include "platform/platform.h"

static random_script current_script;
static std::uint64_t handed_out = 0;

void set_random_script(const random_script& script)
{
    current_script = script;
    handed_out = 0;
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

bool random_fill(std::uint8_t* buffer, std::size_t length)
{
    if (handed_out == 0 && current_script.on_first_fill)
        current_script.on_first_fill();
    if (handed_out + length > current_script.fail_after)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        buffer[i] = scripted_byte(current_script, handed_out + i);
    handed_out += length;
    return true;
}
