// The real calls of the POSIX platform, as posix_calls.h lists them.
#include "platform/posix_calls.h"

#include <cerrno>
#include <cstdio>

#include <openssl/rand.h>
#include <sys/syscall.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

#if defined(__linux__)
// The wrapper came with glibc 2.28; before it, the system call itself.
int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to, unsigned flags)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(from_folder, from, to_folder, to, flags);
#elif defined(SYS_renameat2)
    return static_cast<int>(syscall(SYS_renameat2, from_folder, from, to_folder, to, flags));
#else
    (void)from_folder, (void)from, (void)to_folder, (void)to, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}
#endif

}  // namespace

const posix_calls& posix_real_calls()
{
    static constexpr posix_calls table = {
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        ::close,
        ::pread,
        ::pwrite,
        ::fsync,
        ::fstat,
        ::stat,
        ::lstat,
        ::fchmod,
        [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
        ::ftruncate,
        ::flock,
        ::linkat,
        ::link,
        ::rename,
        ::unlink,
        ::readlink,
#if defined(__linux__)
        rename_without_replacing,
        ::sync_file_range,
        ::syncfs,
#endif
        ::malloc,
        ::free,
        ::mmap,
        ::munmap,
        ::madvise,
        ::pthread_attr_init,
        ::pthread_attr_setstacksize,
        ::pthread_attr_destroy,
        ::pthread_create,
        ::pthread_join,
        ::pthread_sigmask,
        ::RAND_bytes,
        ::write,
        ::read,
        ::isatty,
        ::tcflush,
        ::getpid,
        ::sysconf,
        // glibc types the resource as an enum of its own.
        [](int resource, const rlimit* limit) {
            return ::setrlimit(static_cast<__rlimit_resource_t>(resource), limit);
        },
        ::dup2,
        ::signal,
#if defined(__linux__)
        ::sched_getaffinity,
        [](int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d) {
            return ::prctl(option, a, b, c, d);
        },
#endif
    };
    return table;
}
