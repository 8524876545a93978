// Test-only fault injection, preloaded into the program under test. One
// fault, from VASTREL2_TEST_FAULT:
//   size:<part>:<delta>     the status of a file whose path contains <part>
//                           reports its size off by <delta> bytes (a file
//                           that changed between its probe and its read)
//   read:<part>:<offset>    reading a file whose path contains <part> at or
//                           past <offset> fails with an I/O error
//   write:<part>:<offset>   writing such a file at or past <offset> fails as
//                           a full disk does
//   appear:<path>           the first open call creates a file at <path>
//                           (a name that appears after it was tested)
//   refuse:<part>:<errno>   opening a file whose path contains <part> for
//                           reading fails with that errno; the file stays
//                           (one that another program or a permission keeps
//                           from this run)
//   fchmod:<part>:<errno>   changing the mode of a file whose path contains
//                           <part> fails with that errno (a file system that
//                           keeps no modes, or one that fails)
//   newshare:<part>:<count> once <count> files whose path contains <part>
//                           were created exclusively, another program makes
//                           the first free name that differs from the
//                           <count>th one's only in the digit before ".dat"
//                           (a share name the run did not draw)
//   lateappear:<path>       the first sync creates a file at <path> (a name
//                           taken while the file for it was written)
//   sync:<part>:0           syncing a file whose path contains <part> fails
//                           with an I/O error (a device that lost the data)
//   foldersync              syncing a folder fails with an I/O error (the
//                           files' names may be lost)
//   onesync:<part>:<count>  only the sync after <count> such syncs fails (one
//                           member among several synced at once)
//   rewrite:<part>:<offset> once a file whose path contains <part> was read
//                           past <offset>, another program rewrites its
//                           first byte
//   hold:<part>:<offset>    a write to such a file that reaches past
//                           <offset> never returns: the run is held there
//                           until it is killed, and the file named by
//                           VASTREL2_TEST_READY is created to say so
//   nomem                   every anonymous mapping of 64 KiB or more fails
//                           (not enough memory for the working buffers)
//   nomem:<bytes>           every anonymous mapping larger than <bytes> fails
//                           (memory for a few workers, not for all)
//   threads:<count>         after <count> threads, no more can be started
//   rand:<count>            after <count> calls, the secure source fails
// A file opened unnamed (O_TMPFILE) counts as "<folder>/(unnamed).partial",
// so that the part ".partial" names the restored file before it has its
// name, unnamed or hidden.
//
// Whatever the fault, VASTREL2_TEST_REFUSE may list calls the file system
// refuses, comma-separated: "tmpfile" (no unnamed files: EOPNOTSUPP) and
// "noreplace" (renameat2 with flags: EINVAL, as an old kernel answers).
//
// And with VASTREL2_TEST_LOG set to a file: one line per event, in the
// order they happened, so that a test can replay what was durable when:
//   out <text>                    a console write
//   write <inode> <offset> <length>
//                                 a write at an offset, logged before it is
//                                 made (so a sync logged above it ended
//                                 before it began)
//   sync <inode> <path>           an fsync or fdatasync, once it succeeded
//   syncfs <inode> <path>         the same for the whole file system
//   link <inode> <path>           a name made for a file
//   rename <inode> <from> <to>
//   unlink <path>
//   limits core <soft core size> dumpable <0 or 1>
//                                 at the first write: the limits that hold
//                                 for the secrets then in memory
// (paths absolute, as /proc names them; an unnamed file's as
// "<folder>/#<inode> (deleted)").
// A failed read or write can be held back until another injected failure
// has happened: see failure_order.h.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "failure_order.h"

