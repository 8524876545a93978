// Files that exist but that another program keeps from the run: a member
// or an input held open for writing (a copy, a download, a sync client),
// locked, or unreadable. Such a file is there: it is never taken for an
// absent one, and the run ends with the input-open pair before it creates
// anything.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_fixtures.h"
#include "seam_fixtures.h"

namespace {

// Through the fault program's table, on both programs: a refusal is the
// open for reading failing (open, CreateFileW) with the file there.
class InUse : public SeamTest {
protected:
    // The fault that refuses every open of the file `name` with the error
    // the program's system gives: `posix_error` (errno) or `windows_error`.
    std::string refusal(const std::string& name, int posix_error, const char* windows_error) const
    {
        return runner.empty() ? "open@" + name + ":1+:" + std::to_string(posix_error)
                              : "CreateFileW@" + name + ":1+:" + windows_error;
    }

    // Splits `data` at `name` into `count` members and moves the input
    // aside; returns the share names.
    std::vector<std::string> split_aside(const std::string& name, const std::string& data, int count)
    {
        write_file(at(name), data);
        EXPECT_EQ(run_program(folder, {name}, "vastrel" + std::to_string(count) + ".exe").status, 0);
        std::filesystem::rename(at(name), at(name + ".original"));
        return share_names(name);
    }

    // Runs the fault program with `faults`.
    run_result run_with_fault(const std::vector<std::string>& args, const std::string& faults)
    {
        return run_with_seam(folder, args, faults);
    }

    // Runs the program on `args` while the Windows holder holds `held` open
    // in `mode` ("" for no sharing, "write", "append", "lock"); the holder
    // is let go afterwards, whatever the run did.
    run_result run_while_held(const std::string& held, const std::string& mode, const std::vector<std::string>& args);

    // Splits a set of `count` members, and restores it from the member after
    // the one numbered `kept` (in digit order) with `restore`, which keeps
    // that one from the run: the restore refuses before it creates anything,
    // and the same set restores once the member can be opened.
    using keeping_restore = std::function<run_result(const std::string& kept_name, const std::string& dropped)>;
    void expect_refused_while_kept(int count, std::size_t kept, const keeping_restore& restore)
    {
        const std::string data = pseudo_random_bytes(300000, static_cast<unsigned>(10 * count) + kept);
        const auto names = split_aside("source", data, count);
        ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
        const auto before = list_folder(folder);
        const std::string dropped = names[(kept + 1) % names.size()];
        const run_result result = restore(names[kept], dropped);
        expect_output(result.output, "restore_member_cannot_open");
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(list_folder(folder), before);
        EXPECT_EQ(run_program(folder, {dropped}).status, 0);
        EXPECT_TRUE(read_file(at("source")) == data);
        empty_folder();
    }
};

class PosixInUse : public PosixTest {};
class WindowsInUse : public needing<InUse, need::windows_program> {};

TEST_F(InUse, MemberThatCannotBeOpenedEndsTheRestoreBeforeAnythingIsCreated)
{
    struct refused_case {
        int share_count;
        std::size_t refused;  // which member, in digit order
        int error;
        const char* windows_error;  // the same refusal on Windows
    };
    const refused_case cases[] = {
        {3, 1, EACCES, "ERROR_ACCESS_DENIED"}, {3, 0, EIO, "ERROR_IO_DEVICE"}, {3, 2, EPERM, "ERROR_LOCK_VIOLATION"},
        {2, 1, ETXTBSY, "ERROR_SHARING_VIOLATION"}, {2, 0, EACCES, "ERROR_ACCESS_DENIED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.share_count << " members, member " << c.refused << ", errno "
                                        << c.error);
        expect_refused_while_kept(c.share_count, c.refused, [&](const std::string& kept, const std::string& dropped) {
            return run_with_fault({dropped}, refusal(kept, c.error, c.windows_error));
        });
    }

    write_file(at("input"), "abc");
    const run_result result = run_with_fault({"input"}, refusal("input", EACCES, "ERROR_ACCESS_DENIED"));
    expect_output(result.output, "split_input_open");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"input"});
}

