// The process on POSIX: its start and its processors.
#include "platform/process.h"

#include <bit>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/posix_calls.h"

// A process that debuggers of the same user (gcore) cannot read either,
// and the processors this process may run on, which a container or taskset
// may hold below those the machine has (0 where that is not known): what
// only Linux has, and elsewhere answers ENOSYS.
namespace {

void forbid_debugger_reads()
{
    const posix_calls& sys = posix_system();
    sys.prctl(posix_set_dumpable, 0, 0, 0, 0);
}

unsigned allowed_processors()
{
    const posix_calls& sys = posix_system();
    unsigned char mask[128] = {};
    if (sys.sched_getaffinity(0, sizeof mask, mask) != 0)
        return 0;
    unsigned count = 0;
    for (const unsigned char byte : mask)
        count += static_cast<unsigned>(std::popcount(byte));
    return count;
}

}  // namespace

namespace {

// A closed standard descriptor would be the first one the program opens, and
// console text would then land in a share file.
void open_standard_descriptors()
{
    const posix_calls& sys = posix_system();
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF)
            continue;
        const int null = sys.open("/dev/null", O_RDWR, 0);
        if (null >= 0 && null != fd) {
            sys.dup2(null, fd);
            sys.close(null);
        }
    }
}

// A console write into a pipe whose reader left, or a share write past a
// file-size limit, must come back as an error, not end the process with
// half-written files.
void ignore_signals_of_failed_writes()
{
    const posix_calls& sys = posix_system();
    sys.signal(SIGPIPE, SIG_IGN);
    sys.signal(SIGXFSZ, SIG_IGN);
}

void forbid_core_dumps()
{
    const posix_calls& sys = posix_system();
    const rlimit none = {0, 0};
    sys.setrlimit(RLIMIT_CORE, &none);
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
    const posix_calls& sys = posix_system();
    const unsigned allowed = allowed_processors();
    if (allowed > 0)
        return allowed;
    const long online = sys.sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}