namespace {

struct fault {
    std::string kind;
    std::string part;
    long long amount = 0;
};

fault parse_fault(const char* setting)
{
    fault f;
    const std::string text = setting;
    const std::size_t first = text.find(':');
    const std::size_t last = text.rfind(':');
    f.kind = text.substr(0, first);
    if (f.kind == "threads" || f.kind == "rand" || (f.kind == "nomem" && first != std::string::npos)) {
        f.amount = std::atoll(text.c_str() + first + 1);
    } else if (f.kind == "appear" || f.kind == "lateappear") {
        f.part = text.substr(first + 1);
    } else if (first != std::string::npos && last != first) {
        f.part = text.substr(first + 1, last - first - 1);
        f.amount = std::atoll(text.c_str() + last + 1);
    }
    return f;
}

// Calls can come before the environment is set up (a sanitizer's start-up
// opens files): the setting is taken once it can be seen.
const fault& the_fault()
{
    static fault parsed;
    static bool seen = false;
    if (!seen) {
        if (const char* setting = std::getenv("VASTREL2_TEST_FAULT")) {
            parsed = parse_fault(setting);
            seen = true;
        }
    }
    return parsed;
}

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Appends one line to the log, in a single write so that lines of several
// threads never mix.
void log_line(const char* kind, const char* text, std::size_t length)
{
    const char* log = std::getenv("VASTREL2_TEST_LOG");
    if (log == nullptr)
        return;
    static const auto real_open = real<int (*)(const char*, int, ...)>("open");
    static const auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
    std::string line = kind;
    line += ' ';
    for (std::size_t i = 0; i < length; ++i)
        line += text[i] == '\n' ? ' ' : text[i];
    line += '\n';
    const int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!real_write(fd, line.data(), line.size());
    close(fd);
}

bool logging()
{
    return std::getenv("VASTREL2_TEST_LOG") != nullptr;
}

void log_text(const char* kind, const std::string& text)
{
    log_line(kind, text.data(), text.size());
}

// The path of an open file, as /proc names it.
std::string path_of(int fd)
{
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("?");
}

std::string inode_of(int fd)
{
    static const auto real_fstat = real<int (*)(int, struct stat*)>("fstat");
    struct stat status;
    return real_fstat(fd, &status) == 0 ? std::to_string(status.st_ino) : std::string("?");
}

std::string inode_at(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? std::to_string(status.st_ino) : std::string("?");
}

// A path as the program gave it (from its working folder or `folder`),
// made absolute.
std::string absolute(int folder, const char* path)
{
    if (path[0] == '/')
        return path;
    if (folder != AT_FDCWD)
        return path_of(folder) + "/" + path;
    char here[PATH_MAX];
    return std::string(getcwd(here, sizeof here) != nullptr ? here : "?") + "/" + path;
}

void log_synced(const char* kind, int fd)
{
    if (logging())
        log_text(kind, inode_of(fd) + " " + path_of(fd));
}

void log_limits()
{
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    const std::string soft = core.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(core.rlim_cur);
    log_text("limits", "core " + soft + " dumpable " + std::to_string(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)));
}

void log_write(int fd, off_t offset, ssize_t length)
{
    if (length <= 0 || fd <= 2 || !logging())
        return;
    static std::atomic<bool> limits_logged{false};
    if (!limits_logged.exchange(true))
        log_limits();
    log_text("write", inode_of(fd) + " " + std::to_string(offset) + " " + std::to_string(length));
}

// Whether VASTREL2_TEST_REFUSE lists the call.
bool refused(const std::string& call)
{
    const char* list = std::getenv("VASTREL2_TEST_REFUSE");
    if (list == nullptr)
        return false;
    const std::string calls = std::string(",") + list + ",";
    return calls.find("," + call + ",") != std::string::npos;
}

// Descriptors opened on a path that the fault names, with the bytes read
// from each.
constexpr int max_fd = 1024;
bool faulty[max_fd];
bool rewritten[max_fd];
std::string paths[max_fd];

bool is_faulty(int fd)
{
    return fd >= 0 && fd < max_fd && faulty[fd];
}

int opened(const std::string& path, int fd)
{
    const fault& f = the_fault();
    if (fd >= 0 && fd < max_fd) {
        faulty[fd] = !f.part.empty() && f.kind != "appear" && f.kind != "lateappear" &&
                     path.find(f.part) != std::string::npos;
        rewritten[fd] = false;
        paths[fd] = path;
    }
    return fd;
}

// Another program creates a file at `path`, unless an entry is there;
// false when there was one.
bool appear_at(const char* path)
{
    static const auto real_open = real<int (*)(const char*, int, ...)>("open");
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    (void)!write(fd, "appeared", 8);
    close(fd);
    return true;
}

