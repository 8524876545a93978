// The only place that knows whether the program runs on Windows or POSIX.
// Everything above this layer speaks UTF-8 paths, plain descriptors and
// plain bytes; UTF-16 and Shift_JIS appear only inside the Windows side.
//
// Console output has one route: console_write. Nothing above this layer
// writes to standard output any other way (no printf, no std::cout): on a
// Windows console only the wide interface shows the Japanese texts right,
// and on POSIX the route must never raise a signal or stop the file work.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The process ---------------------------------------------------------

// The argument vector as UTF-8 strings, the invocation name first, ending in
// a null pointer as argv does. On POSIX it is argv itself; on Windows the
// converted strings live in one block kept for the run.
struct argument_list {
    int count = 0;
    char** vector = nullptr;
    char* none = nullptr;  // the empty vector's end, when there are no arguments
};

// Prepares the process for one run and fills `arguments`. On POSIX the bytes
// of argv pass unchanged; on Windows the wide command line is taken with
// wildcard expansion switched on and converted to UTF-8. False only when
// there was no memory to hold them; the rest of the run is prepared anyway.
//
// The run it prepares: standard input, output and error are open (on
// /dev/null where they were closed, so that no file the program creates can
// take their place); a pipe whose reader left and a file-size limit give
// write errors, not signals that end the process; and the process leaves no
// core dump that could hold the data it read.
bool platform_start(int argc, char** argv, argument_list* arguments);

// ---- The console ---------------------------------------------------------

// Sets the console text attribute (bits 0-3 foreground blue, green, red,
// intensity; bits 4-7 the same for the background) for everything written
// after it. Where standard output is not a console nothing happens: no
// escape byte ever reaches a file or a pipe.
void console_set_colour(unsigned attribute);

// Writes UTF-8 text to standard output at once, unbuffered, so that it reads
// correctly there: as it stands on POSIX; on Windows through the console's
// wide interface when it is one, and as Shift_JIS bytes when redirected.
// Failures are ignored: the console never decides the outcome of the work.
void console_write(const char* text, std::size_t length);

// Waits for one character from standard input, or its end.
void console_wait_for_key();

// ---- Files ---------------------------------------------------------------

// An open file: a descriptor on POSIX, a HANDLE on Windows; -1 when none.
struct platform_file {
    std::intptr_t handle = -1;
};

inline bool is_open(const platform_file& file)
{
    return file.handle != -1;
}

// Whether any directory entry exists under the name: a file, a folder or a
// link, even a link whose target is missing.
bool path_exists(const char* path);

// What open_for_reading found under a name.
enum class open_status {
    opened,      // a regular file, now open
    absent,      // no entry, or one that is no regular file
    unopenable,  // a regular file that could not be opened
};

// Opens an existing regular file for reading in binary mode, following
// links. On Windows no other program may write to it while it is open.
// Anything but `opened` leaves nothing open:
// - `absent` when the name names nothing (a dangling link included) or no
//   regular file: a folder, a pipe, a device or a socket is refused without
//   waiting on it;
// - `unopenable` when it names a regular file that cannot be opened: no
//   permission to read it, an I/O error, or, on Windows, another program
//   that holds it open for writing (a copy, a download, a sync client) or
//   without sharing it for reading.
open_status open_for_reading(const char* path, platform_file* file);

// What tells one version of a file from another: a file rewritten in place
// changes at least one of these.
struct file_identity {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // in the platform's own units
    std::int64_t changed = 0;
};

