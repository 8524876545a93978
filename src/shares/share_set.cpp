/*
 * Recognises and builds member names, and keeps two running one-byte checksums. take_share_names
 * allocates one name buffer, share_name_of then rewrites a single character of it per digit, and
 * release_share_names frees it. Checksums gathered separately over parts of the data are folded
 * together by merge_checksums.
 */
#include "shares/share_set.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char share_tail[] = "-s0.dat";
constexpr std::size_t tail_length = sizeof share_tail - 1;
constexpr std::size_t digit_place = 2;  // in the tail

bool is_share_tail(const char* tail)
{
    for (std::size_t k = 0; k < tail_length; ++k) {
        const bool fits = k == digit_place ? tail[k] >= '0' && tail[k] <= '9' : tail[k] == share_tail[k];
        if (!fits)
            return false;
    }
    return true;
}

}  // namespace

bool is_restore_request(const char* path)
{
    const std::size_t n = std::strlen(path);
    // The length test comes first because it keeps the tail pointer inside the string.
    return n > tail_length && is_share_tail(path + n - tail_length);
}

std::size_t restore_base_length(const char* path)
{
    // Would wrap around on a path shorter than the tail, so is_restore_request must have accepted
    // it first.
    return std::strlen(path) - tail_length;
}

bool take_share_names(share_names& names, const char* base)
{
    names.base_length = std::strlen(base);
    // The sizeof includes the terminating null, which the second copy brings along.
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
    // Two 0x55 starts cancel out, so one is put back: bytes 0x01 and 0x02 give 0x54 ^ 0x57 ^ 0x55
    // = 0x56, as in one pass.
    total.xor_check ^= part.xor_check ^ start.xor_check;
}