TEST_F(InUse, LinkToAMemberThatCannotBeOpenedIsNoAbsentMember)
{
    // The member lies elsewhere and its share name is a link to it; the
    // open through the link is refused, the file it leads to is there.
    const std::string data = pseudo_random_bytes(300000, 45);
    const auto names = split_aside("source", data, 3);
    ASSERT_EQ(names.size(), 3U);
    std::filesystem::rename(at(names[1]), at("member"));
    std::filesystem::create_symlink("member", at(names[1]));
    const auto before = list_folder(folder);
    const run_result result = run_with_fault({names[0]}, refusal(names[1], EACCES, "ERROR_ACCESS_DENIED"));
    expect_output(result.output, "restore_member_cannot_open");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), before);
    EXPECT_EQ(run_program(folder, {names[0]}).status, 0);
    EXPECT_TRUE(read_file(at("source")) == data);
}

// Makes a socket at `name` in `folder`, from a child that works there, so
// that a long folder path still fits the socket's address.
bool make_socket(const std::string& folder, const std::string& name)
{
    const pid_t pid = fork();
    if (pid == 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        _exit(chdir(folder.c_str()) == 0 && fd >= 0 &&
                      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(InUse, NamesThatCannotBeOpenedAndAreNoRegularFilesAreAbsent)
{
    // A socket, which no open reaches, and a folder whose open is refused.
    const std::string data = pseudo_random_bytes(300000, 46);
    const auto names = split_aside("source", data, 2);
    ASSERT_EQ(names.size(), 2U);
    std::vector<std::string> free;
    for (char digit = '1'; digit <= '9'; ++digit) {
        const std::string name = "source-s" + std::string(1, digit) + ".dat";
        if (!exists(at(name)))
            free.push_back(name);
    }
    ASSERT_TRUE(make_socket(folder, free[0]));
    std::filesystem::create_directory(at(free[1]));
    const run_result result = run_with_fault({names[0]}, refusal(free[1], EACCES, "ERROR_ACCESS_DENIED"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Restore from 2 files."), std::string::npos) << result.output;
    EXPECT_TRUE(read_file(at("source")) == data);
}

TEST_F(InUse, ShareNamesThatNameNoRegularFileAreAbsent)
{
    const auto names = split_aside("abc", "abc", 2);
    ASSERT_EQ(names.size(), 2U);
    std::vector<std::string> free;
    for (char digit = '1'; digit <= '9'; ++digit) {
        const std::string name = "abc-s" + std::string(1, digit) + ".dat";
        if (!exists(at(name)))
            free.push_back(name);
    }
    std::filesystem::create_directory(at(free[0]));
    // A character device and a pipe: under Wine, a link to a device opens
    // as the device, and a named pipe as a pipe.
    std::filesystem::create_symlink("/dev/null", at(free[1]));
    ASSERT_EQ(mkfifo(at(free[4]).c_str(), 0600), 0);
    if (runner.empty()) {
        // The runner sees through POSIX links; Windows links are its own.
        std::filesystem::create_symlink("missing", at(free[2]));
        std::filesystem::create_symlink(free[0], at(free[3]));
    }
    const run_result result = run_program(folder, {names.front()});
    expect_output(result.output, "restore_abc");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(at("abc")), "abc");
}

TEST_F(PosixInUse, InputLockedByAnotherProcessIsAnInputOpenFailure)
{
    // A POSIX lock, which Wine's own locks do not see.
    write_file(at("input"), "abc");
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t holder_pid = fork();
    if (holder_pid == 0) {
        // Holds the lock until the test closes its end of `release`.
        alarm(60);
        const int fd = open(at("input").c_str(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "l", 1) != 1)
            _exit(99);
        close(release[1]);
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    const bool locked = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    run_result result;
    if (locked)
        result = run_program(folder, {"input"});
    close(release[1]);
    int status = 0;
    EXPECT_TRUE(wait_with_limit(holder_pid, &status, 60));
    ASSERT_TRUE(locked) << "the other process could not lock the input";
    expect_output(result.output, "split_input_open");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"input"});
    EXPECT_EQ(read_file(at("input")), "abc");
}

TEST_F(PosixInUse, MemberWithoutReadPermissionIsNoAbsentMember)
{
    // Root reads any file: as root the restore is another user's, of a copy
    // that user can reach.
    const bool as_other_user = geteuid() == 0;
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::string why_not;
    const std::string program = as_other_user ? program_for_limited_user(folder, why_not) : program_path;
    if (program.empty())
        GTEST_SKIP() << why_not;
    const auto names = make_set("abc", "abc");
    ASSERT_EQ(names.size(), 2U);
    const auto readable =
        std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
    std::filesystem::permissions(at(names[0]), readable);
    std::filesystem::permissions(at(names[1]), std::filesystem::perms::none);
    const auto before = list_folder(folder);
    const run_result result = run_prepared(
        folder, {share_names("abc").front()},
        [as_other_user]() {
            if (as_other_user && !become_limited_user())
                _exit(96);
        },
        program);
    expect_output(result.output, "restore_member_cannot_open");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), before);
    if (as_other_user)
        remove_tree(std::filesystem::path(program).parent_path().string());
}

// Starts the holder on `path` in its own process group and waits until it
// says that it holds the file; -1 when it ended, or did not, in time.
pid_t start_holder(const std::string& path, const std::string& mode, const std::string& marker,
                   const std::string& release)
{
    std::vector<std::string> words = {runner, holder, path_for_program(path), path_for_program(marker),
                                      path_for_program(release)};
    if (!mode.empty())
        words.push_back(mode);
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0)
            _exit(99);
        execvp(argv[0], argv.data());
        _exit(98);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (!exists(marker)) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << "the holder ended with status " << status << " before it held " << path;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            wait_with_limit(pid, &status, 0);
            ADD_FAILURE() << "the holder did not hold " << path << " within 60 s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
}

