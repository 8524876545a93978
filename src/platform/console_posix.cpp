// The console on POSIX: text as it stands, colours as ANSI escapes on a
// terminal only.
#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "platform/posix_calls.h"

namespace {

// Writes every byte unless the descriptor reports an error.
bool write_all(int fd, const void* bytes, std::size_t length)
{
    const posix_calls& sys = posix_system();
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t put = sys.write(fd, p, length);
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

void console_set_colour(unsigned attribute)
{
    const posix_calls& sys = posix_system();
    if (sys.isatty(STDOUT_FILENO) != 1)
        return;
    const unsigned fg = attribute & 0x0FU;
    const unsigned bg = (attribute >> 4) & 0x0FU;
    char escape[16];
    const int length =
        std::snprintf(escape, sizeof escape, "\x1b[%u;%um", ((fg & 8U) ? 90U : 30U) + ansi_colour(fg & 7U),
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
    const posix_calls& sys = posix_system();
    // Keys pressed during a long run must not end the wait before the user
    // has read the result; a redirected input is read as it stands.
    if (sys.isatty(STDIN_FILENO) == 1)
        sys.tcflush(STDIN_FILENO, TCIFLUSH);
    char c = 0;
    while (sys.read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}
