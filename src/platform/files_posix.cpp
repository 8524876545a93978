// Files on POSIX: descriptors, opened without following a name twice.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_calls.h"
#include "platform/posix_files.h"

namespace {

// Whether a name that could not be opened still names a regular file, the
// link followed: one that another program or a permission keeps from this
// run is there all the same, and must not pass for absent.
bool names_regular_file(const char* path)
{
    const posix_calls& sys = posix_system();
    struct stat status;
    return sys.stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// The folder opened for its sync, or -1.
int open_folder(const char* path)
{
    const posix_calls& sys = posix_system();
    char folder[PATH_MAX];
    if (!folder_of(path, folder, sizeof folder))
        return -1;
    return sys.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

// The start of a range's write-back without waiting for it, and the sync
// of a whole file system, which makes the names of a folder that cannot be
// opened durable too: only Linux has them (elsewhere they answer ENOSYS).
void start_writeback(int fd, std::uint64_t offset, std::size_t length)
{
    const posix_calls& sys = posix_system();
    // The result tells nothing that the final fsync would not tell.
    (void)sys.sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), posix_sync_range_write);
}

bool sync_file_system(int fd)
{
    const posix_calls& sys = posix_system();
    return sys.syncfs(fd) == 0;
}


}  // namespace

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

bool file_system_lacks_it(int error)
{
#if ENOTSUP != EOPNOTSUPP
    if (error == ENOTSUP)
        return true;
#endif
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

bool path_exists(const char* path)
{
    const posix_calls& sys = posix_system();
    struct stat status;
    return sys.lstat(path, &status) == 0;
}

open_status open_for_reading(const char* path, platform_file* file)
{
    const posix_calls& sys = posix_system();
    // Not blocking, so that a pipe with no writer is refused, not waited on.
    const int fd = sys.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0)
        return names_regular_file(path) ? open_status::unopenable : open_status::absent;
    struct stat status;
    if (sys.fstat(fd, &status) != 0) {
        sys.close(fd);
        return open_status::unopenable;
    }
    if (!S_ISREG(status.st_mode)) {
        sys.close(fd);
        return open_status::absent;
    }
    const int flags = sys.fcntl(fd, F_GETFL, 0);
    if (flags == -1 || sys.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        sys.close(fd);
        return open_status::unopenable;
    }
    file->handle = fd;
    return open_status::opened;
}

bool file_identity_of(const platform_file& file, file_identity* identity)
{
    const posix_calls& sys = posix_system();
    struct stat status;
    if (sys.fstat(descriptor(file), &status) != 0)
        return false;
    identity->size = static_cast<std::uint64_t>(status.st_size);
    identity->modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    identity->changed = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return true;
}

owned_creation create_owned(const char* path, platform_file* file)
{
    const posix_calls& sys = posix_system();
    // O_EXCL with O_CREAT refuses any existing entry, a dangling link
    // included. Together the share files are the secret: owner only, which
    // the umask could only narrow, so the mode is set again after it. A file
    // system that keeps no modes cannot keep that either, and refusing there
    // would only leave an empty file behind.
    const int fd = sys.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? owned_creation::taken : owned_creation::refused;
    if (sys.fchmod(fd, 0600) != 0 && !file_system_lacks_it(errno)) {
        sys.close(fd);
        return owned_creation::unmoded;
    }
    file->handle = fd;
    return owned_creation::created;
}

bool create_exclusive(const char* path, platform_file* file)
{
    return create_owned(path, file) == owned_creation::created;
}

bool file_read_at(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  std::size_t* got)
{
    const posix_calls& sys = posix_system();
    std::size_t total = 0;
    while (total < length) {
        const ssize_t n =
            sys.pread(descriptor(file), buffer + total, length - total, static_cast<off_t>(offset + total));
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
    const posix_calls& sys = posix_system();
    while (length > 0) {
        const ssize_t put = sys.pwrite(descriptor(file), buffer, length, static_cast<off_t>(offset));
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
    const posix_calls& sys = posix_system();
    return sys.fsync(descriptor(file)) == 0;
}

void file_start_writeback(const platform_file& file, std::uint64_t offset, std::size_t length)
{
    start_writeback(descriptor(file), offset, length);
}

bool file_truncate(const platform_file& file)
{
    const posix_calls& sys = posix_system();
    while (sys.ftruncate(descriptor(file), 0) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool file_lock(const platform_file& file)
{
    const posix_calls& sys = posix_system();
    // flock, not fcntl locks: those belong to the process and would be
    // dropped by any other close of the same file.
    while (sys.flock(descriptor(file), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno != EWOULDBLOCK;
    }
    return true;
}

bool folder_sync(const char* path, const platform_file& file)
{
    const posix_calls& sys = posix_system();
    const int fd = open_folder(path);
    if (fd >= 0) {
        const bool synced = sys.fsync(fd) == 0;
        return sys.close(fd) == 0 && synced;
    }
    // A folder that may be written and searched but not read cannot be
    // opened to sync it; syncing the whole file system that holds a file
    // in it makes its names durable as well.
    return sync_file_system(descriptor(file));
}

bool folder_sync_possible(const char* path)
{
    const posix_calls& sys = posix_system();
    if (posix_has_syncfs)
        return true;
    const int fd = open_folder(path);
    if (fd < 0)
        return false;
    sys.close(fd);
    return true;
}

bool file_close(platform_file* file)
{
    const posix_calls& sys = posix_system();
    if (!is_open(*file))
        return true;
    const int fd = descriptor(*file);
    file->handle = -1;
    return sys.close(fd) == 0;
}