run_result InUse::run_while_held(const std::string& held, const std::string& mode,
                                 const std::vector<std::string>& args)
{
    // Beside the folder, out of its listing.
    const std::string marker = folder + "-held";
    const std::string release = folder + "-release";
    std::filesystem::remove(marker);
    std::filesystem::remove(release);
    (void)program_folder();  // the runner's copy, made before the holder starts
    const pid_t pid = start_holder(held, mode, marker, release);
    run_result result;
    if (pid > 0) {
        result = run_program(folder, args);
        write_file(release, "");
        int status = 0;
        EXPECT_TRUE(wait_with_limit(pid, &status, 60)) << "the holder did not let go within 60 s";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "holder status " << status;
    }
    std::filesystem::remove(marker);
    std::filesystem::remove(release);
    return result;
}

TEST_F(WindowsInUse, FilesThatAWindowsProgramHoldsAreNeverTakenForAbsent)
{
    ASSERT_FALSE(holder.empty()) << "no --holder=PATH given";
    ASSERT_TRUE(exists(holder)) << holder << " is missing: cmake --build --preset windows --target hold_open";
    struct held_case {
        int share_count;
        std::size_t held;  // which member, in digit order
        const char* mode;
    };
    // "append": held for writing as a program that appends to a log holds
    // it, shared with readers and writers. The run reads only what no one
    // writes meanwhile, so it is in use all the same.
    const held_case cases[] = {{3, 1, ""}, {2, 0, "write"}, {3, 2, "append"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.share_count << " members, member " << c.held << " held, sharing '"
                                        << c.mode << "'");
        expect_refused_while_kept(c.share_count, c.held, [&](const std::string& kept, const std::string& dropped) {
            return run_while_held(at(kept), c.mode, {dropped});
        });
    }

    // An input held without sharing, locked, or written by a program that
    // shares it with readers, is in use: no share file is there to delete,
    // and none is made.
    for (const char* mode : {"", "lock", "append"}) {
        SCOPED_TRACE(testing::Message() << "input held, mode '" << mode << "'");
        write_file(at("input"), "abc");
        const run_result result = run_while_held(at("input"), mode, {"input"});
        expect_output(result.output, "split_input_open");
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(list_folder(folder), std::vector<std::string>{"input"});
    }
}