inline bool same_identity(const file_identity& a, const file_identity& b)
{
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

// The identity of an open file; false when its status cannot be read.
bool file_identity_of(const platform_file& file, file_identity* identity);

// Creates a new file for writing in binary mode, only if no entry of any
// kind exists under the name at that moment, so nothing is ever overwritten
// and no link is followed. On POSIX its mode is 0600 whatever the umask,
// where the file system keeps modes; on one that keeps none (FAT, exFAT or
// NTFS through FUSE, the kernel's vfat: the mode change fails with ENOSYS,
// EOPNOTSUPP or EPERM) the file keeps the mode that file system gives it.
// False when it cannot, an existing name included; when the mode change
// fails for any other reason the file just created stays, empty and closed.
bool create_exclusive(const char* path, platform_file* file);

// Reads up to `length` bytes from `offset` on; fewer only at the end of the
// file. `*got` is the count read. False on a read error. The file position
// is left alone, so that several threads can each read their own block.
bool file_read_at(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  std::size_t* got);

// Writes all `length` bytes at `offset`, or returns false.
bool file_write_at(const platform_file& file, const std::uint8_t* buffer, std::size_t length, std::uint64_t offset);

// Forces what was written to the file onto stable storage; false if the
// device reports that it could not.
bool file_sync(const platform_file& file);

// Asks the system to start writing the given range of the file to the disk
// now, without waiting, so that the final sync finds little left to do. A
// hint: where there is no such call it does nothing, and any error it meets
// comes back from file_sync.
void file_start_writeback(const platform_file& file, std::uint64_t offset, std::size_t length);

// Syncs every open file of the `count` given, in parallel where threads can
// be had (each sync then waits on its own file, not behind the others);
// false if any sync failed.
bool files_sync(const platform_file* files, int count);

// Cuts a file open for writing back to zero bytes; false if that failed.
bool file_truncate(const platform_file& file);

// Takes an exclusive lock on an open file without waiting, held until the
// file is closed: false only when another process holds one. Where the file
// system keeps no locks it is true, so the caller must still check what it
// guards.
bool file_lock(const platform_file& file);

// Forces the folder that holds the entry at the path (its names) onto stable
// storage, so that a file just created there survives a power loss; false if
// that fails. `file` is a file open in that folder: where the folder itself
// cannot be opened (a folder its user may write and search but not read,
// mode 0300), Linux syncs the whole file system that holds `file` instead
// (syncfs), names and all; other POSIX systems have no such call, and it is
// false there. On Windows the file system keeps names durable itself.
bool folder_sync(const char* path, const platform_file& file);

// Whether folder_sync can keep its promise for the folder that holds the
// entry at the path: always on Linux and Windows; elsewhere when the folder
// can be opened. Asked before any file is created there, so that a run
// whose names could never be made durable creates nothing.
bool folder_sync_possible(const char* path);

// Closes the file and marks it closed; false if the close reported an error
// (a write that never reached the disk). Closing a closed file is true.
bool file_close(platform_file* file);

// ---- A file written before it has its name -------------------------------

// A new file that is written where no user takes it for the file it is to
// become, and given its name only once it is whole and on stable storage,
// never in place of an existing entry. Where it is written, and what a run
// stopped at any moment (a signal, a closed window, a power loss) leaves:
// - Linux: an unnamed file in the target's folder (O_TMPFILE), which the
//   system frees when the process ends however it ends, or after a power
//   loss when the file system is next mounted: nothing is left. Where the
//   file system has no unnamed files (or no /proc to name one by), a
//   hidden file of its own beside the target,
//   `.NAME.<unique>.partial` (NAME cut short where the whole would not fit
//   a folder entry), which a stopped run leaves behind: it may be deleted.
// - Other POSIX systems: that hidden file.
// - Windows: that hidden file (FILE_ATTRIBUTE_HIDDEN), marked for deletion
//   while it is written, so that the system removes it when the process
//   ends however it ends. Only a power loss can leave it behind, or a stop
//   in the instant between its unmarking and its rename.
// Once the file has its name it is whole and synced: a run stopped after
// that leaves it under its name, as a completed run does.
struct partial_file {
    platform_file file;
    const char* path = nullptr;  // the name it is to have; the caller keeps the text
    void* memory = nullptr;      // the platform's own: the hidden name, what naming needs
    bool hidden = false;         // it still has a hidden name of its own
    bool published = false;
};

// Creates the empty file that is to become `path`, for writing in binary
// mode with file_write_at on `partial->file`; on POSIX its mode is 0600
// whatever the umask. False, with nothing created, when an entry exists
// under `path` already, when folder_sync_possible says no, or when the file
// or the memory for its name cannot be had. Either way discard_partial ends
// it.
bool create_partial(const char* path, partial_file* partial);

enum class publish_result { published, name_taken, failed };

// Gives the written file its name, in this order: its data synced onto
// stable storage; the name made without replacing any entry; the folder
// synced, so that the name survives a power loss (folder_sync; on Windows
// the file flushed once more, with its new name and attributes); the file
// closed. `published` once every step succeeded; `name_taken` when an entry
// appeared under the name meanwhile; `failed` when a sync, the naming or
// the close failed. Unless published, this file leaves nothing under the
// name (a name it had made is taken back again) and is still there for
// discard_partial to remove.
publish_result publish_partial(partial_file* partial);

// Ends a partial file and gives back its memory: one that was not published
// is closed and removed, its hidden name included; a published one keeps
// its name. Safe on one that create_partial refused, and once more after.
void discard_partial(partial_file* partial);

// ---- Memory and randomness -----------------------------------------------

// Page-aligned working memory of `size` bytes for data, pads and restored
// bytes, kept out of core dumps where the platform can; nullptr when there
// is not enough.
std::uint8_t* memory_take(std::size_t size);

// Wipes the memory, so that no data, pad or restored byte outlives its use,
// and gives it back. Null memory is ignored.
void memory_release(std::uint8_t* memory, std::size_t size);

// Wipes memory of the caller's in a way the compiler cannot leave out.
void memory_wipe(void* memory, std::size_t size);

// How many threads the machine runs at once; at least 1.
unsigned processor_count();

// ---- Threads -------------------------------------------------------------

// A thread running body(context), with a small stack: the workers keep
// their blocks in working memory, not on the stack. The caller keeps the
// struct in place until thread_join.
using thread_body = void (*)(void* context);
struct platform_thread {
    std::uintptr_t handle = 0;
    thread_body body = nullptr;
    void* context = nullptr;
};

// Starts the thread; false, with nothing started, when the system has no
// thread to give (a process limit, or no memory for its stack).
bool thread_start(platform_thread* thread, thread_body body, void* context);

// Waits for a started thread to end.
void thread_join(platform_thread* thread);

// The random source. Its bytes are numbered as one stream per run, from 0:
// `offset` is the number of the first byte asked for. The secure source
// ignores it, since its bytes are independent of where they stand; a
// scripted source linked into the tests answers the stream's bytes at that
// place, so that a split divides a file the same way whichever thread draws
// which bytes. Linked separately from the rest of this layer.

// Fills the buffer with bytes from the cryptographically secure random
// source, which is safe to call from several threads at once; false if the
// source fails, and then the bytes must not be used.
bool random_fill(std::uint8_t* buffer, std::size_t length, std::uint64_t offset);

// Single bytes drawn one at a time, served from a reserve the caller owns so
// that each one costs no call of the source.
struct random_reserve {
    std::uint8_t bytes[4096];
    std::size_t next = sizeof bytes;
};

// The byte at stream place `offset`; false if the source fails.
bool random_byte(random_reserve& reserve, std::uint64_t offset, std::uint8_t* byte);
