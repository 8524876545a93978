// Single draws of the secure source, served from the caller's reserve.
#include "platform/random.h"

bool random_byte(random_reserve& reserve, std::uint64_t offset, std::uint8_t* byte)
{
    if (reserve.next == sizeof reserve.bytes) {
        if (!random_fill(reserve.bytes, sizeof reserve.bytes, offset))
            return false;
        reserve.next = 0;
    }
    *byte = reserve.bytes[reserve.next++];
    return true;
}