// After an exclusive creation: the first free name with another digit
// where `path` has the one before ".dat".
void appear_beside(const char* path, int flags)
{
    static long long created = 0;
    const fault& f = the_fault();
    if (f.kind != "newshare" || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) ||
        std::strstr(path, f.part.c_str()) == nullptr || ++created != f.amount)
        return;
    std::string other = path;
    if (other.size() < 5)
        return;
    for (char digit = '1'; digit <= '9'; ++digit) {
        other[other.size() - 5] = digit;
        if (appear_at(other.c_str()))
            return;
    }
}

int open_with(const char* name, const char* path, int flags, mode_t mode)
{
    static bool appeared = false;
    const fault& f = the_fault();
    const auto real_open = real<int (*)(const char*, int, ...)>(name);
    if (f.kind == "appear" && !appeared) {
        appeared = true;
        (void)appear_at(f.part.c_str());
    }
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (refused("tmpfile")) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return opened(std::string(path) + "/(unnamed).partial", real_open(path, flags, mode));
    }
    if (f.kind == "refuse" && (flags & O_ACCMODE) == O_RDONLY && std::strstr(path, f.part.c_str()) != nullptr) {
        errno = static_cast<int>(f.amount);
        return -1;
    }
    const int fd = real_open(path, flags, mode);
    if (fd >= 0)
        appear_beside(path, flags);
    return opened(path, fd);
}

mode_t mode_argument(int flags, std::va_list values)
{
    return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? static_cast<mode_t>(va_arg(values, int)) : 0;
}

