// Test-only fault injection, preloaded into the program under test. One
// fault, from VASTREL2_TEST_FAULT:
//   size:<part>:<delta>     the status of a file whose path contains <part>
//                           reports its size off by <delta> bytes (a file
//                           that changed between its probe and its read)
//   read:<part>:<offset>    reading a file whose path contains <part> fails
//                           with an I/O error once <offset> bytes were read
//   appear:<path>           the first open call creates a file at <path>
//                           (a name that appears after it was tested)
#include <dlfcn.h>
#include <fcntl.h>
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

const fault& the_fault()
{
    static const fault parsed = [] {
        fault f;
        const char* setting = std::getenv("VASTREL2_TEST_FAULT");
        if (setting == nullptr)
            return f;
        const std::string text = setting;
        const std::size_t first = text.find(':');
        const std::size_t last = text.rfind(':');
        f.kind = text.substr(0, first);
        if (f.kind == "appear") {
            f.part = text.substr(first + 1);
        } else if (last != first) {
            f.part = text.substr(first + 1, last - first - 1);
            f.amount = std::atoll(text.c_str() + last + 1);
        }
        return f;
    }();
    return parsed;
}

// Descriptors opened on a path that the fault names, with the bytes read
// from each.
constexpr int max_fd = 1024;
bool faulty[max_fd];
long long bytes_read[max_fd];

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
        faulty[fd] = (f.kind == "read" || f.kind == "size") && std::strstr(path, f.part.c_str()) != nullptr;
        bytes_read[fd] = 0;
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

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto real_read = real<ssize_t (*)(int, void*, size_t)>("read");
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
