// The partial file on POSIX: unnamed on Linux where the file system makes
// such files, else hidden beside the target. Its states and routes, and
// what each leaves on disk, are drawn in partial_file.h.
#include "platform/partial_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/partial_names.h"
#include "platform/posix_calls.h"
#include "platform/posix_files.h"

namespace {

enum class naming { named, taken, failed };

// How the unnamed file's creation ended: `unavailable` where the file
// system or the system has none, so that the hidden file is tried.
enum class unnamed_creation { created, unavailable, failed };

naming failed_naming(const char* path)
{
    return path_exists(path) ? naming::taken : naming::failed;
}

// What only Linux has: the unnamed file, and the rename that refuses an
// existing name. Elsewhere there is no unnamed file to make, and the rename
// answers ENOSYS, so that the hidden file's next route is taken.
// The name by which linkat reaches an open file that has none.
void proc_name(int fd, char* name, std::size_t size)
{
    std::snprintf(name, size, "/proc/self/fd/%d", fd);
}

// An unnamed file in the target's folder, when the file system makes one
// and /proc is there to give it a name later. A mode that cannot be set
// fails the run as it would on the hidden route: the file goes with its
// descriptor.
unnamed_creation create_unnamed(const char* path, platform_file* file)
{
    const posix_calls& sys = posix_system();
    char folder[PATH_MAX];
    if (!folder_of(path, folder, sizeof folder))
        return unnamed_creation::failed;
    if (posix_unnamed_file == 0)
        return unnamed_creation::unavailable;
    const int fd = sys.open(folder, posix_unnamed_file | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return unnamed_creation::unavailable;
    char name[32];
    char target[PATH_MAX];
    proc_name(fd, name, sizeof name);
    if (sys.readlink(name, target, sizeof target) < 0) {
        sys.close(fd);
        return unnamed_creation::unavailable;
    }
    // As create_exclusive: owner only, which the umask could only narrow,
    // where the file system keeps modes at all.
    if (sys.fchmod(fd, 0600) != 0 && !file_system_lacks_it(errno)) {
        sys.close(fd);
        return unnamed_creation::failed;
    }
    file->handle = fd;
    return unnamed_creation::created;
}

naming link_unnamed(const partial_file& partial)
{
    const posix_calls& sys = posix_system();
    const int fd = descriptor(partial.file);
    char name[32];
    proc_name(fd, name, sizeof name);
    if (sys.linkat(AT_FDCWD, name, AT_FDCWD, partial.path, AT_SYMLINK_FOLLOW) == 0)
        return naming::named;
    // Without /proc, where the system lets the file's opener link it.
    if (errno == ENOENT && sys.linkat(fd, "", AT_FDCWD, partial.path, AT_EMPTY_PATH) == 0)
        return naming::named;
    return failed_naming(partial.path);
}

// The rename that refuses an existing name.
int rename_without_replacing(const char* from, const char* to)
{
    const posix_calls& sys = posix_system();
    return sys.renameat2(AT_FDCWD, from, AT_FDCWD, to, posix_rename_noreplace);
}

constexpr std::size_t hidden_name_size = PATH_MAX;

char* hidden_name(const partial_file& partial)
{
    return static_cast<char*>(partial.memory);
}

// A hidden file of its own beside the target, under the first name of the
// form that no entry holds (a stale one of an earlier run with this
// process number is passed over); false when none can be created. Only a
// taken name moves on to the next: any other failure ends the run, and a
// file it made goes again, so that no failure leaves a trail of them.
bool create_hidden(const char* path, partial_file* partial)
{
    const posix_calls& sys = posix_system();
    // The name is kept until discard_partial; without memory for it,
    // nothing is created.
    partial->memory = sys.malloc(hidden_name_size);
    if (partial->memory == nullptr)
        return false;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "%ld-%u", static_cast<long>(sys.getpid()), attempt);
        if (!hidden_partial_name(path, unique, false, hidden_name(*partial), hidden_name_size))
            return false;
        switch (create_owned(hidden_name(*partial), &partial->file)) {
        case owned_creation::created: partial->state = partial_state::hidden; return true;
        case owned_creation::taken: continue;
        case owned_creation::unmoded: (void)sys.unlink(hidden_name(*partial)); return false;
        case owned_creation::refused: return false;
        }
    }
    return false;
}

// Whether the entry at the path is still the file `own` describes.
bool still_names(const char* path, const struct stat& own)
{
    const posix_calls& sys = posix_system();
    struct stat status;
    return sys.lstat(path, &status) == 0 && status.st_dev == own.st_dev && status.st_ino == own.st_ino;
}

// Removes the name the file was given, if it still names this file.
void take_name_back(const char* path, const struct stat& own)
{
    const posix_calls& sys = posix_system();
    if (still_names(path, own))
        (void)sys.unlink(path);
}

// Once a link gave the file the target's name: the hidden name goes, or,
// where it cannot, the new one again.
naming drop_hidden_name(const char* hidden, const char* path)
{
    const posix_calls& sys = posix_system();
    if (sys.unlink(hidden) == 0)
        return naming::named;
    (void)sys.unlink(path);
    return naming::failed;
}

