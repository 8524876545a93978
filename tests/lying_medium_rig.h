// A file system on a medium that lies (tests/lying_medium): the daemon
// serving the medium, a file system made on it and mounted, and a remount
// that drops every cache between a writer and the medium. Each step has a
// time limit; the tear-down undoes whatever was set up, in order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// How the medium lies (the daemon's --mode).
enum class lie { honest, drop, wrap, flip };

// The file systems put on it: the kernel's on a loop device over the
// medium, or, where the kernel has no driver, a FUSE driver whose device
// I/O goes to the medium's file itself; or none, the medium's file alone.
enum class layout { ext4_on_loop, fat_through_fusefat, medium_alone };

const char* lie_name(lie mode);
const char* layout_name(layout kind);

// The medium's geometry: it reports `reported_size` and, when it drops or
// wraps, keeps `stored_size`; a flip spoils the byte at `flip_offset`, in
// the stretch that the tests' outputs are written over on both layouts.
inline constexpr std::uint64_t mib = 1 << 20;
inline constexpr std::uint64_t reported_size = 128 * mib;
inline constexpr std::uint64_t stored_size = 16 * mib;
inline constexpr std::uint64_t flip_offset = 15 * mib + 4097;

// One medium with a file system on it, owned by the test that set it up.
struct lying_rig {
    std::string work;     // the rig's own folder: the backing file, the mount points, the daemon's log
    std::string served;   // where the daemon serves the medium
    std::string mounted;  // where the file system on it is mounted: the program's folder
    layout kind = layout::ext4_on_loop;
    pid_t daemon = -1;  // the lying medium's
    pid_t driver = -1;  // fusefat's, on fat_through_fusefat
    std::string loop;   // the loop device, on ext4_on_loop
    bool file_system_mounted = false;
};

// Why this run cannot set the layout up; empty when it can.
std::string rig_missing(layout kind);

// Serves a medium lying as `mode` in `work` and mounts a new file system of
// `kind` on it; false, with the reason in `why`, when a step fails.
bool set_up_rig(lying_rig& rig, const std::string& work, layout kind, lie mode, std::string& why);

// Unmounts the file system and mounts it again, with every cache between
// it and the medium dropped: what is read after it is what the medium kept.
bool remount(lying_rig& rig, std::string& why);

// Unmounts, detaches the loop device and stops the daemon, whatever was set
// up; false, with the reason, when something could not be undone.
bool tear_down_rig(lying_rig& rig, std::string& why);

// Copies a file, and syncs the copy, within a time limit: a driver that
// the medium's lies confuse may hang.
bool copy_with_limit(const lying_rig& rig, const std::string& from, const std::string& to);

// The daemon's own log (the flips it made), for a failure's message.
std::string daemon_log(const lying_rig& rig);
