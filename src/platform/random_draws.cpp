// A buffer of any length from a system source whose one call fills at most
// so many bytes: every place of the buffer in exactly one call.
#include "platform/random.h"

bool fill_in_draws(const random_draws& source, std::uint8_t* buffer, std::size_t length)
{
    while (length > 0) {
        const std::size_t chunk = length < source.most ? length : source.most;
        if (!source.draw(source.context, buffer, chunk))
            return false;
        buffer += chunk;
        length -= chunk;
    }
    return true;
}
