// The fault program's table of POSIX calls: each entry counts its call
// against the faults of VASTREL2_SEAM_FAULTS, fails it when one says so
// (the call's own failure value, errno set), logs what it did, and
// otherwise makes the real call. The program links it in place of
// src/platform/posix_system.cpp. A close that fails has closed the
// descriptor all the same, as a close that reports an I/O error has; every
// other failing call does nothing.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "../failure_order.h"
#include "platform/posix_calls.h"
#include "seam_faults.h"

namespace {

const posix_calls& real()
{
    return posix_real_calls();
}

// The path behind a descriptor: the one it was opened on, or the console's
// name for the standard descriptors.
struct path_of {
    char text[PATH_MAX] = "";
    bool folder = false;
    bool quiet = true;
    explicit path_of(int fd)
    {
        if (!seam_path_of(fd, text, sizeof text, &folder, &quiet) && fd >= 0 && fd <= 2)
            std::snprintf(text, sizeof text, "%s", fd == 0 ? "stdin" : fd == 1 ? "stdout" : "stderr");
    }
};

// Another program's file at `path`, made just before the create that a
// fault of `appear` names.
void appear_at(const char* path)
{
    const int fd = real().open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!real().write(fd, appeared_bytes, sizeof appeared_bytes - 1);
    real().close(fd);
}

// Another program's file at the first free share name beside `path`, a
// share file's, that differs from it in its digit alone.
void appear_beside(const char* path)
{
    char other[PATH_MAX];
    struct stat status;
    for (char digit = '1'; digit <= '9'; ++digit)
        if (seam_sibling_path(path, digit, other, sizeof other) && real().lstat(other, &status) != 0) {
            appear_at(other);
            return;
        }
}

void act_before(const seam_decision& decision, const char* path);

// Does what a decision says another program does first; whether the call
// then fails, errno set when it does.
bool carry_out(const seam_decision& decision, const char* path)
{
    if (decision.action == seam_action::appear)
        appear_at(path);
    act_before(decision, path);
    if (decision.action != seam_action::fail)
        return false;
    errno = static_cast<int>(decision.error);
    return true;
}

// Whether the call fails; errno is set when it does.
bool fails(posix_call call, const char* path, const char* other = nullptr)
{
    return carry_out(seam_decide(posix_call_name(call), path, other), path);
}

// Another program's file in place of the entry at `path`: made beside it
// and renamed over it, so that it cannot reuse the old one's inode number.
void swap_at(const char* path)
{
    char theirs[PATH_MAX];
    std::snprintf(theirs, sizeof theirs, "%s.theirs", path);
    appear_at(theirs);
    (void)real().rename(theirs, path);
}

// Says that the run is held, or slowed, where the test waits for it.
void say_ready()
{
    const char* ready = std::getenv("VASTREL2_SEAM_READY");
    if (ready == nullptr || ready[0] == '\0')
        return;
    const int fd = real().open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        real().close(fd);
}

// What another program does just before the call.
void act_before(const seam_decision& decision, const char* path)
{
    if (decision.before == seam_action::hold) {
        say_ready();
        for (;;)
            pause();
    }
    if (decision.before == seam_action::slow) {
        say_ready();
        timespec wait{static_cast<time_t>(decision.amount / 1000), static_cast<long>(decision.amount % 1000) * 1000000};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    if (decision.before == seam_action::appear_named)
        appear_at(decision.before_target);
    if (decision.before == seam_action::sibling)
        appear_beside(path);
    if (decision.before == seam_action::swap)
        swap_at(decision.before_target);
}

// Whether the call fails, by a fault of the call or of the step of the log
// it makes (seam_faults.h); errno is set when it does. `first` is the path
// the call's descriptor was opened on, when it names one.
bool fails_as(const char* step, posix_call call, const char* path, const char* other = nullptr,
              const char* first = nullptr)
{
    if (fails(call, path, other))
        return true;
    if (seam_call_known(step))
        return false;
    return carry_out(seam_decide(step, path, other != nullptr ? other : first), path);
}

// The path a descriptor was opened on.
struct first_path_of {
    char text[PATH_MAX] = "";
    explicit first_path_of(int fd) { (void)seam_first_path_of(fd, text, sizeof text); }
};

// A call that fails by its result (pthread's): the error number, or 0.
int error_of(posix_call call)
{
    const seam_decision decision = seam_decide(posix_call_name(call), "");
    return decision.action == seam_action::fail ? static_cast<int>(decision.error) : 0;
}

// The path a link or rename reaches its file by: a descriptor's name under
// /proc, or the descriptor itself, stands for the descriptor's path.
void link_source(int folder, const char* from, int flags, char* path, std::size_t size)
{
    int fd = -1;
    if ((flags & AT_EMPTY_PATH) != 0 && from[0] == '\0')
        fd = folder;
    else if (std::strncmp(from, "/proc/self/fd/", 14) == 0)
        fd = std::atoi(from + 14);
    if (fd < 0 || !seam_path_of(fd, path, size))
        std::snprintf(path, size, "%s", from);
}

// A descriptor's name under /proc opens that descriptor's file again: the
// new one is counted and logged by the file's own path.
int seam_open(const char* path, int flags, mode_t mode)
{
    char named[PATH_MAX];
    link_source(AT_FDCWD, path, 0, named, sizeof named);
    // An unnamed file is counted and logged as a hidden file in its folder.
    const bool unnamed = posix_unnamed_file != 0 && (flags & posix_unnamed_file) == posix_unnamed_file;
    if (unnamed) {
        char folder_path[PATH_MAX];
        std::snprintf(folder_path, sizeof folder_path, "%s", named);
        std::snprintf(named, sizeof named, "%.*s/(unnamed).partial", PATH_MAX - 20, folder_path);
    }
    const bool creating = (flags & O_CREAT) != 0 || unnamed;
    if (fails_as(creating ? "create" : "open", posix_call::open, named))
        return -1;
    const int fd = real().open(path, flags, mode);
    if (fd < 0)
        return fd;
    const bool folder = !unnamed && (flags & O_DIRECTORY) != 0;
    seam_remember(fd, named, folder);
    seam_log("%s %s", creating ? "create" : "open", seam_name(named));
    return fd;
}

int seam_close(int fd)
{
    const path_of path(fd);
    const first_path_of first(fd);
    seam_forget(fd);
    const int closed = real().close(fd);
    if (fails_as("close", posix_call::close, path.text, nullptr, first.text))
        return -1;
    if (closed == 0 && !path.quiet)
        seam_log("close %s", seam_name(path.text));
    return closed;
}

// Another program rewrites the first byte of the file at `path`: new
// bytes, a new modification time.
void rewrite_first_byte(const char* path)
{
    const int fd = real().open(path, O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return;
    (void)!real().pwrite(fd, "!", 1, 0);
    real().close(fd);
}

// The bytes a read or write may move: fewer where a fault's offset is near.
size_t within_room(size_t length, const seam_decision& decision)
{
    return decision.room >= 0 && static_cast<long long>(length) > decision.room ? static_cast<size_t>(decision.room)
                                                                               : length;
}

ssize_t seam_pread(int fd, void* buffer, size_t length, off_t offset)
{
    const path_of path(fd);
    const seam_decision decision =
        seam_decide_at(posix_call_name(posix_call::pread), path.text, offset, static_cast<long long>(length));
    if (decision.action == seam_action::fail) {
        failure_order::failed_here("seam");
        errno = static_cast<int>(decision.error);
        return -1;
    }
    if (decision.action == seam_action::end)
        return 0;
    const ssize_t got = real().pread(fd, buffer, within_room(length, decision), offset);
    for (ssize_t k = 0; decision.action == seam_action::flip && k < got; ++k)
        static_cast<unsigned char*>(buffer)[k] ^= 0xFF;
    if (decision.action == seam_action::rewrite && got > 0)
        rewrite_first_byte(path.text);
    return got;
}

// The limits that hold for the secrets in memory, logged once, before the
// first write to a file: `limits core <soft limit> dumpable <0 or 1>`.
void log_limits_once()
{
    static std::atomic<bool> logged{false};
    if (seam_log_path() == nullptr || logged.exchange(true))
        return;
    rlimit core{};
    char soft[32] = "unlimited";
    if (::getrlimit(RLIMIT_CORE, &core) != 0)
        std::snprintf(soft, sizeof soft, "?");
    else if (core.rlim_cur != RLIM_INFINITY)
        std::snprintf(soft, sizeof soft, "%llu", static_cast<unsigned long long>(core.rlim_cur));
    seam_log("limits core %s dumpable %d", soft, real().prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
}

ssize_t seam_pwrite(int fd, const void* buffer, size_t length, off_t offset)
{
    const path_of path(fd);
    if (!path.quiet)
        log_limits_once();
    const seam_decision decision =
        seam_decide_at(posix_call_name(posix_call::pwrite), path.text, offset, static_cast<long long>(length));
    act_before(decision, path.text);
    if (decision.action == seam_action::fail) {
        failure_order::failed_here("seam");
        errno = static_cast<int>(decision.error);
        return -1;
    }
    const ssize_t put = real().pwrite(fd, buffer, within_room(length, decision), offset);
    if (put > 0 && !path.quiet)
        seam_log("write %s %lld %lld", seam_name(path.text), static_cast<long long>(offset),
                 static_cast<long long>(put));
    return put;
}

int seam_fsync(int fd)
{
    const path_of path(fd);
    if (fails_as(path.folder ? "folder-sync" : "sync", posix_call::fsync, path.text, nullptr, first_path_of(fd).text))
        return -1;
    const int synced = real().fsync(fd);
    if (synced == 0 && !path.quiet)
        seam_log("%s %s", path.folder ? "folder-sync" : "sync", seam_name(path.text));
    return synced;
}

int seam_fstat(int fd, struct stat* status)
{
    const seam_decision decision = seam_decide(posix_call_name(posix_call::fstat), path_of(fd).text);
    if (decision.action == seam_action::fail) {
        errno = static_cast<int>(decision.error);
        return -1;
    }
    const int got = real().fstat(fd, status);
    if (got == 0 && decision.action == seam_action::size_off)
        status->st_size += static_cast<off_t>(decision.amount);
    return got;
}

int seam_stat(const char* path, struct stat* status)
{
    return fails(posix_call::stat, path) ? -1 : real().stat(path, status);
}

int seam_lstat(const char* path, struct stat* status)
{
    return fails(posix_call::lstat, path) ? -1 : real().lstat(path, status);
}

int seam_fchmod(int fd, mode_t mode)
{
    return fails(posix_call::fchmod, path_of(fd).text) ? -1 : real().fchmod(fd, mode);
}

int seam_fcntl(int fd, int command, int argument)
{
    return fails(posix_call::fcntl, path_of(fd).text) ? -1 : real().fcntl(fd, command, argument);
}

int seam_ftruncate(int fd, off_t length)
{
    return fails(posix_call::ftruncate, path_of(fd).text) ? -1 : real().ftruncate(fd, length);
}

int seam_flock(int fd, int operation)
{
    return fails(posix_call::flock, path_of(fd).text) ? -1 : real().flock(fd, operation);
}

// A name given: logged, and the handles on the old name follow it.
void named(const char* from, const char* to)
{
    seam_path_renamed(from, to);
    seam_log("name %s %s", seam_name(from), seam_name(to));
}

int seam_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags)
{
    char source[PATH_MAX];
    link_source(from_folder, from, flags, source, sizeof source);
    if (fails_as("name", posix_call::linkat, source, to))
        return -1;
    const int linked = real().linkat(from_folder, from, to_folder, to, flags);
    if (linked == 0)
        named(source, to);
    return linked;
}

int seam_link(const char* from, const char* to)
{
    if (fails_as("name", posix_call::link, from, to))
        return -1;
    const int linked = real().link(from, to);
    if (linked == 0)
        named(from, to);
    return linked;
}

int seam_rename(const char* from, const char* to)
{
    if (fails_as("name", posix_call::rename, from, to))
        return -1;
    const int renamed = real().rename(from, to);
    if (renamed == 0)
        named(from, to);
    return renamed;
}

int seam_unlink(const char* path)
{
    if (fails_as("unlink", posix_call::unlink, path))
        return -1;
    const int removed = real().unlink(path);
    if (removed == 0)
        seam_log("unlink %s", seam_name(path));
    return removed;
}

ssize_t seam_readlink(const char* path, char* target, size_t size)
{
    char source[PATH_MAX];
    link_source(AT_FDCWD, path, 0, source, sizeof source);
    return fails(posix_call::readlink, source) ? -1 : real().readlink(path, target, size);
}

int seam_renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags)
{
    if (fails_as("name", posix_call::renameat2, from, to))
        return -1;
    const int renamed = real().renameat2(from_folder, from, to_folder, to, flags);
    if (renamed == 0)
        named(from, to);
    return renamed;
}

int seam_sync_file_range(int fd, off_t offset, off_t length, unsigned flags)
{
    return fails(posix_call::sync_file_range, path_of(fd).text) ? -1 : real().sync_file_range(fd, offset, length, flags);
}

// The whole file system synced in place of the folder of a file in it.
int seam_syncfs(int fd)
{
    const path_of path(fd);
    if (fails_as("folder-sync", posix_call::syncfs, path.text))
        return -1;
    const int synced = real().syncfs(fd);
    if (synced == 0) {
        char folder[PATH_MAX];
        std::snprintf(folder, sizeof folder, "%s", path.text);
        char* slash = std::strrchr(folder, '/');
        if (slash != nullptr)
            *slash = '\0';
        seam_log("folder-sync %s", slash != nullptr ? seam_name(folder) : ".");
    }
    return synced;
}

int seam_posix_fadvise(int fd, off_t offset, off_t length, int advice)
{
    const path_of path(fd);
    if (fails(posix_call::posix_fadvise, path.text))
        return errno;
    const int advised = real().posix_fadvise(fd, offset, length, advice);
    if (advised == 0 && advice == POSIX_FADV_DONTNEED && !path.quiet)
        seam_log("drop %s", seam_name(path.text));
    return advised;
}

int seam_mincore(void* at, size_t length, unsigned char* resident)
{
    return fails(posix_call::mincore, "") ? -1 : real().mincore(at, length, resident);
}

int seam_fstatfs(int fd, struct statfs* status)
{
    return fails(posix_call::fstatfs, path_of(fd).text) ? -1 : real().fstatfs(fd, status);
}

void* seam_malloc(size_t size)
{
    return fails(posix_call::malloc, "") ? nullptr : real().malloc(size);
}

void seam_free(void* memory)
{
    real().free(memory);
}

// The anonymous mappings the program holds: its working memory, which is
// checked wiped when it is given back (a view of a file, as the
// read-back's look at the cache, holds the file's own bytes).
struct anonymous_mappings {
    std::mutex lock;
    void* at[32] = {};
};

anonymous_mappings& held_mappings()
{
    static anonymous_mappings mappings;
    return mappings;
}

void* seam_mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset)
{
    // Memory is counted by its size, as bytes 0 to length - 1 (`mmap>N`
    // counts the mappings of more than N bytes); a file's mapping by its
    // file, never by a size.
    const bool memory = (flags & MAP_ANONYMOUS) != 0;
    const seam_decision decision =
        memory ? seam_decide_at(posix_call_name(posix_call::mmap), "", static_cast<long long>(length) - 1, 1)
               : seam_decide(posix_call_name(posix_call::mmap), path_of(fd).text);
    if (decision.action == seam_action::fail) {
        errno = static_cast<int>(decision.error);
        return MAP_FAILED;
    }
    void* mapped = real().mmap(at, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED && memory) {
        anonymous_mappings& held = held_mappings();
        const std::lock_guard<std::mutex> hold(held.lock);
        for (void*& slot : held.at)
            if (slot == nullptr) {
                slot = mapped;
                break;
            }
    }
    return mapped;
}

// Whether `at` was an anonymous mapping, which it no longer is.
bool forget_anonymous(void* at)
{
    anonymous_mappings& held = held_mappings();
    const std::lock_guard<std::mutex> hold(held.lock);
    for (void*& slot : held.at)
        if (slot == at) {
            slot = nullptr;
            return true;
        }
    return false;
}

int seam_munmap(void* at, size_t length)
{
    if (fails(posix_call::munmap, ""))
        return -1;
    if (forget_anonymous(at))
        seam_check_released(at, length);
    return real().munmap(at, length);
}

int seam_madvise(void* at, size_t length, int advice)
{
    return fails(posix_call::madvise, "") ? -1 : real().madvise(at, length, advice);
}

int seam_pthread_attr_init(pthread_attr_t* attributes)
{
    const int error = error_of(posix_call::pthread_attr_init);
    return error != 0 ? error : real().pthread_attr_init(attributes);
}

int seam_pthread_attr_setstacksize(pthread_attr_t* attributes, size_t size)
{
    const int error = error_of(posix_call::pthread_attr_setstacksize);
    return error != 0 ? error : real().pthread_attr_setstacksize(attributes, size);
}

int seam_pthread_attr_destroy(pthread_attr_t* attributes)
{
    const int error = error_of(posix_call::pthread_attr_destroy);
    return error != 0 ? error : real().pthread_attr_destroy(attributes);
}

int seam_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context)
{
    const int error = error_of(posix_call::pthread_create);
    return error != 0 ? error : real().pthread_create(thread, attributes, body, context);
}

