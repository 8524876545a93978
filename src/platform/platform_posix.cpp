// POSIX side of the platform layer.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void platform_arguments(int*, char***)
{
    // The bytes of argv are already what the program works with.
}

static bool stdout_is_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// ANSI numbers its colours red=1, green=2, blue=4; the console attribute
// numbers them blue=1, green=2, red=4.
static unsigned ansi_colour(unsigned rgb)
{
    return ((rgb & 4U) ? 1U : 0U) | (rgb & 2U) | ((rgb & 1U) ? 4U : 0U);
}

void console_set_colour(unsigned attribute)
{
    std::fflush(stdout);
    if (!stdout_is_terminal())
        return;
    const unsigned fg = attribute & 0x0FU;
    const unsigned bg = (attribute >> 4) & 0x0FU;
    std::printf("\x1b[%u;%um", ((fg & 8U) ? 90U : 30U) + ansi_colour(fg & 7U),
                ((bg & 8U) ? 100U : 40U) + ansi_colour(bg & 7U));
    std::fflush(stdout);
}

void console_write(const char* text, std::size_t length)
{
    std::fwrite(text, 1, length, stdout);
}

bool path_exists(const char* path)
{
    struct stat status;
    return lstat(path, &status) == 0;
}

std::uint64_t path_size(const char* path)
{
    struct stat status;
    if (stat(path, &status) != 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::FILE* open_for_reading(const char* path)
{
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr)
        return nullptr;
    // A folder opens here but holds no bytes to read; Windows refuses to open
    // one at all, and so does this side.
    struct stat status;
    if (fstat(fileno(stream), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

std::FILE* create_exclusive(const char* path)
{
    // O_EXCL with O_CREAT refuses any existing entry, a dangling link included.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr)
        close(fd);
    return stream;
}
