// The process on POSIX: its start and its processors.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// What only Linux has: a process that debuggers of the same user (gcore)
// cannot read either, and the processors this process may run on, which a
// container or taskset may hold below those the machine has (0 where that
// is not known).
#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>

namespace {

void forbid_debugger_reads()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

unsigned allowed_processors()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return 0;
}

}  // namespace
#else
namespace {

void forbid_debugger_reads()
{
}

unsigned allowed_processors()
{
    return 0;
}

}  // namespace
#endif

namespace {

// A closed standard descriptor would be the first one the program opens, and
// console text would then land in a share file.
void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// A console write into a pipe whose reader left, or a share write past a
// file-size limit, must come back as an error, not end the process with
// half-written files.
void ignore_signals_of_failed_writes()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void forbid_core_dumps()
{
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    forbid_debugger_reads();
}

}  // namespace

bool platform_start(int argc, char** argv, argument_list* arguments)
{
    open_standard_descriptors();
    ignore_signals_of_failed_writes();
    forbid_core_dumps();
    // The bytes of argv are already what the program works with.
    arguments->count = argc;
    arguments->vector = argv;
    return true;
}

unsigned processor_count()
{
    const unsigned allowed = allowed_processors();
    if (allowed > 0)
        return allowed;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}
