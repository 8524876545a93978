#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "console/messages.h"
#include "console/progress.h"
#include "shares/share_set.h"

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

void reset_process_state()
{
    exit_status = 0;
    share_count = 2;
    sum_check = 0x00;
    xor_check = 0x55;
    size_report_calls = 0;
    progress_count = 0;
    progress_threshold = 0;
    progress_percent = 0;
    progress_total = 0;
}

std::string fuzz_reader::bytes(std::size_t count)
{
    std::string out;
    while (count-- > 0 && !empty())
        out += static_cast<char>(byte());
    return out;
}
