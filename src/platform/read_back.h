// What reached the disk, read back: the last step of every output file's
// route before the run names it or says it completed. A sync only says
// that the system handed the bytes to the device; a stick that is smaller
// than it reports throws writes away or wraps them onto earlier blocks,
// and a failing one flips bytes, while the system's cache still holds what
// was written. So the bytes are read again from the medium, past that
// cache, once every byte of every output of the run is written and synced
// (a stick that wraps spoils a block only when a later one is written).
//
// An output file's states, and what moves it between them; a move marked
// "x" is a failure, which the engine turns into its write-failure pair:
//
//   written --- file_sync (the split: every member, its trailer, again;
//               the restore: sync_partial) -----------------------> synced
//   synced ---- begin_read_back: POSIX: the file's cached pages
//               dropped (posix_fadvise), and checked gone (mincore);
//               where some stayed, its reads made direct (O_DIRECT).
//               Windows: a second handle that bypasses the cache
//               (FILE_FLAG_NO_BUFFERING) ---------------------------> being read back
//   synced --x- neither the drop nor a direct read can be had ----> synced (the run fails)
//   synced ---- a file system in memory (tmpfs, ramfs): there is no
//               medium to read, and nothing is read --------------> read back
//   being read back --- every block read and compared with what the
//               engine wrote, end_read_back ----------------------> read back
//   being read back --x- a read fails, comes up short, or differs -> synced (the run fails)
//   read back -- named (publish_partial) or, for the split's
//               members, reported complete ----------------------> published
//
// What each failure leaves on disk: the engine's own rule for a failed
// write. The split empties its members (they stay, so that a rerun is
// refused, but no restore takes them for a set); the restore removes the
// file it never named (partial_file.h). A stop while the file is read back
// leaves what a stop after its sync leaves.
//
// Where a read cannot reach the medium, and the program cannot tell: a
// network file system (sshfs, NFS, SMB) reads the server's cache; a FUSE
// driver that reads its device through the block device's cache (exfat-fuse,
// fusefat) is read from that cache; Wine ignores FILE_FLAG_NO_BUFFERING.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

// Reads that bypass the cache need their buffers, offsets and lengths on
// boundaries of the device's sectors; this covers sectors of 512 bytes and
// 4 KiB.
inline constexpr std::size_t read_back_alignment = 4096;

// The memory a read-back of `length` bytes at any offset needs, its
// alignment included.
constexpr std::size_t read_back_space(std::size_t length)
{
    return (length + read_back_alignment - 1) / read_back_alignment * read_back_alignment + 3 * read_back_alignment;
}

// The first boundary in `space`, where a read-back's buffer starts.
std::uint8_t* read_back_buffer(std::uint8_t* space);

enum class read_back_reach {
    medium,  // reads come from the device (as far as the system can tell)
    memory,  // the file system is memory: there is nothing to read back
};

// A synced output file, being read back.
struct read_back_source {
    platform_file file;        // what is read: the output itself, or a second handle on it
    bool own_handle = false;   // `file` is a handle of this source's, closed by end_read_back
    bool direct = false;       // its reads bypass the cache, on the boundaries above
    int restore_flags = -1;    // POSIX: the output's flags before its reads were made direct
    read_back_reach reach = read_back_reach::medium;
};

// Whether the file stands on a medium at all: false on a file system in
// memory (tmpfs, ramfs), where there is nothing to read back, and so
// nothing to keep digests of while writing.
bool on_a_medium(const platform_file& output);

// Makes the next reads of the synced output come from the medium. False
// when that cannot be had: the file's cached pages would not go and its
// reads cannot be made direct, or the second handle cannot be opened.
// Either way end_read_back ends it.
bool begin_read_back(const platform_file& output, read_back_source* source);

// Reads up to `length` bytes at `offset` back from the medium, into
// `buffer` (read_back_space(length) bytes from read_back_buffer); `*bytes`
// is where they start in it and `*got` how many were read, fewer only at
// the end of the file. False on a read error.
bool read_back_at(const read_back_source& source, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  const std::uint8_t** bytes, std::size_t* got);

// Ends the read-back: the second handle closed, or the output's reads made
// cached again. Safe on a source begin_read_back refused, and once more.
void end_read_back(read_back_source* source);
