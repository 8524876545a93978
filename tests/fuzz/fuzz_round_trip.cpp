// Splits arbitrary data through the scripted random source into every share
// count, on small blocks and a few workers, and restores it: any member that
// differs from the model, any byte that does not come back, or a
// run that does not complete is a fault. The blocks are small, so lengths
// near their edges and the kernels' tails cost microseconds, not megabytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "scripted_random.h"
#include "shares/restore.h"
#include "shares/split.h"
#include "split_model.h"

namespace {

void require(bool property)
{
    if (!property)
        std::abort();
}

// Shorter and longer than a vector step, a rotation and a pool of draws.
constexpr std::size_t block_sizes[16] = {1, 2, 7, 15, 16, 17, 31, 255, 256, 257, 511, 512, 1000, 4095, 4096, 4099};

// The members as the engine wrote them, by digit.
std::map<char, std::string> written_members()
{
    std::map<char, std::string> set;
    for (char digit = '0'; digit <= '9'; ++digit) {
        const std::string name = std::string("f-s") + digit + ".dat";
        std::FILE* file = std::fopen(name.c_str(), "rb");
        if (file == nullptr)
            continue;
        std::fclose(file);
        set[digit] = read_whole(name);
    }
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_fuzz_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    // share count, block size, workers, shape, seed, then the data pattern
    fuzz_reader in{input, size};
    const std::int32_t share_count = 2 + in.byte() % 8;
    engine_settings settings;
    settings.block_size = block_sizes[in.byte() % 16];
    settings.workers = 1 + in.byte() % 4;
    const std::uint8_t shape = in.byte();
    random_script script;
    for (int k = 0; k < 8; ++k)
        script.seed = script.seed << 8 | in.byte();
    const std::string pattern = in.bytes(size);
    std::size_t length = pattern.size();
    if (shape & 0x80) {
        // Within a few bytes of one to eight blocks.
        length = settings.block_size * (1 + ((shape >> 4) & 7)) + (shape & 7);
        length = length > 4 ? length - 4 : 0;
    }
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length && !pattern.empty(); ++i)
        data[i] = pattern[i % pattern.size()];

    require(write_whole("f", data));
    set_random_script(script);
    progress_meter split_meter;
    require(split_file(split_meter, "f", share_count, settings) == operation_status::completed);
    require(std::remove("f") == 0);
    require(written_members() == model_split(data, share_count, script, settings.block_size));

    progress_meter restore_meter;
    require(restore_file(restore_meter, "f", settings) == operation_status::completed);
    require(read_whole("f") == data);
    empty_fuzz_folder();
    return 0;
}
