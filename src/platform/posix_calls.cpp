// The real calls of the POSIX platform, as posix_calls.h lists them: the
// system's own functions, and here the adapted ones.
#include "platform/posix_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/rand.h>
#include <sys/syscall.h>

namespace adapted {

int open(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int fcntl(int fd, int command, int argument)
{
    return ::fcntl(fd, command, argument);
}

// glibc types the resource as an enum of its own.
int setrlimit(int resource, const struct rlimit* limit)
{
#if defined(__GLIBC__)
    return ::setrlimit(static_cast<__rlimit_resource_t>(resource), limit);
#else
    return ::setrlimit(resource, limit);
#endif
}

#if defined(__linux__)
// The wrapper came with glibc 2.28; before it, the system call itself.
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags)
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

int sync_file_range(int fd, off_t offset, off_t length, unsigned flags)
{
    return ::sync_file_range(fd, offset, length, flags);
}

int syncfs(int fd)
{
    return ::syncfs(fd);
}

int posix_fadvise(int fd, off_t offset, off_t length, int advice)
{
    return ::posix_fadvise(fd, offset, length, advice);
}

int mincore(void* at, size_t length, unsigned char* resident)
{
    return ::mincore(at, length, resident);
}

int fstatfs(int fd, struct statfs* status)
{
    return ::fstatfs(fd, status);
}

int sched_getaffinity(pid_t process, size_t size, unsigned char* mask)
{
    cpu_set_t set;
    if (size > sizeof set) {
        errno = EINVAL;
        return -1;
    }
    const int got = ::sched_getaffinity(process, sizeof set, &set);
    if (got == 0)
        std::memcpy(mask, &set, size);
    return got;
}

int prctl(int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d)
{
    return ::prctl(option, a, b, c, d);
}
#else
// What the system lacks answers as a system without the call would.
int unavailable()
{
    errno = ENOSYS;
    return -1;
}

int renameat2(int, const char*, int, const char*, unsigned)
{
    return unavailable();
}

int sync_file_range(int, off_t, off_t, unsigned)
{
    return unavailable();
}

int syncfs(int)
{
    return unavailable();
}

// posix_fadvise answers with the error rather than setting errno.
int posix_fadvise(int, off_t, off_t, int)
{
    return ENOSYS;
}

int mincore(void*, size_t, unsigned char*)
{
    return unavailable();
}

int fstatfs(int, struct statfs*)
{
    return unavailable();
}

int sched_getaffinity(pid_t, size_t, unsigned char*)
{
    return unavailable();
}

int prctl(int, unsigned long, unsigned long, unsigned long, unsigned long)
{
    return unavailable();
}
#endif

}  // namespace adapted

const posix_calls& posix_real_calls()
{
#define VASTREL2_DIRECT(member, type) .member = ::member,
#define VASTREL2_ADAPTED(member, type) .member = adapted::member,
    static constexpr posix_calls table = {VASTREL2_POSIX_CALLS(VASTREL2_DIRECT, VASTREL2_ADAPTED)};
#undef VASTREL2_DIRECT
#undef VASTREL2_ADAPTED
    return table;
}
