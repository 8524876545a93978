#include "shares/share_set.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char share_tail[] = "-s0.dat";
constexpr std::size_t digit_place = 2;  // in the tail

}  // namespace

bool take_share_names(share_names& names, const char* base)
{
    names.base_length = std::strlen(base);
    names.text = static_cast<char*>(std::malloc(names.base_length + sizeof share_tail));
    if (names.text == nullptr)
        return false;
    std::memcpy(names.text, base, names.base_length);
    std::memcpy(names.text + names.base_length, share_tail, sizeof share_tail);
    return true;
}

const char* share_name_of(share_names& names, char digit)
{
    names.text[names.base_length + digit_place] = digit;
    return names.text;
}

void release_share_names(share_names& names)
{
    std::free(names.text);
    names.text = nullptr;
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
