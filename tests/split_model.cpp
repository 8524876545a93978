/*
 * Builds the expected share files one byte at a time from the scripted stream. A single stream
 * position passes through the digit draws, then each block's rotation draws and its pads, so any
 * change in draw order shifts everything after it. The rotation and the two checksums carry over
 * from block to block.
 */
#include "split_model.h"

#include <algorithm>
#include <cstdint>
#include <vector>

std::map<char, std::string> model_split(const std::string& data, int n, const random_script& script,
                                        std::size_t block_size)
{
    std::uint64_t position = 0;
    auto next = [&]() { return scripted_byte(script, position++); };
    char pool[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    int pool_size = 9;
    std::vector<char> digits;
    for (int k = 0; k < n; ++k) {
        // Redraws bytes that would favour some digits: with 9 left the limit is 252, so 252 to 255
        // are rejected; with 8 left none are.
        const unsigned limit = 256U - 256U % static_cast<unsigned>(pool_size);
        unsigned b = next();
        while (b >= limit)
            b = next();
        const int i = static_cast<int>(b % static_cast<unsigned>(pool_size));
        digits.push_back(pool[i]);
        // The last unused digit fills the gap, so later picks depend on this order: taking index 2
        // first leaves 1 2 9 4 5 6 7 8.
        pool[i] = pool[--pool_size];
    }
    const std::size_t last = static_cast<std::size_t>(n - 1);
    std::vector<std::string> files(static_cast<std::size_t>(n));
    int rotations = 0;
    int countdown = 0;
    std::uint8_t sum = 0;
    std::uint8_t exclusive = 0x55;
    for (std::size_t start = 0; start < data.size(); start += block_size) {
        const std::size_t length = std::min(block_size, data.size() - start);
        // The block's rotation state at each byte, its draws taken in order.
        std::vector<int> rotation_at(length);
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<std::uint8_t>(data[start + i]);
            // The first data byte draws at once; later draws come 257 to 512 bytes apart, across
            // block boundaries.
            if (countdown <= 0) {
                rotations = (rotations + 1) % n;
                countdown = (next() ^ c) + 256;
            } else {
                --countdown;
            }
            rotation_at[i] = rotations;
        }
        const std::uint64_t pads = position;
        position += length * last;
        auto pad = [&](std::size_t file, std::size_t i) { return scripted_byte(script, pads + file * length + i); };
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<std::uint8_t>(data[start + i]);
            sum = static_cast<std::uint8_t>(sum + c);
            exclusive ^= c;
            // The combined byte's slot is the last; rotated, it is this file.
            const std::size_t taker = (last + static_cast<std::size_t>(rotation_at[i])) % static_cast<std::size_t>(n);
            std::uint8_t combined = c;
            for (std::size_t f = 0; f < last; ++f)
                combined ^= pad(f, i);
            for (std::size_t f = 0; f < static_cast<std::size_t>(n); ++f) {
                std::uint8_t byte = combined;
                // With n = 3 and rotation 1 the taker is file 0: file 1 keeps pad 1 and file 2
                // gets pad 0.
                if (f != taker)
                    byte = f < last ? pad(f, i) : pad(taker, i);  // the last file holds the taker's pad
                files[f] += static_cast<char>(byte);
            }
        }
    }
    std::map<char, std::string> by_digit;
    for (int k = 0; k < n; ++k)
        by_digit[digits[static_cast<std::size_t>(k)]] =
            files[static_cast<std::size_t>(k)] + static_cast<char>(sum) + static_cast<char>(exclusive);
    return by_digit;
}
