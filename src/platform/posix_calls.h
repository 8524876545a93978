// Every call the POSIX platform makes to the system goes through this table,
// and only through it. Which table is in force is chosen when the program is
// linked: the release program links the real one (posix_calls.cpp, with
// posix_system.cpp), the tests' fault program links one of its own in place
// of posix_system.cpp, whose entries may fail a chosen call and otherwise
// call the real table's. Nothing in the program switches between them.
//
// Each member is named exactly as the system function it stands for, so
// that `sys.pwrite(...)` reads as the call itself and a fault names the
// call as the code makes it. Each member takes the arguments the platform
// passes (fcntl and open, which are variadic, always three).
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

#if defined(__linux__)
#include <sched.h>
#endif

struct posix_calls {
    // Files and names.
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buffer, size_t length, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t length, off_t offset);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* status);
    int (*stat)(const char* path, struct stat* status);
    int (*lstat)(const char* path, struct stat* status);
    int (*fchmod)(int fd, mode_t mode);
    int (*fcntl)(int fd, int command, int argument);
    int (*ftruncate)(int fd, off_t length);
    int (*flock)(int fd, int operation);
    int (*linkat)(int from_folder, const char* from, int to_folder, const char* to, int flags);
    int (*link)(const char* from, const char* to);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    ssize_t (*readlink)(const char* path, char* target, size_t size);
#if defined(__linux__)
    // The wrapper, or the system call where the C library lacks it.
    int (*renameat2)(int from_folder, const char* from, int to_folder, const char* to, unsigned flags);
    int (*sync_file_range)(int fd, off64_t offset, off64_t length, unsigned flags);
    int (*syncfs)(int fd);
#endif
    // Memory and threads.
    void* (*malloc)(size_t size);
    void (*free)(void* memory);
    void* (*mmap)(void* at, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* at, size_t length);
    int (*madvise)(void* at, size_t length, int advice);
    int (*pthread_attr_init)(pthread_attr_t* attributes);
    int (*pthread_attr_setstacksize)(pthread_attr_t* attributes, size_t size);
    int (*pthread_attr_destroy)(pthread_attr_t* attributes);
    int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context);
    int (*pthread_join)(pthread_t thread, void** result);
    int (*pthread_sigmask)(int how, const sigset_t* set, sigset_t* previous);
    // The random source (OpenSSL's).
    int (*RAND_bytes)(unsigned char* buffer, int length);
    // The console.
    ssize_t (*write)(int fd, const void* bytes, size_t length);
    ssize_t (*read)(int fd, void* bytes, size_t length);
    int (*isatty)(int fd);
    int (*tcflush)(int fd, int queue);
    // The process.
    pid_t (*getpid)();
    long (*sysconf)(int name);
    int (*setrlimit)(int resource, const struct rlimit* limit);
    int (*dup2)(int from, int to);
    sighandler_t (*signal)(int number, sighandler_t handler);
#if defined(__linux__)
    int (*sched_getaffinity)(pid_t process, size_t size, cpu_set_t* set);
    int (*prctl)(int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d);
#endif
};

// The table in force in this program.
const posix_calls& posix_system();

// The real calls: what the table in force is, or calls through, in the end.
const posix_calls& posix_real_calls();
