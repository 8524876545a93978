// What the fault programs' tables of system calls share, on either system:
// the faults of VASTREL2_SEAM_FAULTS, counted as the calls come, the path
// behind each open handle, and the lines of the log of VASTREL2_SEAM_LOG.
// Plain C++: each system's table (fault_seam_posix.cpp,
// fault_seam_windows.cpp) makes the calls and hands this file what it
// needs to know of them.
//
// The setting is a comma-separated list of faults
//     <call>[@<part>]:<nth>[+]:<error>
// - <call> is a member of the table, named as the system function is
//   (open, pwrite, CreateFileW, SetFileInformationByHandle, ...);
//   or a step of the log in place of the call that makes it, the same on
//   both systems (create, open, sync, folder-sync, name, unlink, mark,
//   unmark, attributes, close, reopen: `name@*.partial:1:EIO` fails the
//   first naming of the hidden file, whichever call makes it), met only
//   where no fault of the call itself fails it; a step that has the name
//   of one of the system's calls (POSIX's open, close, unlink) is that
//   call. A step on a handle counts the handle by its name now or by the
//   one it was opened under, so that `close@*.partial` is the restored
//   file's close under any name;
// - @<part> counts only the calls on a file whose name (the last part of
//   its path) is <part>, where each '*' stands for any run of characters:
//   `source` is that file alone, `source-s*` every member of its set,
//   `*.partial` the hidden file. The name is that of the path the call
//   names, or for a handle the path it was opened or created on, followed
//   through renames (for a call that names two paths, either). The console's
//   handles are "stdin", "stdout" and "stderr"; a call that names no path
//   (memory, threads, the random source) is counted only by a fault
//   without a part;
// - ><offset>, after the call or its part, for a read or a write
//   (pread, pwrite, ReadFile, WriteFile): counts only the calls that reach
//   byte <offset> of the file or a later one; one that starts before it
//   moves only the bytes before it, and the fault meets the next (a device
//   that fails at that byte): `pwrite@source-s*>300000:1+:ENOSPC`; for
//   memory (mmap of memory, VirtualAlloc), the allocations of more than
//   <offset> bytes: `mmap>65535:1+:ENOMEM`;
// - <nth> is the 1-based count of such calls in the run, over all threads:
//   `N` fails that call only, `N+` it and every later one;
// - <error> is a symbolic error (ERROR_DISK_FULL, EIO, ...: the table in
//   seam_faults.cpp), a number, or `appear`: just before the call (a
//   create), another program creates a small file at the call's path,
//   holding appeared_bytes, and the call then runs for real; or, for a
//   read (pread, ReadFile), `flip`: the read runs and every byte it got
//   is flipped, as a device that did not keep what was written gives
//   it back, or `end`: it reads nothing, as at the end of a file that came
//   up short; or, on Windows, `intrude`: just before the call, another
//   program opens the file the call names, once to write it and once to
//   delete or rename it, each time sharing all it can, so that only the
//   run's own handles can refuse it; the call then runs for real; or,
//   before any call, `appear=<name>`: just before the call,
//   another program creates a small file (appeared_bytes) at <name>, a
//   path from the program's working folder (a name that appears at another
//   step than its own creation), and the call runs for real; or `sibling`:
//   just before the call (a share file's creation), another program
//   creates the first free name that differs from the call's path only in
//   the digit before ".dat" (a share name the run did not draw), and the
//   call runs for real; or, for a file's status (fstat, GetFileSizeEx),
//   `size=<delta>`: the call runs and reports the size off by <delta>
//   bytes (a file that changed after it was measured); or, for a read,
//   `rewrite`: the read runs, and then another program rewrites the
//   file's first byte; or, for the random source (RAND_bytes,
//   BCryptGenRandom), `marked`: it gives 0x5A for every byte it is asked
//   for, so that a place it was not asked for stands out; or `swap=<name>`: just before the call, another
//   program puts a file of its own (appeared_bytes) in place of the entry
//   <name>, made beside it and renamed over it; or `hold`: just before
//   the call, the file named by VASTREL2_SEAM_READY is created, and the
//   call never returns (a run held there until it is killed); or
//   `slow=<ms>`: the same file created, the call waits <ms> milliseconds,
//   then runs (a slow rename through FUSE). These five only act: a
//   fault of the same call later in the setting may fail it still
//   (`folder-sync:1:swap=source,folder-sync:1:EIO`).
//   (A hold or a slow call of a write counts it when it reaches the
//   offset that ><offset> names: `pwrite@*.partial>1500000:1:hold`.)
// A setting that cannot be read ends the program at its first call with
// status 97, so that a test's mistake is never a run without its fault.
//
// The log holds one line per event, in the order they happened, each
// written whole by one system write; files are named by the last part of
// their path, so that both systems' logs read alike (POSIX's unnamed file
// as "(unnamed).partial"):
//     create <name> (on Windows followed by the attributes asked for, in
//     hex), open <name>, write <name> <offset> <length>,
//     sync <name>, folder-sync <name>, name <from> <to>, unlink <name>,
//     mark <name>, unmark <name>, attributes <name> <hex>, close <name>,
//     drop <name> (its cached pages, POSIX), reopen <name> <flags hex>
//     (the read-back's handle, Windows), release <bytes>,
//     unwiped <bytes> <offset> (working memory given back),
//     dll <call> <argument>, fault <call> <n> <error>,
//     intrude <name> <write> <delete> (the error each open of `intrude`
//     met, 0 where it opened the file),
//     limits core <soft limit> dumpable <0 or 1> (POSIX, before the first
//     write to a file), out <text> (what was written to the standard
//     output, each line break a space)
// Each but `fault` is logged once the call succeeded; `fault` before the
// failing call returns. Of the console, only what reaches the standard
// output is logged (`out`). A folder opened to
// sync it is logged as a file (`open .`, `close .`); POSIX's unnamed file
// is `(unnamed).partial` (`create (unnamed).partial`) until a link gives it
// a name (`name (unnamed).partial <to>`).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char appeared_bytes[] = "another program's file\n";