void adjust(int fd, struct stat* status)
{
    if (the_fault().kind == "size" && is_faulty(fd))
        status->st_size += the_fault().amount;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    std::va_list values;
    va_start(values, flags);
    const mode_t mode = mode_argument(flags, values);
    va_end(values);
    return open_with("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    std::va_list values;
    va_start(values, flags);
    const mode_t mode = mode_argument(flags, values);
    va_end(values);
    return open_with("open64", path, flags, mode);
}

extern "C" int fstat(int fd, struct stat* status)
{
    static const auto real_fstat = real<int (*)(int, struct stat*)>("fstat");
    const int result = real_fstat(fd, status);
    if (result == 0)
        adjust(fd, status);
    return result;
}

extern "C" int fstat64(int fd, struct stat64* status)
{
    static const auto real_fstat64 = real<int (*)(int, struct stat64*)>("fstat64");
    const int result = real_fstat64(fd, status);
    if (result == 0 && the_fault().kind == "size" && is_faulty(fd))
        status->st_size += the_fault().amount;
    return result;
}

namespace {

// The file changes under its reader: new bytes, a new modification time.
void rewrite_first_byte(const std::string& path)
{
    static const auto real_open = real<int (*)(const char*, int, ...)>("open");
    const int fd = real_open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return;
    static const auto real_pwrite_call = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    (void)!real_pwrite_call(fd, "!", 1, 0);
    close(fd);
}

// How much of `count` bytes at `offset` may pass before the fault's offset;
// false when the access starts at or past it.
bool room_before_fault(off_t offset, size_t* count)
{
    const long long limit = the_fault().amount;
    if (offset >= limit)
        return false;
    if (static_cast<long long>(offset) + static_cast<long long>(*count) > limit)
        *count = static_cast<size_t>(limit - offset);
    return true;
}

ssize_t faulty_read(int fd, void* buffer, size_t count, off_t offset, ssize_t (*read_at)(int, void*, size_t, off_t))
{
    const fault& f = the_fault();
    if (f.kind == "rewrite" && is_faulty(fd)) {
        const ssize_t got = read_at(fd, buffer, count, offset);
        if (got > 0 && !rewritten[fd] && offset + got >= f.amount) {
            rewritten[fd] = true;
            rewrite_first_byte(paths[fd]);
        }
        return got;
    }
    if (f.kind != "read" || !is_faulty(fd))
        return read_at(fd, buffer, count, offset);
    if (!room_before_fault(offset, &count)) {
        failure_order::failed_here("shim");
        errno = EIO;
        return -1;
    }
    return read_at(fd, buffer, count, offset);
}

// Says that the run is held, then waits for the signal that ends it.
[[noreturn]] void hold_until_killed()
{
    if (const char* ready = std::getenv("VASTREL2_TEST_READY")) {
        static const auto real_open = real<int (*)(const char*, int, ...)>("open");
        const int fd = real_open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    for (;;)
        pause();
}

ssize_t faulty_write(int fd, const void* buffer, size_t count, off_t offset,
                     ssize_t (*write_at)(int, const void*, size_t, off_t))
{
    if (the_fault().kind == "hold" && is_faulty(fd) &&
        static_cast<long long>(offset) + static_cast<long long>(count) > the_fault().amount)
        hold_until_killed();
    if (the_fault().kind != "write" || !is_faulty(fd))
        return write_at(fd, buffer, count, offset);
    if (!room_before_fault(offset, &count)) {
        failure_order::failed_here("shim");
        errno = ENOSPC;
        return -1;
    }
    return write_at(fd, buffer, count, offset);
}

ssize_t real_pread(int fd, void* buffer, size_t count, off_t offset)
{
    static const auto call = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return call(fd, buffer, count, offset);
}

ssize_t real_pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    static const auto call = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return call(fd, buffer, count, offset);
}

// A plain read or write goes through the file position.
ssize_t read_here(int fd, void* buffer, size_t count, off_t offset)
{
    const ssize_t got = real_pread(fd, buffer, count, offset);
    if (got > 0)
        lseek(fd, got, SEEK_CUR);
    return got;
}

ssize_t write_here(int fd, const void* buffer, size_t count, off_t offset)
{
    const ssize_t put = real_pwrite(fd, buffer, count, offset);
    if (put > 0)
        lseek(fd, put, SEEK_CUR);
    return put;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto real_read = real<ssize_t (*)(int, void*, size_t)>("read");
    if (!is_faulty(fd))
        return real_read(fd, buffer, count);
    return faulty_read(fd, buffer, count, lseek(fd, 0, SEEK_CUR), read_here);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    return faulty_read(fd, buffer, count, offset, real_pread);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    return faulty_read(fd, buffer, count, offset, real_pread);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    static const auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd == 1)
        log_line("out", static_cast<const char*>(buffer), count);
    const off_t offset = fd > 2 && logging() ? lseek(fd, 0, SEEK_CUR) : 0;
    const ssize_t put = is_faulty(fd) ? faulty_write(fd, buffer, count, lseek(fd, 0, SEEK_CUR), write_here)
                                      : real_write(fd, buffer, count);
    log_write(fd, offset, put);
    return put;
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    log_write(fd, offset, static_cast<ssize_t>(count));
    return faulty_write(fd, buffer, count, offset, real_pwrite);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset)
{
    log_write(fd, offset, static_cast<ssize_t>(count));
    return faulty_write(fd, buffer, count, offset, real_pwrite);
}

extern "C" int close(int fd)
{
    static const auto real_close = real<int (*)(int)>("close");
    if (fd >= 0 && fd < max_fd)
        faulty[fd] = false;
    return real_close(fd);
}

extern "C" int fsync(int fd)
{
    static const auto real_fsync = real<int (*)(int)>("fsync");
    static std::atomic<long long> matching{0};
    static std::atomic<bool> appeared{false};
    if (the_fault().kind == "lateappear" && !appeared.exchange(true))
        (void)appear_at(the_fault().part.c_str());
    if (the_fault().kind == "sync" && is_faulty(fd)) {
        errno = EIO;
        return -1;
    }
    struct stat status;
    if (the_fault().kind == "foldersync" && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EIO;
        return -1;
    }
    if (the_fault().kind == "onesync" && is_faulty(fd) && matching.fetch_add(1) == the_fault().amount) {
        errno = EIO;
        return -1;
    }
    const int result = real_fsync(fd);
    if (result == 0)
        log_synced("sync", fd);
    return result;
}

extern "C" int syncfs(int fd)
{
    static const auto real_syncfs = real<int (*)(int)>("syncfs");
    const int result = real_syncfs(fd);
    if (result == 0)
        log_synced("syncfs", fd);
    return result;
}

namespace {

void log_named(const char* kind, const std::string& from, const std::string& to)
{
    if (logging())
        log_text(kind, inode_at(to) + (from.empty() ? "" : " " + from) + " " + to);
}

}  // namespace

extern "C" int linkat(int old_folder, const char* old_path, int new_folder, const char* new_path, int flags)
{
    static const auto real_linkat = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    const int result = real_linkat(old_folder, old_path, new_folder, new_path, flags);
    if (result == 0)
        log_named("link", "", absolute(new_folder, new_path));
    return result;
}

extern "C" int link(const char* old_path, const char* new_path)
{
    static const auto real_link = real<int (*)(const char*, const char*)>("link");
    const int result = real_link(old_path, new_path);
    if (result == 0)
        log_named("link", "", absolute(AT_FDCWD, new_path));
    return result;
}

extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned flags)
{
    static const auto real_renameat2 = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (flags != 0 && refused("noreplace")) {
        errno = EINVAL;
        return -1;
    }
    const int result = real_renameat2(old_folder, old_path, new_folder, new_path, flags);
    if (result == 0)
        log_named("rename", absolute(old_folder, old_path), absolute(new_folder, new_path));
    return result;
}

