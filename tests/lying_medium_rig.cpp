#include "lying_medium_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace {

// Every command of the rig ends within this, or is killed.
constexpr int step_seconds = 60;

std::string shell_word(const std::string& word)
{
    return "'" + word + "'";
}

// Runs a shell command with a time limit, its output appended to the rig's
// log; true when it succeeded.
bool run_step(const lying_rig& rig, const std::string& command)
{
    const std::string log = rig.work + "/rig.log";
    const std::string line = "timeout " + std::to_string(step_seconds) + " " + command + " </dev/null >>" +
                             shell_word(log) + " 2>&1";
    return std::system(line.c_str()) == 0;
}

// The first line that a command with a time limit prints; empty on failure.
std::string step_output(const std::string& command)
{
    const std::string line = "timeout " + std::to_string(step_seconds) + " " + command + " </dev/null 2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return "";
    char buffer[256] = {};
    const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    const bool ok = pclose(pipe) == 0;
    std::string text = got && ok ? buffer : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool have_command(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether a file system is mounted at `path` (as /proc/self/mounts shows it).
bool is_mount_point(const std::string& path)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device;
    std::string where;
    std::string rest;
    while (mounts >> device >> where && std::getline(mounts, rest))
        if (where == path)
            return true;
    return false;
}

// Starts `args` in a child that leads its own group, its output in the
// rig's log; -1 when it cannot.
pid_t start_child(const lying_rig& rig, const std::vector<std::string>& args)
{
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string log = rig.work + "/rig.log";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(99);
        execvp(argv[0], argv.data());
        _exit(98);
    }
    return pid;
}

