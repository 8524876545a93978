// What the POSIX files and partial file share, private to the platform
// layer: the descriptor behind a platform_file, the folder of a path, and
// the errors of a file system that lacks a call.
#pragma once

#include <cstddef>

#include "platform/files.h"

inline int descriptor(const platform_file& file)
{
    return static_cast<int>(file.handle);
}

// The folder that holds the entry at the path, into `folder` (PATH_MAX
// bytes: no heap, since a folder's name is at most a path's length); false
// when it does not fit.
bool folder_of(const char* path, char* folder, std::size_t size);

// Whether a call that failed on a file this run has just created, and so
// owns, failed because its file system has no such thing: a mode change
// where it keeps no modes, a link where it has no hard links. FAT, exFAT
// and NTFS through FUSE answer ENOSYS or EOPNOTSUPP, the kernel's vfat
// EPERM.
bool file_system_lacks_it(int error);

// How create_owned ended.
enum class owned_creation {
    created,  // the file is open in `file`, its mode set where that is kept
    taken,    // an entry was there: nothing was created
    refused,  // the create failed for another reason: nothing was created
    unmoded,  // the mode change failed for a reason other than a file system
              // that keeps none: the empty file stays, closed, for the
              // caller to remove
};

// create_exclusive, telling its failures apart: a caller that tries names
// in turn moves on only when one is taken.
owned_creation create_owned(const char* path, platform_file* file);
