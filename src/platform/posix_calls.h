// Every call the POSIX platform makes to the system goes through this table,
// and only through it. Which table is in force is chosen when the program is
// linked: the release program links the real one (posix_calls.cpp, with
// posix_system.cpp), the tests' fault program links one of its own in place
// of posix_system.cpp, whose entries may fail a chosen call and otherwise
// call the real table's. Nothing in the program switches between them.
//
// The table is declared once, in the list below: each row names a member,
// exactly as the system function it stands for, and its type. The struct,
// the real table, the fault table and the calls' names are all made from
// that list, so none of them can disagree with another: a row's real
// function is the system's own of that name (`::name`) or, for the calls
// marked `adapted`, the function of that name in posix_calls.cpp, which
// fixes the arguments of a variadic call or answers ENOSYS where the system
// lacks the call. Each member takes the arguments the platform passes
// (fcntl, open and prctl, which are variadic, always the same count).
//
// Linux's own calls and constants stand in this file alone, behind the one
// `#if` below; the rest of the platform asks for them by name and finds
// them failing with ENOSYS, or a constant of 0, on other systems.
// Private to the platform layer, like posix_files.h.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
// Opens a file with no name in the folder named (0 where there is none).
inline constexpr int posix_unnamed_file = O_TMPFILE;
// Reads and writes that bypass the system's cache (0 where there are none).
inline constexpr int posix_direct_io = O_DIRECT;
inline constexpr bool posix_has_syncfs = true;  // a whole file system synced from a descriptor in it
inline constexpr unsigned posix_rename_noreplace = 1U;  // RENAME_NOREPLACE, which older C libraries do not name
inline constexpr unsigned posix_sync_range_write = SYNC_FILE_RANGE_WRITE;
inline constexpr int posix_set_dumpable = PR_SET_DUMPABLE;
inline constexpr long posix_memory_file_system = 0x01021994L;  // TMPFS_MAGIC: what statfs says of tmpfs
inline constexpr long posix_ram_file_system = 0x858458f6L;     // RAMFS_MAGIC
#else
struct statfs {
    long f_type;
};
inline constexpr int posix_unnamed_file = 0;
inline constexpr int posix_direct_io = 0;
inline constexpr bool posix_has_syncfs = false;
inline constexpr unsigned posix_rename_noreplace = 1U;
inline constexpr unsigned posix_sync_range_write = 2U;
inline constexpr int posix_set_dumpable = 4;
inline constexpr long posix_memory_file_system = -1;
inline constexpr long posix_ram_file_system = -1;
#endif