// The stops that the program sees and that end it by default: Ctrl+C, a
// kill, a closed terminal. Held back while the name holds only this run's
// empty claim, they take effect once it is resolved.
struct held_stops {
    sigset_t previous;
    bool held = false;
};

held_stops hold_stops()
{
    const posix_calls& sys = posix_system();
    held_stops stops;
    sigset_t set;
    sigemptyset(&set);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, stop);
    // Only this thread runs while a file is named, so its mask is the
    // process's: a stop sent meanwhile stays pending.
    stops.held = sys.pthread_sigmask(SIG_BLOCK, &set, &stops.previous) == 0;
    return stops;
}

// A stop that came meanwhile is delivered here, with the action it had.
void release_stops(const held_stops& stops)
{
    const posix_calls& sys = posix_system();
    if (stops.held)
        (void)sys.pthread_sigmask(SIG_SETMASK, &stops.previous, nullptr);
}

// The claim made and renamed over, or taken back: once it exists, this
// returns only with the hidden file under the name or the claim gone. A
// claim that another program replaced meanwhile is theirs, and stays.
naming claim_then_rename(const char* hidden, const char* path)
{
    const posix_calls& sys = posix_system();
    const int claim = sys.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (claim < 0)
        return failed_naming(path);
    struct stat own;
    const bool known = sys.fstat(claim, &own) == 0;
    const bool closed = sys.close(claim) == 0;
    if (known && closed && still_names(path, own) && sys.rename(hidden, path) == 0)
        return naming::named;
    if (known)
        take_name_back(path, own);
    return failed_naming(path);
}

// A file system without hard links (FAT): the name is claimed with an
// empty file of this run's own, made exclusively, and the rename then
// replaces only that file, never another program's. A stop between the
// two would leave the empty claim under the name, so the stops the
// program sees wait for the end of it.
naming claim_and_rename(const char* hidden, const char* path)
{
    const held_stops stops = hold_stops();
    const naming named = claim_then_rename(hidden, path);
    release_stops(stops);
    return named;
}

// The hidden file under the target's name, its hidden name gone, by the
// first route its file system accepts: the rename that refuses an existing
// name where the system and the file system have it, else a link, else
// (no hard links) a claim and a rename.
naming rename_hidden(const char* hidden, const char* path)
{
    const posix_calls& sys = posix_system();
    if (rename_without_replacing(hidden, path) == 0)
        return naming::named;
    // Only a system or file system that refuses the flag falls back.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return failed_naming(path);
    // A link refuses an existing name as a plain rename cannot.
    if (sys.link(hidden, path) == 0)
        return drop_hidden_name(hidden, path);
    if (file_system_lacks_it(errno))
        return claim_and_rename(hidden, path);
    return failed_naming(path);
}

// The target's name for the file, by the route it was created on.
naming give_name(const partial_file& partial)
{
    if (partial.state == partial_state::unnamed)
        return link_unnamed(partial);
    return rename_hidden(hidden_name(partial), partial.path);
}

}  // namespace

bool create_partial(const char* path, partial_file* partial)
{
    partial->path = path;
    if (path_exists(path) || !folder_sync_possible(path))
        return false;
    switch (create_unnamed(path, &partial->file)) {
    case unnamed_creation::created: partial->state = partial_state::unnamed; return true;
    case unnamed_creation::failed: return false;
    case unnamed_creation::unavailable: break;
    }
    return create_hidden(path, partial);
}

bool sync_partial(partial_file* partial)
{
    partial->synced = file_sync(partial->file);
    return partial->synced;
}

void partial_read_back(partial_file* partial)
{
    partial->read_back = partial->synced;
}

publish_result publish_partial(partial_file* partial)
{
    const posix_calls& sys = posix_system();
    if (!partial->read_back)
        return publish_result::failed;
    struct stat own;
    if (!file_sync(partial->file) || sys.fstat(descriptor(partial->file), &own) != 0)
        return publish_result::failed;
    const naming named = give_name(*partial);
    if (named != naming::named)
        return named == naming::taken ? publish_result::name_taken : publish_result::failed;
    partial->state = partial_state::named;
    // The file synced again under its new name: where the folder sync does
    // nothing (sshfs, some FUSE file systems), only this makes the server
    // keep the naming before the run says it completed.
    if (!file_sync(partial->file) || !folder_sync(partial->path, partial->file) || !file_close(&partial->file)) {
        take_name_back(partial->path, own);
        partial->state = partial_state::unnamed;
        return publish_result::failed;
    }
    partial->state = partial_state::published;
    return publish_result::published;
}

void discard_partial(partial_file* partial)
{
    const posix_calls& sys = posix_system();
    if (partial->state != partial_state::published) {
        if (partial->state == partial_state::hidden)
            (void)sys.unlink(hidden_name(*partial));
        (void)file_close(&partial->file);
    }
    partial->state = partial_state::none;
    partial->synced = false;
    partial->read_back = false;
    sys.free(partial->memory);
    partial->memory = nullptr;
}
