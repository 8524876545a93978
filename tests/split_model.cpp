#include "split_model.h"

#include <cstdint>
#include <vector>

std::map<char, std::string> model_split(const std::string& data, int n, const random_script& script)
{
    std::uint64_t position = 0;
    auto next = [&]() { return scripted_byte(script, position++); };
    char pool[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    int pool_size = 9;
    std::vector<char> digits;
    for (int k = 0; k < n; ++k) {
        const unsigned limit = 256U - 256U % static_cast<unsigned>(pool_size);
        unsigned b = next();
        while (b >= limit)
            b = next();
        const int i = static_cast<int>(b % static_cast<unsigned>(pool_size));
        digits.push_back(pool[i]);
        pool[i] = pool[--pool_size];
    }
    std::vector<std::string> files(static_cast<std::size_t>(n));
    int rotations = 0;
    int countdown = 0;
    std::uint8_t sum = 0;
    std::uint8_t exclusive = 0x55;
    for (const char ch : data) {
        const auto c = static_cast<std::uint8_t>(ch);
        sum = static_cast<std::uint8_t>(sum + c);
        exclusive ^= c;
        if (countdown <= 0) {
            rotations = (rotations + 1) % n;
            countdown = (next() ^ c) + 256;
        } else {
            --countdown;
        }
        std::uint8_t combined = c;
        for (int j = 0; j < n - 1; ++j) {
            const std::uint8_t pad = next();
            combined ^= pad;
            files[static_cast<std::size_t>((j + rotations) % n)] += static_cast<char>(pad);
        }
        files[static_cast<std::size_t>((n - 1 + rotations) % n)] += static_cast<char>(combined);
    }
    std::map<char, std::string> by_digit;
    for (int k = 0; k < n; ++k)
        by_digit[digits[static_cast<std::size_t>(k)]] =
            files[static_cast<std::size_t>(k)] + static_cast<char>(sum) + static_cast<char>(exclusive);
    return by_digit;
}
