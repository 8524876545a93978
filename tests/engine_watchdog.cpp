#include "engine_watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every wait of a block run is for a block of at most 256 KiB or a write
// of one, which take milliseconds, under the sanitizers too.
constexpr std::chrono::seconds deadline{10};

// The waits that outlasted the deadline: every thread of a hung run comes
// here within moments of the first, so the first waits a little for the
// others, and the report names every wait that the hang held.
std::mutex stalled_lock;
std::vector<std::string> stalled_waits;

[[noreturn]] void stalled(const char* waited_for)
{
    bool first = false;
    {
        const std::lock_guard<std::mutex> hold(stalled_lock);
        first = stalled_waits.empty();
        stalled_waits.emplace_back(waited_for);
    }
    if (!first)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::lock_guard<std::mutex> hold(stalled_lock);
    std::fprintf(stderr, "[ WATCHDOG ] %s.%s: the engine hung, waiting over %lld s for:\n",
                 test != nullptr ? test->test_suite_name() : "?", test != nullptr ? test->name() : "?",
                 static_cast<long long>(deadline.count()));
    for (const std::string& wait : stalled_waits)
        std::fprintf(stderr, "[ WATCHDOG ]   %s\n", wait.c_str());
    std::fflush(stderr);
    // The waiting threads can never be joined: the binary ends here.
    std::_Exit(3);
}

const engine_watchdog watchdog{std::chrono::duration_cast<std::chrono::milliseconds>(deadline), stalled};

}  // namespace

const engine_watchdog& test_watchdog()
{
    return watchdog;
}

engine_settings watched_settings(int workers, std::size_t block_size)
{
    engine_settings settings;
    settings.workers = workers;
    settings.block_size = block_size;
    settings.watchdog = &watchdog;
    return settings;
}
