#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

char fuzz_folder[] = "/tmp/vastrel2-fuzz-XXXXXX";

void remove_fuzz_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(fuzz_folder, ignored);
}

}  // namespace

void enter_fuzz_folder()
{
    if (mkdtemp(fuzz_folder) == nullptr || chdir(fuzz_folder) != 0)
        std::abort();
    std::atexit(remove_fuzz_folder);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "r", stdin) == nullptr)
        std::abort();
}

void empty_fuzz_folder()
{
    for (const auto& entry : std::filesystem::directory_iterator("."))
        std::filesystem::remove_all(entry.path());
}

std::string fuzz_reader::bytes(std::size_t count)
{
    std::string out;
    while (count-- > 0 && !empty())
        out += static_cast<char>(byte());
    return out;
}
