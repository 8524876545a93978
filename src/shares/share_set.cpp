#include "shares/share_set.h"

std::string share_name(const char* base, char digit)
{
    std::string name = base;
    name += "-s";
    name += digit;
    name += ".dat";
    return name;
}

void update_checksums(checksums& sums, const std::uint8_t* data, std::size_t length)
{
    std::uint8_t sum = sums.sum_check;
    std::uint8_t exclusive = sums.xor_check;
    for (std::size_t i = 0; i < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + data[i]);
        exclusive ^= data[i];
    }
    sums.sum_check = sum;
    sums.xor_check = exclusive;
}

void merge_checksums(checksums& total, const checksums& part)
{
    const checksums start;
    total.sum_check = static_cast<std::uint8_t>(total.sum_check + part.sum_check - start.sum_check);
    total.xor_check ^= part.xor_check ^ start.xor_check;
}