TEST_F(InUse, MemberWhoseAttributesASharingViolationKeepsIsInUse)
{
    if (runner.empty())
        GTEST_SKIP() << "POSIX has no hold that keeps a file's attributes: its refused opens are the rows above";
    // A file that another program holds so that even its attributes cannot
    // be read (a sharing violation on the open and on the attributes, as
    // for a paging file or a backup tool's hold) is there, held: never an
    // absent member, which would let the restore go on without it.
    const std::string sharing = ":1+:ERROR_SHARING_VIOLATION";
    const auto held = [&](const std::string& name) {
        return "CreateFileW@" + name + sharing + ",GetFileAttributesW@" + name + sharing;
    };
    const std::string data = pseudo_random_bytes(300000, 50);
    write_file(at("source"), data);
    ASSERT_EQ(run_program(folder, {"source"}, "vastrel3.exe").status, 0);
    std::filesystem::rename(at("source"), at("source.original"));
    const auto names = share_names("source");
    ASSERT_EQ(names.size(), 3U);
    const auto before = list_folder(folder);
    const run_result result = run_with_seam(folder, {names[0]}, held(names[1]));
    expect_output(result.output, "restore_member_cannot_open");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), before);
    // Let go, the same set restores.
    EXPECT_EQ(run_with_seam(folder, {names[0]}, "").status, 0);
    EXPECT_TRUE(read_file(at("source")) == data);

    // The split's input so held: in use, and nothing made. (An input taken
    // for absent would end the same way: the pair is the same for both.)
    empty_folder();
    write_file(at("held"), "abc");
    const run_result split = run_with_seam(folder, {"held"}, held("held"));
    expect_output(split.output, "split_input_open");
    EXPECT_EQ(split.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"held"});
}

// The log's `intrude` lines: what another program met when it opened a
// file that the run held, to write it and to delete it.
std::vector<std::string> intrusions(const std::vector<std::string>& lines)
{
    std::vector<std::string> met;
    for (const auto& line : lines)
        if (line.starts_with("intrude "))
            met.push_back(line);
    return met;
}

TEST_F(InUse, FilesTheRunHoldsAreRefusedToAnotherWriterOrDeleter)
{
    if (runner.empty())
        GTEST_SKIP() << "POSIX has no sharing modes: its locks are InputLockedByAnotherProcessIsAnInputOpenFailure's";
    // While the run holds a file, another program that opens it to write
    // it, or to delete or rename it, is refused: a member or the restored
    // file that someone else writes or removes while the run writes it is
    // not the one read back and reported whole, and an input or a member
    // written while it is read gives a set of no one version. The run's
    // own second handle, which reads its outputs back, still opens. The
    // intruder comes when the file is being written (the partial file while
    // marked for deletion, and again once unmarked), and while it is read
    // back. The POSIX program has no sharing modes: its locks are
    // InputLockedByAnotherProcessIsAnInputOpenFailure's.
    struct intrusion_case {
        const char* what;
        bool split;
        const char* faults;  // {first}: the first member's name
        std::size_t count;   // the intrusions the log must show
    };
    const intrusion_case cases[] = {
        {"split", true,
         "ReadFile@source:1:intrude,WriteFile@source-s*:1:intrude,WriteFile@source-s*:2:intrude,"
         "ReadFile@source-s*:1:intrude,ReadFile@source-s*:3:intrude",
         5},
        {"restore", false,
         "ReadFile@{first}:1:intrude,WriteFile@*.partial:1:intrude,ReOpenFile@*.partial:1:intrude,"
         "ReadFile@*.partial:1:intrude",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The data of the expected outputs.
        const std::string data = pseudo_random_bytes(100000, 11);
        std::vector<std::string> args = {"source"};
        std::string faults = c.faults;
        if (c.split) {
            write_file(at("source"), data);
        } else {
            const auto names = make_set("source", data);
            ASSERT_EQ(names.size(), 2U);
            std::filesystem::remove(at("source.original"));
            args = {names.front()};
            faults.replace(faults.find("{first}"), 7, names.front());
        }
        const run_result result = run_with_seam(folder, args, faults, log_path());
        expect_output(result.output, c.split ? "split_100000_two" : "restore_100000_two");
        EXPECT_EQ(result.status, 0);
        if (c.split)
            EXPECT_TRUE(xor_of_members(members("source")) == data);
        else
            EXPECT_TRUE(read_file(at("source")) == data);
        const auto met = intrusions(log_lines(log_path()));
        EXPECT_EQ(met.size(), c.count);
        for (const auto& line : met) {
            std::istringstream words(line.substr(std::string("intrude ").size()));
            std::string name;
            unsigned long write = 0;
            unsigned long remove = 0;
            ASSERT_TRUE(words >> name >> write >> remove) << line;
            EXPECT_NE(write, 0U) << "another program opened " << name << " to write it";
            EXPECT_NE(remove, 0U) << "another program opened " << name << " to delete it";
        }
        empty_folder();
    }
}

}  // namespace