// Waits until `ready` holds, or the child `pid` has ended, or the time is up.
bool wait_until(pid_t pid, bool (*ready)(const std::string&), const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(step_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(path))
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ends a child of the rig: asked first, then killed once the time is up.
bool stop_child(pid_t& pid, int seconds)
{
    if (pid <= 0)
        return true;
    kill(pid, SIGTERM);
    int status = 0;
    const bool in_time = wait_with_limit(pid, &status, seconds);
    pid = -1;
    return in_time;
}

bool serve_medium(lying_rig& rig, lie mode, std::string& why)
{
    std::vector<std::string> args = {beside_tests("lying_medium"), "--backing=" + rig.work + "/backing",
                                      "--size=" + std::to_string(reported_size), std::string("--mode=") + lie_name(mode)};
    if (mode == lie::drop || mode == lie::wrap)
        args.push_back("--stored=" + std::to_string(stored_size));
    if (mode == lie::flip)
        args.push_back("--flip-offset=" + std::to_string(flip_offset));
    args.insert(args.end(), {"-f", rig.served});
    rig.daemon = start_child(rig, args);
    if (rig.daemon > 0 && wait_until(rig.daemon, is_mount_point, rig.served))
        return true;
    why = "the lying medium could not be served at " + rig.served + ": " + daemon_log(rig);
    return false;
}

// ext4 without a journal and with few inodes: its metadata sits in the
// medium's first megabyte, which every mode keeps, and the files it holds
// are laid from there up, each in one stretch.
bool mount_ext4(lying_rig& rig, std::string& why)
{
    const std::string medium = shell_word(rig.served + "/medium");
    rig.loop = step_output("losetup --find --show --direct-io=on " + medium);
    if (rig.loop.empty())
        rig.loop = step_output("losetup --find --show " + medium);
    if (rig.loop.empty()) {
        why = "no loop device could be set up on the lying medium";
        return false;
    }
    if (!run_step(rig, "mkfs.ext4 -q -F -O ^has_journal -b 4096 -N 256 -E nodiscard " + rig.loop) ||
        !run_step(rig, "mount -t ext4 " + rig.loop + " " + shell_word(rig.mounted))) {
        why = "ext4 could not be made and mounted on " + rig.loop + ": " + daemon_log(rig);
        return false;
    }
    rig.file_system_mounted = true;
    return true;
}

// fusefat in the foreground, a child of the rig, so that its end is seen:
// it reads and writes the medium's file itself, with no block device and
// so no cache of one between them.
bool mount_fusefat(lying_rig& rig)
{
    rig.driver = start_child(rig, {"fusefat", "-f", "-o", "rw+", rig.served + "/medium", rig.mounted});
    rig.file_system_mounted = rig.driver > 0 && wait_until(rig.driver, is_mount_point, rig.mounted);
    return rig.file_system_mounted;
}

bool make_fat(lying_rig& rig, std::string& why)
{
    if (!run_step(rig, "mkfs.vfat " + shell_word(rig.served + "/medium")) || !mount_fusefat(rig)) {
        why = "FAT could not be made on the lying medium and mounted through fusefat: " + daemon_log(rig);
        return false;
    }
    return true;
}

// Unmounts `path`, once more while something still lets it go (a loop
// device being detached, a driver ending), and at last lazily.
bool unmount(const lying_rig& rig, const std::string& path)
{
    if (!is_mount_point(path))
        return true;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (run_step(rig, "umount " + shell_word(path)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return run_step(rig, "umount -l " + shell_word(path));
}

bool unmount_file_system(lying_rig& rig)
{
    bool undone = true;
    if (rig.file_system_mounted) {
        undone = unmount(rig, rig.mounted);
        rig.file_system_mounted = !undone;
    }
    // fusefat writes what it still holds as it ends.
    return stop_child(rig.driver, step_seconds) && undone;
}

}  // namespace

const char* lie_name(lie mode)
{
    switch (mode) {
    case lie::honest:
        return "honest";
    case lie::drop:
        return "drop";
    case lie::wrap:
        return "wrap";
    case lie::flip:
        return "flip";
    }
    return "unknown";
}

const char* layout_name(layout kind)
{
    switch (kind) {
    case layout::ext4_on_loop:
        return "ext4_on_loop";
    case layout::fat_through_fusefat:
        return "fat_through_fusefat";
    case layout::medium_alone:
        return "medium_alone";
    }
    return "unknown";
}

std::string rig_missing(layout kind)
{
    if (geteuid() != 0)
        return "mounting a file system on the lying medium needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "FUSE is not available here (/dev/fuse)";
    if (access(beside_tests("lying_medium").c_str(), X_OK) != 0)
        return "the lying medium was not built: libfuse3's headers were missing";
    if (kind == layout::ext4_on_loop) {
        if (access("/dev/loop-control", R_OK | W_OK) != 0 || !have_command("losetup"))
            return "no loop devices here (/dev/loop-control, losetup)";
        if (!have_command("mkfs.ext4"))
            return "mkfs.ext4 (e2fsprogs) is missing";
    } else if (kind == layout::fat_through_fusefat && (!have_command("mkfs.vfat") || !have_command("fusefat"))) {
        return "mkfs.vfat (dosfstools) or fusefat is missing";
    }
    return "";
}

bool set_up_rig(lying_rig& rig, const std::string& work, layout kind, lie mode, std::string& why)
{
    rig.work = std::filesystem::canonical(work).string();  // as the mount table names it
    rig.kind = kind;
    rig.served = rig.work + "/served";
    rig.mounted = rig.work + "/fs";
    std::filesystem::create_directory(rig.served);
    std::filesystem::create_directory(rig.mounted);
    std::filesystem::remove(rig.work + "/backing");  // a new medium, whatever was there
    if (!serve_medium(rig, mode, why))
        return false;
    if (kind == layout::medium_alone)
        return true;
    return kind == layout::ext4_on_loop ? mount_ext4(rig, why) : make_fat(rig, why);
}

bool remount(lying_rig& rig, std::string& why)
{
    if (!unmount_file_system(rig)) {
        why = "the file system on the lying medium could not be unmounted";
        return false;
    }
    // The loop device's own cache too, where the medium was reached through
    // it; the medium's file has none (direct I/O).
    (void)!std::system("sync; echo 3 > /proc/sys/vm/drop_caches");
    const bool mounted = rig.kind == layout::ext4_on_loop
                             ? (run_step(rig, "blockdev --flushbufs " + rig.loop) &&
                                run_step(rig, "mount -t ext4 " + rig.loop + " " + shell_word(rig.mounted)))
                             : mount_fusefat(rig);
    rig.file_system_mounted = mounted;
    if (!mounted)
        why = "the file system on the lying medium did not mount again: " + daemon_log(rig);
    return mounted;
}

bool tear_down_rig(lying_rig& rig, std::string& why)
{
    bool undone = unmount_file_system(rig);
    if (!rig.loop.empty()) {
        undone = run_step(rig, "losetup -d " + rig.loop) && undone;
        rig.loop.clear();
    }
    if (rig.daemon > 0) {
        const bool unserved = unmount(rig, rig.served);
        undone = stop_child(rig.daemon, step_seconds) && unserved && undone;
    }
    if (!undone)
        why = "the lying medium was not wholly taken down: " + daemon_log(rig);
    return undone;
}

bool copy_with_limit(const lying_rig& rig, const std::string& from, const std::string& to)
{
    return run_step(rig, "cp " + shell_word(from) + " " + shell_word(to)) && run_step(rig, "sync " + shell_word(to));
}

std::string daemon_log(const lying_rig& rig)
{
    // Its end: fusefat logs every cluster it reads.
    const std::string log = read_file(rig.work + "/rig.log");
    constexpr std::size_t shown = 2000;
    return log.size() > shown ? "..." + log.substr(log.size() - shown) : log;
}
