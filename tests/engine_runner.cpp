// A test driver: one engine run on a chosen number of workers, with the
// scripted random source, so that the fault tests can put a failure in the
// worker and the block they choose.
//
//   engine_runner split PATH SHARES WORKERS [FAIL_AFTER]
//   engine_runner restore BASE WORKERS
// (WORKERS may be given as W/B: W workers on blocks of B bytes)
//   engine_runner blocks SHARES WORKERS     the split's and the restore's block sizes
//                                           on that many workers (0: the program's own)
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

engine_settings settings_of(const char* text)
{
    engine_settings settings;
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
