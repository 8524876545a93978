// The fault shim's reads and writes: a size reported off, a read or a
// write that fails at an offset, a file rewritten under its reader, and a
// write that holds the run until it is killed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "failure_order.h"
#include "fault_shim.h"

using namespace fault_shim;

namespace {

// Runs after a successful real call, since a failed one leaves no size to change. A negative
// amount makes the file look shorter: with -10, a file of 100 bytes is reported as 90.
void adjust(int fd, struct stat* status)
{
    if (the_fault().kind == "size" && is_faulty(fd))
        status->st_size += the_fault().amount;
}

}  // namespace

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
    // The same sum as in adjust, written out because struct stat64 is a type of its own.
    if (result == 0 && the_fault().kind == "size" && is_faulty(fd))
        status->st_size += the_fault().amount;
    return result;
}

namespace {

// The file changes under its reader: new bytes, a new modification time.
void rewrite_first_byte(const std::string& path)
{
    // The real calls are looked up here so that the rewrite meets no fault and leaves no line in
    // the log.
    static const auto real_open = real<int (*)(const char*, int, ...)>("open");
    const int fd = real_open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return;
    // One byte over the first keeps the file's length, so the size alone does not give the change
    // away.
    static const auto real_pwrite_call = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    (void)!real_pwrite_call(fd, "!", 1, 0);
    close(fd);
}

// How much of `count` bytes at `offset` may pass before the fault's offset;
// false when the access starts at or past it.
bool room_before_fault(off_t offset, size_t* count)
{
    // With an amount of 100, 20 bytes at offset 90 are cut to 10, and the next access, at 100,
    // gets false. The caller thus sees a short transfer first and the failure after it.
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
        // The read comes before the rewrite, so this call still returns the old bytes.
        const ssize_t got = read_at(fd, buffer, count, offset);
        descriptor& d = *descriptor_at(fd);
        // Fires once per descriptor, on the first read that reaches the amount: with 4096, a read
        // of 4096 bytes at offset 0 is enough. A failed read or one at the end of the file never
        // sets it off.
        if (got > 0 && !d.rewritten && offset + got >= f.amount) {
            d.rewritten = true;
            rewrite_first_byte(d.path);
        }
        return got;
    }
    if (f.kind != "read" || !is_faulty(fd))
        return read_at(fd, buffer, count, offset);
    if (!room_before_fault(offset, &count)) {
        failure_order::failed_here("shim");
        // Set after the call above, so that nothing done there can overwrite the errno the caller
        // sees.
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
    // pause returns whenever a signal handler has run, so only a signal that ends the process gets
    // out of this loop.
    for (;;)
        pause();
}

ssize_t faulty_write(int fd, const void* buffer, size_t count, off_t offset,
                     ssize_t (*write_at)(int, const void*, size_t, off_t))
{
    // Tested before anything is written, so no byte of the held write reaches the file. With an
    // amount of 100, a write of 10 bytes at 90 passes and one of 11 is held.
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

// Has the signature that faulty_read takes as read_at, so that pread and read can share it;
// read_here adds the file position.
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
    // pread leaves the file position alone, so it is moved here by what was really read, which may
    // be less than count.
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
    // Tested first, so that other descriptors, among them pipes and terminals that cannot seek,
    // keep the real read.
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
    // Logged before the write, so the text is in the log even when the write fails.
    if (fd == 1)
        log_line("out", static_cast<const char*>(buffer), count);
    // Taken before the write, which moves the position; the seek is spared when no log is kept.
    const off_t offset = fd > 2 && logging() ? lseek(fd, 0, SEEK_CUR) : 0;
    const ssize_t put = is_faulty(fd) ? faulty_write(fd, buffer, count, lseek(fd, 0, SEEK_CUR), write_here)
                                      : real_write(fd, buffer, count);
    // Logs what was really written. After a failure log_write returns at once on the negative
    // length, so errno stays as the write left it.
    log_write(fd, offset, put);
    return put;
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    // Logged before the write and with the length asked for, so a write that is then held, cut
    // short or refused has its line too.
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
    // Flag and path are read and the flag cleared before the real close, because another thread's
    // open may get the same number as soon as it is free.
    const bool faulty = is_faulty(fd);
    const std::string path = faulty ? descriptor_at(fd)->path : std::string();
    if (descriptor* d = descriptor_at(fd))
        d->faulty = false;
    const int result = real_close(fd);
    if (faulty && the_fault().kind == "claimswap")
        replace_at(path.c_str());
    // The descriptor is really closed by now; only the result is turned into a failure, with the
    // amount as errno.
    if (faulty && the_fault().kind == "close" && result == 0) {
        errno = static_cast<int>(the_fault().amount);
        return -1;
    }
    return result;
}