// `flip` and `end` are for reads: the call runs, and then every byte it
// read is flipped (a device that kept another byte), or it reads nothing
// (a file that ends there).
enum class seam_action { none, fail, appear, flip, end, intrude, appear_named, sibling, swap, size_off, rewrite, hold, slow, marked };

struct seam_decision {
    seam_action action = seam_action::none;
    long long error = 0;  // errno or the Windows error code to set
    const char* target = "";  // appear_named: the path that appears
    // What another program does just before the call (appear_named,
    // sibling, swap), whatever `action` says; `before_target` its path.
    seam_action before = seam_action::none;
    const char* before_target = "";
    long long amount = 0;  // size_off: the bytes the size is off by; slow: the milliseconds
    long long room = -1;   // a read's or write's bytes before a fault's offset; -1: no limit
};

// The same for a read or a write of `length` bytes at `offset` of the file.
seam_decision seam_decide_at(const char* call, const char* path, long long offset, long long length);

// Whether `name` is a step of the log that a fault may name.
bool seam_step_known(const char* name);

// Counts this call of `call` on `path` ("" for a call that names none;
// `other` a second path it names, or nullptr) against every fault, logs
// the fault it meets, and says what to do.
seam_decision seam_decide(const char* call, const char* path, const char* other = nullptr);

// The last part of a path, after its last '/' or '\'.
const char* seam_name(const char* path);

// Logs what the program wrote to its standard output: `out <text>`.
void seam_log_output(const char* text, std::size_t length);

// Logs one line, formatted as printf does (at most 1 KiB), when a log is kept.
void seam_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log's path (VASTREL2_SEAM_LOG), or nullptr when none is kept.
const char* seam_log_path();

// Working memory given back (an anonymous mapping on POSIX, a VirtualFree
// of a whole allocation on Windows) is logged `release <bytes>`, or
// `unwiped <bytes> <offset>` with the first byte that is not zero: data,
// pads and restored bytes must be wiped before the memory goes.
void seam_check_released(const void* memory, std::size_t length);

// Whether the table in force has a call of that name: a fault that names
// none could never be met, and is a setting that cannot be read. Given by
// each system's table, from its list of calls.
bool seam_call_known(const char* name);

// Each system's table writes a log line with one system write; given here.
void seam_log_write(const char* line, std::size_t length);

// The paths behind open handles (descriptors on POSIX), in a fixed table:
// a handle the table has no room for is not known, and its calls name no
// path. `quiet` handles (the console's) are counted by path but never
// logged.
void seam_remember(std::intptr_t handle, const char* path, bool folder, bool quiet = false);
void seam_forget(std::intptr_t handle);
// Copies the path of the handle into `path` (size bytes); false, with ""
// there, when the handle is not known.
bool seam_path_of(std::intptr_t handle, char* path, std::size_t size, bool* folder = nullptr,
                  bool* quiet = nullptr);
// Copies the path the handle was opened or created on into `path`, as
// seam_path_of does; renames leave it.
bool seam_first_path_of(std::intptr_t handle, char* path, std::size_t size);
// A handle's file now has the name `to`.
void seam_handle_renamed(std::intptr_t handle, const char* to);
// Every handle opened on `from` now names `to`.
void seam_path_renamed(const char* from, const char* to);

// The path that a `sibling` makes beside `path`, a share file's, with
// `digit` in place of the one before ".dat", in `out` (size bytes); false
// when `path` names no share file or that digit is its own.
bool seam_sibling_path(const char* path, char digit, char* out, std::size_t size);
