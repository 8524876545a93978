// POSIX side of the platform layer.
#include "platform/platform.h"

#include "platform/partial_names.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#endif

#include <openssl/crypto.h>

namespace {

int descriptor(const platform_file& file)
{
    return static_cast<int>(file.handle);
}

// Writes every byte unless the descriptor reports an error.
bool write_all(int fd, const void* bytes, std::size_t length)
{
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t put = write(fd, p, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// ANSI numbers its colours red=1, green=2, blue=4; the console attribute
// numbers them blue=1, green=2, red=4.
unsigned ansi_colour(unsigned rgb)
{
    return ((rgb & 4U) ? 1U : 0U) | (rgb & 2U) | ((rgb & 1U) ? 4U : 0U);
}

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
#if defined(__linux__)
    // Also keeps debuggers of the same user (gcore) from reading the memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// Whether a name that could not be opened still names a regular file, the
// link followed: one that another program or a permission keeps from this
// run is there all the same, and must not pass for absent.
bool names_regular_file(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// Whether a call that failed on a file this run has just created, and so
// owns, failed because its file system has no such thing: a mode change
// where it keeps no modes, a link where it has no hard links. FAT, exFAT
// and NTFS through FUSE answer ENOSYS or EOPNOTSUPP, the kernel's vfat
// EPERM.
bool file_system_lacks_it(int error)
{
#if ENOTSUP != EOPNOTSUPP
    if (error == ENOTSUP)
        return true;
#endif
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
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

void console_set_colour(unsigned attribute)
{
    if (isatty(STDOUT_FILENO) != 1)
        return;
    const unsigned fg = attribute & 0x0FU;
    const unsigned bg = (attribute >> 4) & 0x0FU;
    char escape[16];
    const int length = std::snprintf(escape, sizeof escape, "\x1b[%u;%um", ((fg & 8U) ? 90U : 30U) + ansi_colour(fg & 7U),
                                     ((bg & 8U) ? 100U : 40U) + ansi_colour(bg & 7U));
    if (length > 0)
        console_write(escape, static_cast<std::size_t>(length));
}

void console_write(const char* text, std::size_t length)
{
    (void)write_all(STDOUT_FILENO, text, length);
}

void console_wait_for_key()
{
    // Keys pressed during a long run must not end the wait before the user
    // has read the result; a redirected input is read as it stands.
    if (isatty(STDIN_FILENO) == 1)
        tcflush(STDIN_FILENO, TCIFLUSH);
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}

bool path_exists(const char* path)
{
    struct stat status;
    return lstat(path, &status) == 0;
}

open_status open_for_reading(const char* path, platform_file* file)
{
    // Not blocking, so that a pipe with no writer is refused, not waited on.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return names_regular_file(path) ? open_status::unopenable : open_status::absent;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        close(fd);
        return open_status::unopenable;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return open_status::absent;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return open_status::unopenable;
    }
    file->handle = fd;
    return open_status::opened;
}

bool file_identity_of(const platform_file& file, file_identity* identity)
{
    struct stat status;
    if (fstat(descriptor(file), &status) != 0)
        return false;
    identity->size = static_cast<std::uint64_t>(status.st_size);
    identity->modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    identity->changed = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return true;
}

bool create_exclusive(const char* path, platform_file* file)
{
    // O_EXCL with O_CREAT refuses any existing entry, a dangling link
    // included. Together the share files are the secret: owner only, which
    // the umask could only narrow, so the mode is set again after it. A file
    // system that keeps no modes cannot keep that either, and refusing there
    // would only leave an empty file behind.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (fchmod(fd, 0600) != 0 && !file_system_lacks_it(errno)) {
        close(fd);
        return false;
    }
    file->handle = fd;
    return true;
}

bool file_read_at(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  std::size_t* got)
{
    std::size_t total = 0;
    while (total < length) {
        const ssize_t n = pread(descriptor(file), buffer + total, length - total, static_cast<off_t>(offset + total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *got = total;
            return false;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    *got = total;
    return true;
}

bool file_write_at(const platform_file& file, const std::uint8_t* buffer, std::size_t length, std::uint64_t offset)
{
    while (length > 0) {
        const ssize_t put = pwrite(descriptor(file), buffer, length, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buffer += put;
        offset += static_cast<std::uint64_t>(put);
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

bool file_sync(const platform_file& file)
{
    return fsync(descriptor(file)) == 0;
}

void file_start_writeback(const platform_file& file, std::uint64_t offset, std::size_t length)
{
#if defined(__linux__)
    // Only starts the write-back: the result tells nothing that the final
    // fsync would not tell.
    (void)sync_file_range(descriptor(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

bool file_truncate(const platform_file& file)
{
    while (ftruncate(descriptor(file), 0) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool file_lock(const platform_file& file)
{
    // flock, not fcntl locks: those belong to the process and would be
    // dropped by any other close of the same file.
    while (flock(descriptor(file), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno != EWOULDBLOCK;
    }
    return true;
}

namespace {

// The folder that holds the entry at the path, into `folder` (PATH_MAX
// bytes: no heap, since a folder's name is at most a path's length).
bool folder_of(const char* path, char* folder, std::size_t size)
{
    const char* slash = std::strrchr(path, '/');
    const std::size_t length = slash == nullptr ? 0 : slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= size)
        return false;
    if (slash == nullptr) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        std::memcpy(folder, path, length);
        folder[length] = '\0';
    }
    return true;
}

// The folder opened for its sync, or -1.
int open_folder(const char* path)
{
    char folder[PATH_MAX];
    if (!folder_of(path, folder, sizeof folder))
        return -1;
    return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool folder_sync(const char* path, const platform_file& file)
{
    const int fd = open_folder(path);
    if (fd >= 0) {
        const bool synced = fsync(fd) == 0;
        return close(fd) == 0 && synced;
    }
#if defined(__linux__)
    // A folder that may be written and searched but not read cannot be
    // opened to sync it; syncing the whole file system that holds a file
    // in it makes its names durable as well.
    return syncfs(descriptor(file)) == 0;
#else
    (void)file;
    return false;
#endif
}

bool folder_sync_possible(const char* path)
{
#if defined(__linux__)
    (void)path;
    return true;
#else
    const int fd = open_folder(path);
    if (fd < 0)
        return false;
    close(fd);
    return true;
#endif
}

bool file_close(platform_file* file)
{
    if (!is_open(*file))
        return true;
    const int fd = descriptor(*file);
    file->handle = -1;
    return close(fd) == 0;
}

namespace {

constexpr std::size_t hidden_name_size = PATH_MAX;

char* hidden_name(const partial_file& partial)
{
    return static_cast<char*>(partial.memory);
}

// A hidden file of its own beside the target, under the first name of the
// form that no entry holds; false when none can be created.
bool create_hidden(const char* path, partial_file* partial)
{
    // The name is kept until discard_partial; without memory for it,
    // nothing is created.
    partial->memory = std::malloc(hidden_name_size);
    if (partial->memory == nullptr)
        return false;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "%ld-%u", static_cast<long>(getpid()), attempt);
        if (!hidden_partial_name(path, unique, false, hidden_name(*partial), hidden_name_size))
            return false;
        if (create_exclusive(hidden_name(*partial), &partial->file)) {
            partial->hidden = true;
            return true;
        }
        if (!path_exists(hidden_name(*partial)))
            return false;
    }
    return false;
}

#if defined(__linux__)
// The name by which linkat reaches an open file that has none.
void proc_name(int fd, char* name, std::size_t size)
{
    std::snprintf(name, size, "/proc/self/fd/%d", fd);
}

// An unnamed file in the target's folder, when the file system makes one
// and /proc is there to give it a name later.
bool create_unnamed(const char* path, platform_file* file)
{
    char folder[PATH_MAX];
    if (!folder_of(path, folder, sizeof folder))
        return false;
    const int fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char name[32];
    char target[PATH_MAX];
    proc_name(fd, name, sizeof name);
    // As create_exclusive: owner only, which the umask could only narrow,
    // where the file system keeps modes at all.
    if ((fchmod(fd, 0600) != 0 && !file_system_lacks_it(errno)) || readlink(name, target, sizeof target) < 0) {
        close(fd);
        return false;
    }
    file->handle = fd;
    return true;
}

// The wrapper came with glibc 2.28; before it, the system call itself.
int rename_without_replacing(const char* from, const char* to)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1U));
#else
    errno = ENOSYS;
    return -1;
#endif
}
#endif

enum class naming { named, taken, failed };

naming failed_naming(const char* path)
{
    return path_exists(path) ? naming::taken : naming::failed;
}

#if defined(__linux__)
naming link_unnamed(partial_file* partial)
{
    const int fd = descriptor(partial->file);
    char name[32];
    proc_name(fd, name, sizeof name);
    if (linkat(AT_FDCWD, name, AT_FDCWD, partial->path, AT_SYMLINK_FOLLOW) == 0)
        return naming::named;
    // Without /proc, where the system lets the file's opener link it.
    if (errno == ENOENT && linkat(fd, "", AT_FDCWD, partial->path, AT_EMPTY_PATH) == 0)
        return naming::named;
    return failed_naming(partial->path);
}
#endif

// Whether the entry at the path is still the file `own` describes.
bool still_names(const char* path, const struct stat& own)
{
    struct stat status;
    return lstat(path, &status) == 0 && status.st_dev == own.st_dev && status.st_ino == own.st_ino;
}

// Removes the name the file was given, if it still names this file.
void take_name_back(const char* path, const struct stat& own)
{
    if (still_names(path, own))
        (void)unlink(path);
}

// A file system without hard links (FAT): the name is claimed with an
// empty file of this run's own, made exclusively, and the rename then
// replaces only that file, never another program's.
naming claim_and_rename(partial_file* partial, const char* hidden)
{
    const int claim = open(partial->path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (claim < 0)
        return failed_naming(partial->path);
    struct stat own;
    const bool known = fstat(claim, &own) == 0;
    const bool closed = close(claim) == 0;
    if (known && closed && still_names(partial->path, own) && rename(hidden, partial->path) == 0) {
        partial->hidden = false;
        return naming::named;
    }
    if (known)
        take_name_back(partial->path, own);
    return naming::failed;
}

// The hidden file under the target's name, and its hidden name gone.
naming rename_hidden(partial_file* partial)
{
    const char* hidden = hidden_name(*partial);
#if defined(__linux__)
    if (rename_without_replacing(hidden, partial->path) == 0) {
        partial->hidden = false;
        return naming::named;
    }
    // Only a system or file system that refuses the flag falls back.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return failed_naming(partial->path);
#endif
    // A link refuses an existing name as the rename cannot.
    if (link(hidden, partial->path) != 0) {
        if (file_system_lacks_it(errno))
            return claim_and_rename(partial, hidden);
        return failed_naming(partial->path);
    }
    if (unlink(hidden) != 0) {
        (void)unlink(partial->path);
        return naming::failed;
    }
    partial->hidden = false;
    return naming::named;
}

naming give_name(partial_file* partial)
{
#if defined(__linux__)
    if (!partial->hidden)
        return link_unnamed(partial);
#endif
    return rename_hidden(partial);
}

}  // namespace

bool create_partial(const char* path, partial_file* partial)
{
    partial->path = path;
    if (path_exists(path) || !folder_sync_possible(path))
        return false;
#if defined(__linux__)
    if (create_unnamed(path, &partial->file))
        return true;
#endif
    return create_hidden(path, partial);
}

publish_result publish_partial(partial_file* partial)
{
    struct stat own;
    if (!file_sync(partial->file) || fstat(descriptor(partial->file), &own) != 0)
        return publish_result::failed;
    const naming named = give_name(partial);
    if (named != naming::named)
        return named == naming::taken ? publish_result::name_taken : publish_result::failed;
    if (!folder_sync(partial->path, partial->file) || !file_close(&partial->file)) {
        take_name_back(partial->path, own);
        return publish_result::failed;
    }
    partial->published = true;
    return publish_result::published;
}

void discard_partial(partial_file* partial)
{
    if (!partial->published) {
        if (partial->hidden)
            (void)unlink(hidden_name(*partial));
        (void)file_close(&partial->file);
    }
    partial->hidden = false;
    std::free(partial->memory);
    partial->memory = nullptr;
}

unsigned processor_count()
{
#if defined(__linux__)
    // The processors this process may run on, which a container or taskset
    // may hold below those the machine has.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}

namespace {

// Enough for a worker's few frames, also under the sanitizers.
constexpr std::size_t thread_stack_size = 256 * 1024;

void* thread_entry(void* started)
{
    platform_thread* thread = static_cast<platform_thread*>(started);
    thread->body(thread->context);
    return nullptr;
}

}  // namespace

bool thread_start(platform_thread* thread, thread_body body, void* context)
{
    static_assert(sizeof(pthread_t) <= sizeof thread->handle, "a thread id fits the handle");
    thread->body = body;
    thread->context = context;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t id{};
    const bool started = pthread_attr_setstacksize(&attributes, thread_stack_size) == 0 &&
                         pthread_create(&id, &attributes, thread_entry, thread) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        thread->handle = static_cast<std::uintptr_t>(id);
    return started;
}

void thread_join(platform_thread* thread)
{
    pthread_join(static_cast<pthread_t>(thread->handle), nullptr);
}

std::uint8_t* memory_take(std::size_t size)
{
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
#if defined(MADV_DONTDUMP)
    madvise(memory, size, MADV_DONTDUMP);
#endif
    return static_cast<std::uint8_t*>(memory);
}

void memory_wipe(void* memory, std::size_t size)
{
    OPENSSL_cleanse(memory, size);
}

void memory_release(std::uint8_t* memory, std::size_t size)
{
    if (memory == nullptr)
        return;
    OPENSSL_cleanse(memory, size);
    munmap(memory, size);
}
