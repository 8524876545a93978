// Test-only fault injection, preloaded into the program under test. One
// fault, from VASTREL2_TEST_FAULT:
//   size:<part>:<delta>     stat reports the size of any path containing
//                           <part> off by <delta> bytes (a file that changed
//                           between its probe and its read)
//   read:<part>:<offset>    reading a file whose path contains <part> fails
//                           with an I/O error once <offset> bytes were read
//   appear:<path>           the first stat call creates a file at <path>
//                           (a name that appears after it was tested)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

FILE* faulty_stream = nullptr;
long long faulty_read = 0;

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int stat(const char* path, struct stat* status)
{
    static const auto real_stat = real<int (*)(const char*, struct stat*)>("stat");
    const fault& f = the_fault();
    static bool appeared = false;
    if (f.kind == "appear" && !appeared) {
        appeared = true;
        const int fd = open(f.part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            (void)!write(fd, "appeared", 8);
            close(fd);
        }
    }
    const int result = real_stat(path, status);
    if (result == 0 && f.kind == "size" && std::strstr(path, f.part.c_str()) != nullptr)
        status->st_size += f.amount;
    return result;
}

extern "C" FILE* fopen(const char* path, const char* mode)
{
    static const auto real_fopen = real<FILE* (*)(const char*, const char*)>("fopen");
    FILE* stream = real_fopen(path, mode);
    const fault& f = the_fault();
    if (stream != nullptr && f.kind == "read" && std::strstr(path, f.part.c_str()) != nullptr)
        faulty_stream = stream;
    return stream;
}

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    static const auto real_fread = real<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
    if (stream != faulty_stream || size != 1)
        return real_fread(buffer, size, count, stream);
    const long long room = the_fault().amount - faulty_read;
    const size_t allowed = room <= 0 ? 0 : (static_cast<unsigned long long>(room) < count ? static_cast<size_t>(room) : count);
    const size_t got = allowed == 0 ? 0 : real_fread(buffer, 1, allowed, stream);
    faulty_read += static_cast<long long>(got);
    if (got < count)
        errno = EIO;
    return got;
}
