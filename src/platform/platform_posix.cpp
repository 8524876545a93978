// POSIX side of the platform layer.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

void platform_start(int argc, char** argv, argument_list* arguments)
{
    // The bytes of argv are already what the program works with.
    for (int i = 0; i < argc; ++i)
        arguments->strings.emplace_back(argv[i]);
    for (auto& s : arguments->strings)
        arguments->pointers.push_back(s.data());
    arguments->pointers.push_back(nullptr);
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
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}

bool path_exists(const char* path)
{
    struct stat status;
    return lstat(path, &status) == 0;
}

bool open_for_reading(const char* path, platform_file* file)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A folder opens here but holds no bytes to read; Windows refuses to open
    // one at all, and so does this side.
    struct stat status;
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        return false;
    }
    file->handle = fd;
    return true;
}

bool file_size(const platform_file& file, std::uint64_t* size)
{
    struct stat status;
    if (fstat(descriptor(file), &status) != 0)
        return false;
    *size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool create_exclusive(const char* path, platform_file* file)
{
    // O_EXCL with O_CREAT refuses any existing entry, a dangling link included.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    file->handle = fd;
    return true;
}

bool file_read(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::size_t* got)
{
    std::size_t total = 0;
    while (total < length) {
        const ssize_t n = read(descriptor(file), buffer + total, length - total);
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

bool file_write(const platform_file& file, const std::uint8_t* buffer, std::size_t length)
{
    return write_all(descriptor(file), buffer, length);
}

bool file_close(platform_file* file)
{
    if (!is_open(*file))
        return true;
    const int fd = descriptor(*file);
    file->handle = -1;
    return close(fd) == 0;
}
