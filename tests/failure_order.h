// Two injected failures in a set order in time, whichever thread meets its
// own first: the fault table's (a read or a write, tests/seam/) and the
// scripted random source's. With VASTREL2_TEST_MARKER set to a file and
// VASTREL2_TEST_FAILS_FIRST to "seam" or "random", the named injector's
// first failure writes its thread's id into the marker; the other one's
// failures wait until that thread has ended (its worker has recorded its
// failure and stopped) before they fail. A wait that never ends is itself
// a fault of the test: the run exits with status 97 after 20 seconds.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace failure_order {

inline const char* marker()
{
    return std::getenv("VASTREL2_TEST_MARKER");
}

// The injector (`injector`: "seam" or "random") has just made a call fail.
inline void failed_here(const char* injector)
{
    const char* path = marker();
    const char* first = std::getenv("VASTREL2_TEST_FAILS_FIRST");
    if (path == nullptr || first == nullptr)
        return;
    if (std::strcmp(first, injector) == 0) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return;  // an earlier failure of this injector wrote it
        const std::string id = std::to_string(static_cast<long>(syscall(SYS_gettid)));
        (void)!write(fd, id.data(), id.size());
        close(fd);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        char id[32] = {};
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t got = read(fd, id, sizeof id - 1);
            close(fd);
            struct stat status;
            const std::string task = "/proc/self/task/" + std::string(id);
            if (got > 0 && stat(task.c_str(), &status) != 0)
                return;
        }
        if (std::chrono::steady_clock::now() > deadline)
            _exit(97);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace failure_order