int seam_pthread_join(pthread_t thread, void** result)
{
    const int error = error_of(posix_call::pthread_join);
    return error != 0 ? error : real().pthread_join(thread, result);
}

int seam_pthread_sigmask(int how, const sigset_t* set, sigset_t* previous)
{
    const int error = error_of(posix_call::pthread_sigmask);
    return error != 0 ? error : real().pthread_sigmask(how, set, previous);
}

int seam_RAND_bytes(unsigned char* buffer, int length)
{
    const seam_decision decision = seam_decide(posix_call_name(posix_call::RAND_bytes), "");
    if (decision.action == seam_action::fail)
        return 0;
    if (decision.action == seam_action::marked) {
        std::memset(buffer, 0x5A, static_cast<std::size_t>(length));
        return 1;
    }
    return real().RAND_bytes(buffer, length);
}

ssize_t seam_write(int fd, const void* bytes, size_t length)
{
    if (fails(posix_call::write, path_of(fd).text))
        return -1;
    const ssize_t put = real().write(fd, bytes, length);
    if (fd == 1 && put > 0)
        seam_log_output(static_cast<const char*>(bytes), static_cast<std::size_t>(put));
    return put;
}

ssize_t seam_read(int fd, void* bytes, size_t length)
{
    return fails(posix_call::read, path_of(fd).text) ? -1 : real().read(fd, bytes, length);
}