// The list: `direct(member, type)` for a call that is the system's own
// function of that name, `adapted(member, type)` for one that
// posix_calls.cpp defines under that name.
#define VASTREL2_POSIX_CALLS(direct, adapted)                                                              \
    /* Files and names. */                                                                                 \
    adapted(open, int(const char* path, int flags, mode_t mode))                                           \
    direct(close, int(int fd))                                                                             \
    direct(pread, ssize_t(int fd, void* buffer, size_t length, off_t offset))                              \
    direct(pwrite, ssize_t(int fd, const void* buffer, size_t length, off_t offset))                       \
    direct(fsync, int(int fd))                                                                             \
    direct(fstat, int(int fd, struct stat* status))                                                        \
    direct(stat, int(const char* path, struct stat* status))                                               \
    direct(lstat, int(const char* path, struct stat* status))                                              \
    direct(fchmod, int(int fd, mode_t mode))                                                               \
    adapted(fcntl, int(int fd, int command, int argument))                                                 \
    direct(ftruncate, int(int fd, off_t length))                                                           \
    direct(flock, int(int fd, int operation))                                                              \
    direct(linkat, int(int from_folder, const char* from, int to_folder, const char* to, int flags))       \
    direct(link, int(const char* from, const char* to))                                                    \
    direct(rename, int(const char* from, const char* to))                                                  \
    direct(unlink, int(const char* path))                                                                  \
    direct(readlink, ssize_t(const char* path, char* target, size_t size))                                 \
    /* The wrapper, or the system call where the C library lacks it. */                                    \
    adapted(renameat2, int(int from_folder, const char* from, int to_folder, const char* to, unsigned flags)) \
    adapted(sync_file_range, int(int fd, off_t offset, off_t length, unsigned flags))                      \
    adapted(syncfs, int(int fd))                                                                           \
    /* Reading back what reached the disk: the file's cached pages dropped, */                            \
    /* and which of them stayed, and the file system it is on. */                                          \
    adapted(posix_fadvise, int(int fd, off_t offset, off_t length, int advice))                            \
    adapted(mincore, int(void* at, size_t length, unsigned char* resident))                                \
    adapted(fstatfs, int(int fd, struct statfs* status))                                                   \
    /* Memory and threads. */                                                                              \
    direct(malloc, void*(size_t size))                                                                     \
    direct(free, void(void* memory))                                                                       \
    direct(mmap, void*(void* at, size_t length, int protection, int flags, int fd, off_t offset))         \
    direct(munmap, int(void* at, size_t length))                                                           \
    direct(madvise, int(void* at, size_t length, int advice))                                              \
    direct(pthread_attr_init, int(pthread_attr_t* attributes))                                             \
    direct(pthread_attr_setstacksize, int(pthread_attr_t* attributes, size_t size))                        \
    direct(pthread_attr_destroy, int(pthread_attr_t* attributes))                                          \
    direct(pthread_create,                                                                                 \
           int(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context))  \
    direct(pthread_join, int(pthread_t thread, void** result))                                             \
    direct(pthread_sigmask, int(int how, const sigset_t* set, sigset_t* previous))                         \
    /* The random source (OpenSSL's). */                                                                   \
    direct(RAND_bytes, int(unsigned char* buffer, int length))                                             \
    /* The console. */                                                                                     \
    direct(write, ssize_t(int fd, const void* bytes, size_t length))                                       \
    direct(read, ssize_t(int fd, void* bytes, size_t length))                                              \
    direct(isatty, int(int fd))                                                                            \
    direct(tcflush, int(int fd, int queue))                                                                \
    /* The process. */                                                                                     \
    direct(getpid, pid_t())                                                                                \
    direct(sysconf, long(int name))                                                                        \
    adapted(setrlimit, int(int resource, const struct rlimit* limit))                                      \
    direct(dup2, int(int from, int to))                                                                    \
    direct(signal, sighandler_t(int number, sighandler_t handler))                                         \
    /* The processors this process may run on, as a mask of bytes. */                                      \
    adapted(sched_getaffinity, int(pid_t process, size_t size, unsigned char* mask))                       \
    adapted(prctl, int(int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d))

#define VASTREL2_POSIX_MEMBER(member, type) std::add_pointer_t<type> member;
struct posix_calls {
    VASTREL2_POSIX_CALLS(VASTREL2_POSIX_MEMBER, VASTREL2_POSIX_MEMBER)
};
#undef VASTREL2_POSIX_MEMBER

// Each call of the table by number, in the list's order, and its name as
// the list spells it: what the fault table counts and logs its calls by.
#define VASTREL2_POSIX_ENUMERATOR(member, type) member,
enum class posix_call {
    VASTREL2_POSIX_CALLS(VASTREL2_POSIX_ENUMERATOR, VASTREL2_POSIX_ENUMERATOR)
};
#undef VASTREL2_POSIX_ENUMERATOR

#define VASTREL2_POSIX_NAME(member, type) #member,
inline constexpr const char* posix_call_names[] = {VASTREL2_POSIX_CALLS(VASTREL2_POSIX_NAME, VASTREL2_POSIX_NAME)};
#undef VASTREL2_POSIX_NAME

inline const char* posix_call_name(posix_call call)
{
    return posix_call_names[static_cast<int>(call)];
}

// The table in force in this program.
const posix_calls& posix_system();

// The real calls: what the table in force is, or calls through, in the end.
const posix_calls& posix_real_calls();
