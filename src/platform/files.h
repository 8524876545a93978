// Files: opening, creating, reading, writing, syncing, locking and closing
// them, and making their names durable. Paths are UTF-8 as the program
// received them; on Windows each is opened in its full "\\?\" form, exactly
// as named, and a path too long to form names nothing. Every call that can
// fail says so in its result; none needs the heap.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Anything but `opened` leaves `file` as it was and nothing open:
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
// False, with `file` as it was, when it cannot, an existing name included;
// when the mode change fails for any other reason the file just created
// stays, empty and closed.
bool create_exclusive(const char* path, platform_file* file);

// Reads up to `length` bytes from `offset` on; fewer only at the end of the
// file. `*got` is the count read, also when it fails. False on a read
// error. Each call reads at its own offset, whatever the file position, so
// that several threads can each read their own block of one file.
bool file_read_at(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  std::size_t* got);

// Writes all `length` bytes at `offset`, whatever the file position, or
// returns false (a full disk, a file-size limit, an I/O error).
bool file_write_at(const platform_file& file, const std::uint8_t* buffer, std::size_t length, std::uint64_t offset);

// Forces what was written to the file onto stable storage; false if the
// device reports that it could not.
bool file_sync(const platform_file& file);

// Asks the system to start writing the given range of the file to the disk
// now, without waiting, so that the final sync finds little left to do. A
// hint: where there is no such call (all but Linux) it does nothing, and any
// error it meets comes back from file_sync.
void file_start_writeback(const platform_file& file, std::uint64_t offset, std::size_t length);

// Syncs every open file of the `count` given (closed ones are passed over),
// in parallel where threads can be had, each sync then waiting on its own
// file, not behind the others; the rest in turn on the caller's thread.
// False if any sync failed; every file is synced all the same.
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
// false there. On Windows the file system keeps names durable itself, and
// it is always true.
bool folder_sync(const char* path, const platform_file& file);

// Whether folder_sync can keep its promise for the folder that holds the
// entry at the path: always on Linux and Windows; elsewhere when the folder
// can be opened. Asked before any file is created there, so that a run
// whose names could never be made durable creates nothing.
bool folder_sync_possible(const char* path);

// Closes the file and marks it closed, whatever the close reports; false if
// the close reported an error (a write that never reached the disk).
// Closing a closed file is true.
bool file_close(platform_file* file);
