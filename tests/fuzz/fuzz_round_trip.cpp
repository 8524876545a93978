// Splits arbitrary data through the scripted random source into every share
// count and restores it: any byte that does not come back, any member of the
// wrong size, or a run that does not complete is a fault. Sizes reach across
// the split's blocks, so the vector paths and the block edges are covered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "scripted_random.h"
#include "shares/restore.h"
#include "shares/split.h"

namespace {

void require(bool property)
{
    if (!property)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_fuzz_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    // share count, shape, seed, then the data pattern
    fuzz_reader in{input, size};
    const std::int32_t share_count = 2 + in.byte() % 8;
    const std::uint8_t shape = in.byte();
    random_script script;
    for (int k = 0; k < 8; ++k)
        script.seed = script.seed << 8 | in.byte();
    std::string pattern = in.bytes(size);
    std::size_t length = pattern.size();
    if (shape & 0x80) {
        // Near a multiple of the block: up to 128 bytes either side.
        const std::size_t block = split_block_size(share_count);
        length = block * (1 + ((shape >> 5) & 1)) + (shape & 0x1F) * 8;
        length -= (shape & 0x40) ? 128 : 0;
    }
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length && !pattern.empty(); ++i)
        data[i] = pattern[i % pattern.size()];

    require(write_whole("f", data));
    set_random_script(script);
    run_report split_report;
    progress_meter split_meter;
    require(split_file(split_report, split_meter, "f", share_count) == operation_status::completed);
    require(std::remove("f") == 0);

    int members = 0;
    for (char digit = '1'; digit <= '9'; ++digit) {
        // A member holds at least its trailer: empty means there is none.
        const std::string member = read_whole(std::string("f-s") + digit + ".dat");
        if (member.empty())
            continue;
        require(member.size() == length + trailer_size);
        ++members;
    }
    require(members == share_count);

    run_report restore_report;
    progress_meter restore_meter;
    require(restore_file(restore_report, restore_meter, "f") == operation_status::completed);
    require(read_whole("f") == data);
    empty_fuzz_folder();
    return 0;
}
