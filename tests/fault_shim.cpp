// Test-only fault injection, preloaded into the program under test. One
// fault, from VASTREL2_TEST_FAULT:
//   size:<part>:<delta>     the status of a file whose path contains <part>
//                           reports its size off by <delta> bytes (a file
//                           that changed between its probe and its read)
//   read:<part>:<offset>    reading a file whose path contains <part> fails
//                           with an I/O error once <offset> bytes were read
//   appear:<path>           the first open call creates a file at <path>
//                           (a name that appears after it was tested)
//   sync:<part>:0           syncing a file whose path contains <part> fails
//                           with an I/O error (a device that lost the data)
//   rewrite:<part>:<offset> once <offset> bytes of a file whose path
//                           contains <part> were read, another program
//                           rewrites its first byte
//   nomem                   every anonymous mapping of 64 KiB or more fails
//                           (not enough memory for the working buffers)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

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
    if (f.kind == "appear") {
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

// Descriptors opened on a path that the fault names, with the bytes read
// from each.
constexpr int max_fd = 1024;
bool faulty[max_fd];
long long bytes_read[max_fd];
std::string paths[max_fd];

bool is_faulty(int fd)
{
    return fd >= 0 && fd < max_fd && faulty[fd];
}

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int opened(const char* path, int fd)
{
    const fault& f = the_fault();
    if (fd >= 0 && fd < max_fd) {
        faulty[fd] = !f.part.empty() && f.kind != "appear" && std::strstr(path, f.part.c_str()) != nullptr;
        bytes_read[fd] = 0;
        paths[fd] = path;
    }
    return fd;
}

int open_with(const char* name, const char* path, int flags, mode_t mode)
{
    static bool appeared = false;
    const fault& f = the_fault();
    const auto real_open = real<int (*)(const char*, int, ...)>(name);
    if (f.kind == "appear" && !appeared) {
        appeared = true;
        const int fd = real_open(f.part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            (void)!write(fd, "appeared", 8);
            close(fd);
        }
    }
    return opened(path, real_open(path, flags, mode));
}

mode_t mode_argument(int flags, std::va_list values)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(values, int)) : 0;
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

// The file changes under its reader: new bytes, a new modification time.
void rewrite_first_byte(const std::string& path)
{
    static const auto real_open = real<int (*)(const char*, int, ...)>("open");
    const int fd = real_open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return;
    (void)!pwrite(fd, "!", 1, 0);
    close(fd);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto real_read = real<ssize_t (*)(int, void*, size_t)>("read");
    if (the_fault().kind == "rewrite" && is_faulty(fd)) {
        const ssize_t got = real_read(fd, buffer, count);
        if (got > 0 && bytes_read[fd] < the_fault().amount && bytes_read[fd] + got >= the_fault().amount)
            rewrite_first_byte(paths[fd]);
        if (got > 0)
            bytes_read[fd] += got;
        return got;
    }
    if (the_fault().kind != "read" || !is_faulty(fd))
        return real_read(fd, buffer, count);
    const long long room = the_fault().amount - bytes_read[fd];
    if (room <= 0) {
        errno = EIO;
        return -1;
    }
    const size_t allowed = static_cast<unsigned long long>(room) < count ? static_cast<size_t>(room) : count;
    const ssize_t got = real_read(fd, buffer, allowed);
    if (got > 0)
        bytes_read[fd] += got;
    return got;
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
    if (the_fault().kind == "sync" && is_faulty(fd)) {
        errno = EIO;
        return -1;
    }
    return real_fsync(fd);
}

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    static const auto real_mmap = real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    if (the_fault().kind == "nomem" && (flags & MAP_ANONYMOUS) && length >= 65536) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real_mmap(address, length, protection, flags, fd, offset);
}
