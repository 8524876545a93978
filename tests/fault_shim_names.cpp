// The fault shim's creations and names: a name that appears after its
// test or beside a new share, an open refused, a file system without
// unnamed files, without renames that keep a name or without hard links, a
// naming, a removal or a mode change that fails, a slow rename, and the
// log's lines of each name made or removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fault_shim.h"

namespace fault_shim {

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

// Made beside it and renamed over it, so that the new file cannot reuse the
// old one's inode number, as one made after the old was removed can.
void replace_at(const char* path)
{
    static const auto real_rename = real<int (*)(const char*, const char*)>("rename");
    const std::string theirs = std::string(path) + ".theirs";
    if (appear_at(theirs.c_str()))
        (void)real_rename(theirs.c_str(), path);
}

}  // namespace fault_shim

using namespace fault_shim;

namespace {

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

namespace {

void log_named(const char* kind, const std::string& from, const std::string& to)
{
    if (logging())
        log_text(kind, inode_at(to) + (from.empty() ? "" : " " + from) + " " + to);
}

bool fails_with_errno(const char* kind, const char* path)
{
    const fault& f = the_fault();
    if (f.kind != kind || std::strstr(path, f.part.c_str()) == nullptr)
        return false;
    errno = static_cast<int>(f.amount);
    return true;
}

// A naming of the file at `path`, or of the open file that a link from
// "/proc/self/fd/N" or with AT_EMPTY_PATH names, that the fault fails.
bool naming_fails(const char* path, int folder = AT_FDCWD, int flags = 0)
{
    if (the_fault().kind != "name")
        return false;
    constexpr char proc[] = "/proc/self/fd/";
    int fd = -1;
    if ((flags & AT_EMPTY_PATH) != 0)
        fd = folder;
    else if (std::strncmp(path, proc, sizeof proc - 1) == 0)
        fd = std::atoi(path + sizeof proc - 1);
    if (fd >= 0 ? !is_faulty(fd) : std::strstr(path, the_fault().part.c_str()) == nullptr)
        return false;
    errno = static_cast<int>(the_fault().amount);
    return true;
}

// A rename that the fault makes slow: the test is told, then it waits.
void slow_rename(const char* path)
{
    const fault& f = the_fault();
    if (f.kind != "slowrename" || std::strstr(path, f.part.c_str()) == nullptr)
        return;
    if (const char* ready = std::getenv("VASTREL2_TEST_READY"))
        (void)appear_at(ready);
    timespec wait{f.amount / 1000, (f.amount % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

}  // namespace

extern "C" int linkat(int old_folder, const char* old_path, int new_folder, const char* new_path, int flags)
{
    static const auto real_linkat = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (naming_fails(old_path, old_folder, flags))
        return -1;
    const int result = real_linkat(old_folder, old_path, new_folder, new_path, flags);
    if (result == 0)
        log_named("link", "", absolute(new_folder, new_path));
    return result;
}

extern "C" int link(const char* old_path, const char* new_path)
{
    static const auto real_link = real<int (*)(const char*, const char*)>("link");
    if (refused("link")) {
        errno = EPERM;
        return -1;
    }
    if (naming_fails(old_path))
        return -1;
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
    if (naming_fails(old_path))
        return -1;
    slow_rename(old_path);
    const int result = real_renameat2(old_folder, old_path, new_folder, new_path, flags);
    if (result == 0)
        log_named("rename", absolute(old_folder, old_path), absolute(new_folder, new_path));
    return result;
}

extern "C" int renameat(int old_folder, const char* old_path, int new_folder, const char* new_path)
{
    static const auto real_renameat = real<int (*)(int, const char*, int, const char*)>("renameat");
    if (naming_fails(old_path))
        return -1;
    slow_rename(old_path);
    const int result = real_renameat(old_folder, old_path, new_folder, new_path);
    if (result == 0)
        log_named("rename", absolute(old_folder, old_path), absolute(new_folder, new_path));
    return result;
}

extern "C" int rename(const char* old_path, const char* new_path)
{
    static const auto real_rename = real<int (*)(const char*, const char*)>("rename");
    if (naming_fails(old_path))
        return -1;
    slow_rename(old_path);
    const int result = real_rename(old_path, new_path);
    if (result == 0)
        log_named("rename", absolute(AT_FDCWD, old_path), absolute(AT_FDCWD, new_path));
    return result;
}

extern "C" int unlink(const char* path)
{
    static const auto real_unlink = real<int (*)(const char*)>("unlink");
    if (fails_with_errno("unlink", path))
        return -1;
    const std::string named = logging() ? absolute(AT_FDCWD, path) : std::string();
    const int result = real_unlink(path);
    if (result == 0 && logging())
        log_text("unlink", named);
    return result;
}

extern "C" int unlinkat(int folder, const char* path, int flags)
{
    static const auto real_unlinkat = real<int (*)(int, const char*, int)>("unlinkat");
    if (fails_with_errno("unlink", path))
        return -1;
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
