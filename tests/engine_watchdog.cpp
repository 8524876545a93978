#include "engine_watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Every wait of a block run is for a block of at most 256 KiB or a write
// of one, which take milliseconds, under the sanitizers too.
constexpr std::chrono::seconds deadline{10};

[[noreturn]] void stalled(const char* waited_for)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "[ WATCHDOG ] %s.%s: a wait of the engine lasted over %lld s, for %s\n",
                 test != nullptr ? test->test_suite_name() : "?", test != nullptr ? test->name() : "?",
                 static_cast<long long>(deadline.count()), waited_for);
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
