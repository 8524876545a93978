// The fault shim's syncs and its log: a sync that fails as the fault says
// (a file's, a folder's, one among several), a name that appears at the
// first sync, and the log's lines of what was written and synced when.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault_shim.h"

namespace fault_shim {

namespace {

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

}  // namespace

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

void log_write(int fd, off_t offset, ssize_t length)
{
    if (length <= 0 || fd <= 2 || !logging())
        return;
    static std::atomic<bool> limits_logged{false};
    if (!limits_logged.exchange(true))
        log_limits();
    log_text("write", inode_of(fd) + " " + std::to_string(offset) + " " + std::to_string(length));
}

}  // namespace fault_shim

using namespace fault_shim;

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
    const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    if (the_fault().kind == "foldersync" && folder) {
        errno = EIO;
        return -1;
    }
    static std::atomic<bool> swapped{false};
    if (the_fault().kind == "syncswap" && folder && !swapped.exchange(true)) {
        replace_at(the_fault().part.c_str());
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
