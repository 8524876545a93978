// A test driver: one engine run on a chosen number of workers, with the
// scripted random source, so that the fault tests can put a failure in the
// worker and the block they choose.
//
//   engine_runner split PATH SHARES WORKERS [FAIL_AFTER]
//   engine_runner restore BASE WORKERS
// (WORKERS may be given as W/B: W workers on blocks of B bytes)
//   engine_runner blocks SHARES WORKERS     the split's and the restore's block sizes
//                                           on that many workers (0: the program's own)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/messages.h"
#include "console/progress.h"
#include "scripted_random.h"
#include "shares/block_run.h"
#include "shares/restore.h"
#include "shares/split.h"

namespace {

// A hang of the run ends it within seconds, naming the wait it hung in,
// rather than at the test's time limit: past the 20 seconds that the
// failure order allows a held failure.
[[noreturn]] void stalled(const char* waited_for)
{
    std::fprintf(stderr, "engine_runner: the engine hung, waiting over 25 s for %s\n", waited_for);
    std::fflush(stderr);
    std::_Exit(98);
}

const engine_watchdog watchdog{std::chrono::seconds(25), stalled};

engine_settings settings_of(const char* text)
{
    engine_settings settings;
    settings.watchdog = &watchdog;
    char* rest = nullptr;
    settings.workers = static_cast<int>(std::strtol(text, &rest, 10));
    if (*rest == '/')
        settings.block_size = std::strtoull(rest + 1, nullptr, 10);
    return settings;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "blocks") == 0) {
        const int workers = planned_workers(std::atoi(argv[3]));
        std::printf("%zu %zu\n", split_block_size(std::atoi(argv[2]), workers), restore_block_size);
        return 0;
    }
    if (argc < 4)
        return 2;
    progress_meter meter;
    operation_status status = operation_status::failed;
    if (std::strcmp(argv[1], "split") == 0 && argc >= 5) {
        random_script script;
        if (argc >= 6)
            script.fail_after = std::strtoull(argv[5], nullptr, 10);
        set_random_script(script);
        status = split_file(meter, argv[2], std::atoi(argv[3]), settings_of(argv[4]));
    } else if (std::strcmp(argv[1], "restore") == 0) {
        status = restore_file(meter, argv[2], settings_of(argv[3]));
    }
    return status == operation_status::completed ? 0 : 1;
}