extern "C" int renameat(int old_folder, const char* old_path, int new_folder, const char* new_path)
{
    static const auto real_renameat = real<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = real_renameat(old_folder, old_path, new_folder, new_path);
    if (result == 0)
        log_named("rename", absolute(old_folder, old_path), absolute(new_folder, new_path));
    return result;
}

extern "C" int rename(const char* old_path, const char* new_path)
{
    static const auto real_rename = real<int (*)(const char*, const char*)>("rename");
    const int result = real_rename(old_path, new_path);
    if (result == 0)
        log_named("rename", absolute(AT_FDCWD, old_path), absolute(AT_FDCWD, new_path));
    return result;
}

extern "C" int unlink(const char* path)
{
    static const auto real_unlink = real<int (*)(const char*)>("unlink");
    const std::string named = logging() ? absolute(AT_FDCWD, path) : std::string();
    const int result = real_unlink(path);
    if (result == 0 && logging())
        log_text("unlink", named);
    return result;
}

extern "C" int unlinkat(int folder, const char* path, int flags)
{
    static const auto real_unlinkat = real<int (*)(int, const char*, int)>("unlinkat");
    const std::string named = logging() ? absolute(folder, path) : std::string();
    const int result = real_unlinkat(folder, path, flags);
    if (result == 0 && logging())
        log_text("unlink", named);
    return result;
}

extern "C" int fchmod(int fd, mode_t mode)
{
    static const auto real_fchmod = real<int (*)(int, mode_t)>("fchmod");
    if (the_fault().kind == "fchmod" && is_faulty(fd)) {
        errno = static_cast<int>(the_fault().amount);
        return -1;
    }
    return real_fchmod(fd, mode);
}

namespace {

// Counts the calls of a kind and tells whether this one is past the
// fault's allowance.
bool past_allowance(const char* kind, std::atomic<long long>& calls)
{
    return the_fault().kind == kind && calls.fetch_add(1) >= the_fault().amount;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument)
{
    static const auto real_create =
        real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    static std::atomic<long long> calls{0};
    if (past_allowance("threads", calls))
        return EAGAIN;
    return real_create(thread, attributes, body, argument);
}

extern "C" int RAND_bytes(unsigned char* buffer, int length)
{
    static const auto real_rand = real<int (*)(unsigned char*, int)>("RAND_bytes");
    static std::atomic<long long> calls{0};
    if (past_allowance("rand", calls))
        return 0;
    return real_rand(buffer, length);
}

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    static const auto real_mmap = real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    const fault& f = the_fault();
    const bool too_large = f.amount > 0 ? length > static_cast<size_t>(f.amount) : length >= 65536;
    if (f.kind == "nomem" && (flags & MAP_ANONYMOUS) && too_large) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real_mmap(address, length, protection, flags, fd, offset);
}
