// Drives the restore with arbitrary share sets. The input says which of the
// nine members exist, how long each is (or "as long as the first"), their
// bytes, and whether something already stands at the base name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "platform/random.h"
#include "shares/restore.h"

// The restore draws nothing; a split would see the source fail.
bool random_fill(std::uint8_t*, std::size_t, std::uint64_t)
{
    return false;
}

bool random_byte(random_reserve&, std::uint64_t, std::uint8_t*)
{
    return false;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_fuzz_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_reader in{data, size};
    const unsigned present = in.byte() | (in.byte() << 8);  // bits 0-8 members, bit 9 the base name
    std::size_t first_size = SIZE_MAX;
    for (int digit = 1; digit <= 9; ++digit) {
        if ((present & (1U << (digit - 1))) == 0)
            continue;
        const std::uint8_t shape = in.byte();
        std::size_t length = (shape & 0x80) && first_size != SIZE_MAX ? first_size : shape & 0x7F;
        if (shape == 0x7F)
            length = 300 + in.byte() * 64;  // now and then a longer member
        std::string bytes = in.bytes(length);
        bytes.resize(length, '\0');
        if (first_size == SIZE_MAX)
            first_size = length;
        write_whole("f-s" + std::to_string(digit) + ".dat", bytes);
    }
    if (present & (1U << 9))
        write_whole("f", "already here");

    progress_meter meter;
    const operation_status status = restore_file(meter, "f");
    // What stands at the base name is never overwritten, and refuses the
    // restore; a completed one leaves the restored file there.
    if ((present & (1U << 9)) != 0 && (status != operation_status::failed || read_whole("f") != "already here"))
        std::abort();
    if (status == operation_status::completed && !std::filesystem::is_regular_file("f"))
        std::abort();
    empty_fuzz_folder();
    return 0;
}