int seam_isatty(int fd)
{
    return fails(posix_call::isatty, path_of(fd).text) ? 0 : real().isatty(fd);
}

int seam_tcflush(int fd, int queue)
{
    return fails(posix_call::tcflush, path_of(fd).text) ? -1 : real().tcflush(fd, queue);
}

pid_t seam_getpid()
{
    return real().getpid();
}

long seam_sysconf(int name)
{
    return fails(posix_call::sysconf, "") ? -1 : real().sysconf(name);
}

int seam_setrlimit(int resource, const rlimit* limit)
{
    return fails(posix_call::setrlimit, "") ? -1 : real().setrlimit(resource, limit);
}

int seam_dup2(int from, int to)
{
    return fails(posix_call::dup2, path_of(from).text) ? -1 : real().dup2(from, to);
}

sighandler_t seam_signal(int number, sighandler_t handler)
{
    return fails(posix_call::signal, "") ? SIG_ERR : real().signal(number, handler);
}

int seam_sched_getaffinity(pid_t process, size_t size, unsigned char* mask)
{
    return fails(posix_call::sched_getaffinity, "") ? -1 : real().sched_getaffinity(process, size, mask);
}

int seam_prctl(int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d)
{
    return fails(posix_call::prctl, "") ? -1 : real().prctl(option, a, b, c, d);
}

// The log's descriptor, opened at its first line, for the whole run.
int log_descriptor()
{
    static const int fd = real().open(seam_log_path(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return fd;
}

}  // namespace

bool seam_call_known(const char* name)
{
    for (const char* known : posix_call_names)
        if (std::strcmp(known, name) == 0)
            return true;
    return false;
}

void seam_log_write(const char* line, std::size_t length)
{
    const int saved = errno;
    if (log_descriptor() >= 0)
        (void)!real().write(log_descriptor(), line, length);
    errno = saved;
}

const posix_calls& posix_system()
{
#define VASTREL2_SEAM_ENTRY(member, type) .member = seam_##member,
    static constexpr posix_calls table = {VASTREL2_POSIX_CALLS(VASTREL2_SEAM_ENTRY, VASTREL2_SEAM_ENTRY)};
#undef VASTREL2_SEAM_ENTRY
    return table;
}
