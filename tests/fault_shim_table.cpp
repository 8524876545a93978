// Test-only fault injection, preloaded into the program under test: the
// table of faults, and the setting parsed. One fault, from
// VASTREL2_TEST_FAULT:
//   size:<part>:<delta>     the status of a file whose path contains <part>
//                           reports its size off by <delta> bytes (a file
//                           that changed between its probe and its read)
//   read:<part>:<offset>    reading a file whose path contains <part> at or
//                           past <offset> fails with an I/O error
//   write:<part>:<offset>   writing such a file at or past <offset> fails as
//                           a full disk does
//   appear:<path>           the first open call creates a file at <path>
//                           (a name that appears after it was tested)
//   refuse:<part>:<errno>   opening a file whose path contains <part> for
//                           reading fails with that errno; the file stays
//                           (one that another program or a permission keeps
//                           from this run)
//   fchmod:<part>:<errno>   changing the mode of a file whose path contains
//                           <part> fails with that errno (a file system that
//                           keeps no modes, or one that fails)
//   newshare:<part>:<count> once <count> files whose path contains <part>
//                           were created exclusively, another program makes
//                           the first free name that differs from the
//                           <count>th one's only in the digit before ".dat"
//                           (a share name the run did not draw)
//   lateappear:<path>       the first sync creates a file at <path> (a name
//                           taken while the file for it was written)
//   sync:<part>:0           syncing a file whose path contains <part> fails
//                           with an I/O error (a device that lost the data)
//   foldersync              syncing a folder fails with an I/O error (the
//                           files' names may be lost)
//   onesync:<part>:<count>  only the sync after <count> such syncs fails (one
//                           member among several synced at once)
//   rewrite:<part>:<offset> once a file whose path contains <part> was read
//                           past <offset>, another program rewrites its
//                           first byte
//   hold:<part>:<offset>    a write to such a file that reaches past
//                           <offset> never returns: the run is held there
//                           until it is killed, and the file named by
//                           VASTREL2_TEST_READY is created to say so
//   close:<part>:<errno>    closing a file whose path contains <part> fails
//                           with that errno, once it is closed (a write that
//                           NFS or FUSE reports lost only at the close)
//   name:<part>:<errno>     naming a file whose path contains <part> (a
//                           rename, a link, a link of an unnamed file) fails
//                           with that errno, the name left free
//   unlink:<part>:<errno>   removing a name that contains <part> fails with
//                           that errno
//   slowrename:<part>:<ms>  a rename of a path that contains <part> creates
//                           the file named by VASTREL2_TEST_READY, then takes
//                           <ms> milliseconds (a slow rename through FUSE)
//   claimswap:<path>        once the file opened at <path> is closed,
//                           another program puts a file of its own in its
//                           place (a claim replaced before it is renamed over)
//   syncswap:<path>         the first sync of a folder fails with an I/O
//                           error, once another program has put a file of its
//                           own in place of the entry at <path>
//   nomem                   every anonymous mapping of 64 KiB or more fails
//                           (not enough memory for the working buffers)
//   nomem:<bytes>           every anonymous mapping larger than <bytes> fails
//                           (memory for a few workers, not for all)
//   threads:<count>         after <count> threads, no more can be started
//   rand:<count>            after <count> calls, the secure source fails
//   markedrand              the secure source gives 0x5A for every byte it
//                           is asked for, so that a place it was not asked
//                           for stands out (a byte that every uniform draw
//                           of an index takes)
// A file opened unnamed (O_TMPFILE) counts as "<folder>/(unnamed).partial",
// so that the part ".partial" names the restored file before it has its
// name, unnamed or hidden.
//
// Whatever the fault, VASTREL2_TEST_REFUSE may list calls the file system
// refuses, comma-separated: "tmpfile" (no unnamed files: EOPNOTSUPP) and
// "noreplace" (renameat2 with flags: EINVAL, as an old kernel answers) and
// "link" (no hard links: EPERM, as the kernel's vfat answers).
//
// And with VASTREL2_TEST_LOG set to a file: one line per event, in the
// order they happened, so that a test can replay what was durable when:
//   out <text>                    a console write
//   write <inode> <offset> <length>
//                                 a write at an offset, logged before it is
//                                 made (so a sync logged above it ended
//                                 before it began)
//   sync <inode> <path>           an fsync or fdatasync, once it succeeded
//   syncfs <inode> <path>         the same for the whole file system
//   link <inode> <path>           a name made for a file
//   rename <inode> <from> <to>
//   unlink <path>
//   limits core <soft core size> dumpable <0 or 1>
//                                 at the first write: the limits that hold
//                                 for the secrets then in memory
// (paths absolute, as /proc names them; an unnamed file's as
// "<folder>/#<inode> (deleted)").
// A failed read or write can be held back until another injected failure
// has happened: see failure_order.h.
#include <fcntl.h>

#include <cstdlib>
#include <string>

#include "fault_shim.h"

namespace fault_shim {

namespace {

fault parse_fault(const char* setting)
{
    fault f;
    const std::string text = setting;
    const std::size_t first = text.find(':');
    const std::size_t last = text.rfind(':');
    f.kind = text.substr(0, first);
    if (f.kind == "threads" || f.kind == "rand" || (f.kind == "nomem" && first != std::string::npos)) {
        f.amount = std::atoll(text.c_str() + first + 1);
    } else if (f.kind == "appear" || f.kind == "lateappear" || f.kind == "claimswap" || f.kind == "syncswap") {
        f.part = text.substr(first + 1);
    } else if (first != std::string::npos && last != first) {
        f.part = text.substr(first + 1, last - first - 1);
        f.amount = std::atoll(text.c_str() + last + 1);
    }
    return f;
}

}  // namespace

// Calls can come before the environment is set up (a sanitizer's start-up
// opens files): the setting is taken once it can be seen.
const fault& the_fault()
{
    static fault parsed;
    static bool seen = false;
    if (!seen) {
        if (const char* setting = std::getenv("VASTREL2_TEST_FAULT")) {
            parsed = parse_fault(setting);
            seen = true;
        }
    }
    return parsed;
}

// Whether VASTREL2_TEST_REFUSE lists the call.
bool refused(const std::string& call)
{
    const char* list = std::getenv("VASTREL2_TEST_REFUSE");
    if (list == nullptr)
        return false;
    const std::string calls = std::string(",") + list + ",";
    return calls.find("," + call + ",") != std::string::npos;
}

bool past_allowance(const char* kind, std::atomic<long long>& calls)
{
    return the_fault().kind == kind && calls.fetch_add(1) >= the_fault().amount;
}

// Descriptors opened on a path that the fault names, with the bytes read
// from each.
descriptor* descriptor_at(int fd)
{
    constexpr int max_fd = 1024;
    static descriptor table[max_fd];
    return fd >= 0 && fd < max_fd ? &table[fd] : nullptr;
}

bool is_faulty(int fd)
{
    const descriptor* d = descriptor_at(fd);
    return d != nullptr && d->faulty;
}

int opened(const std::string& path, int fd)
{
    const fault& f = the_fault();
    if (descriptor* d = descriptor_at(fd)) {
        d->faulty = !f.part.empty() && f.kind != "appear" && f.kind != "lateappear" && f.kind != "syncswap" &&
                    (f.kind == "claimswap" ? absolute(AT_FDCWD, path.c_str()) == f.part
                                           : path.find(f.part) != std::string::npos);
        d->rewritten = false;
        d->path = path;
    }
    return fd;
}

}  // namespace fault_shim
