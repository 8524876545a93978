/*
 * Supplies the fault suites with child processes that run a program under a prepared fault, and
 * with checks on the files such a run leaves behind. Some runs go through run_in_child or
 * run_program and hand back a finished result; others fork here, so that the test can poll a
 * condition and send a signal while the program is still running. For a run held on the seam, the
 * held_run record carries the child's pid, its ready file and its wait status from
 * start_held_on_seam through wait_until_held to stop_when_held. The remaining helpers find partial
 * files, read logs and make a program copy that an unprivileged user can run.
 */
#include "fault_fixtures.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

std::string missing(need what)
{
    switch (what) {
    case need::posix_program:
        return runner.empty() ? "" : "a case of the POSIX program: its calls, signals, modes and terminal";
    case need::windows_program:
        return runner.empty() ? "a case of the Windows program, under its runner" : "";
    case need::root:
        return geteuid() == 0 ? "" : "mounting a file system needs root";
    }
    // Reached only by a value outside the enumeration, since each listed need returns above.
    return "an unknown need";
}

run_result FaultTest::run_prepared(const std::string& where, const std::vector<std::string>& args,
                                   const std::function<void()>& prepare, const std::string& program)
{
    return run_in_child(where, [&]() {
        prepare();
        // A pending alarm survives exec, so the limit set here still runs in the program itself;
        // time spent in `prepare` does not count.
        alarm(60);
        return exec_program(args, "vastrel2.exe", program);
    });
}

std::vector<std::string> FaultTest::partial_files(const std::string& base) const
{
    std::vector<std::string> found;
    // The size test keeps the subtraction from wrapping below zero on short names. For base "a",
    // both ".a.x.partial" and ".a.partial" match, as prefix and suffix may share a dot.
    for (const auto& name : list_folder(folder))
        if (name.rfind("." + base + ".", 0) == 0 && name.size() > 8 &&
            name.compare(name.size() - 8, 8, ".partial") == 0)
            found.push_back(name);
    return found;
}

bool FaultTest::partial_file_begun(const std::string& base) const
{
    for (const auto& name : partial_files(base)) {
        std::error_code error;
        // On failure file_size returns the largest value, which would pass the comparison, so the
        // error must be checked too: a partial file may vanish after it was listed.
        if (std::filesystem::file_size(at(name), error) > (1U << 20) && !error)
            return true;
    }
    return false;
}

std::vector<std::string> FaultTest::make_set(const std::string& name, const std::string& data)
{
    write_file(at(name), data);
    EXPECT_EQ(run_program(folder, {name}).status, 0);
    std::filesystem::rename(at(name), at(name + ".original"));
    return share_names(name);
}

void FaultTest::expect_emptied(const std::string& base)
{
    const auto set = members(base);
    // Without this an empty set would pass, as the loop would check nothing.
    EXPECT_FALSE(set.empty());
    for (const auto& member : set)
        EXPECT_EQ(member, "");
}

void FaultTest::expect_restore_refuses(const std::string& base)
{
    const auto names = share_names(base);
    ASSERT_FALSE(names.empty());
    // An entry already at the output name is moved away, so that it cannot be what makes the
    // restore refuse.
    if (exists(at(base)))
        std::filesystem::rename(at(base), at(base + ".kept"));
    const run_result restore = run_program(folder, {names.front()});
    EXPECT_EQ(restore.status, 255);
    EXPECT_EQ(restore.output.find("Restore file completed."), std::string::npos) << restore.output;
}

void kill_part_way(const std::string& folder, const std::vector<std::string>& args,
                   const std::function<bool()>& far_enough)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0 || !freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout))
            _exit(99);
        _exit(exec_program(args, "vastrel2.exe"));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!far_enough() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The child has not been reaped yet, so its pid cannot have passed to another process, even if
    // it has already exited. The kill is also sent when the deadline passes first.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
}

bool larger_than(const std::string& path, std::uintmax_t size)
{
    std::error_code error;
    // A file that does not exist yet sets the error and counts as not larger, so this can be
    // polled before the program creates it.
    const std::uintmax_t actual = std::filesystem::file_size(path, error);
    return !error && actual > size;
}

void make_sparse(const std::string& path, std::uintmax_t size)
{
    write_file(path, "");
    std::filesystem::resize_file(path, size);
}

std::vector<std::string> log_lines(const std::string& path)
{
    std::vector<std::string> lines;
    const std::string log = read_file(path);
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        // Without a final newline `end` is npos, and substr cuts the huge length to what is left.
        // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a".
        lines.push_back(log.substr(start, end - start));
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

std::size_t first_line(const std::vector<std::string>& lines, const std::string& line)
{
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k] == line)
            return k;
    return lines.size();
}

bool become_limited_user()
{
    // The group goes first: once the user is no longer root, the process may not change its group.
    return setgid(limited_user) == 0 && setuid(limited_user) == 0;
}

std::string program_for_limited_user(const std::string& work, std::string& why)
{
    return program_for_limited_user(work, why, program_path);
}

std::string program_for_limited_user(const std::string& work, std::string& why, const std::string& program)
{
    const std::string copies = make_temp_folder();
    const std::string copy = copies + "/vastrel2";
    std::filesystem::copy_file(program, copy);
    const auto readable = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec;
    std::filesystem::permissions(copies, readable);
    std::filesystem::permissions(copy, readable);
    // The probe runs in a child because dropping root cannot be undone, and the test process must
    // keep it. The check through access() then applies to the limited user, as setuid from root
    // changes the real user id too.
    const run_result probe = run_in_child(work, [&]() {
        if (!become_limited_user())
            return 1;
        return access(copy.c_str(), X_OK) == 0 &&
                       access(work.c_str(), W_OK | X_OK) == 0
                   ? 0
                   : 2;
    });
    // On success the folder of the copy stays in place, since the returned path lies inside it.
    if (probe.status == 0)
        return copy;
    why = "user " + std::to_string(limited_user) + " cannot reach " + copy + " or " + work;
    remove_tree(copies);
    return "";
}

held_run start_held_on_seam(const std::string& folder, const std::vector<std::string>& args,
                            const std::string& faults)
{
    held_run run;
    run.ready = folder + ".ready";  // beside the folder, out of its listing
    // A ready file left by an earlier run would make wait_until_held report this one as held at
    // once.
    std::remove(run.ready.c_str());
    run.pid = fork();
    if (run.pid == 0) {
        if (chdir(folder.c_str()) != 0 || !freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout))
            _exit(99);
        // Whatever the test runner ignores.
        for (const int s : {SIGINT, SIGHUP, SIGTERM})
            std::signal(s, SIG_DFL);
        setenv("VASTREL2_SEAM_FAULTS", faults.c_str(), 1);
        setenv("VASTREL2_SEAM_READY", run.ready.c_str(), 1);
        unsetenv("VASTREL2_SEAM_LOG");
        alarm(60);
        _exit(exec_program(args, "vastrel2.exe", seam_program));
    }
    return run;
}

bool wait_until_held(held_run& run)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!run.ended && std::chrono::steady_clock::now() < deadline) {
        if (exists(run.ready))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // With WNOHANG waitpid returns 0 while the child runs; a return of its pid means it is now
        // reaped, with its status stored, and must not be waited for or signalled again.
        run.ended = waitpid(run.pid, &run.status, WNOHANG) == run.pid;
    }
    return false;
}

int stop_when_held(held_run& run, int signal)
{
    (void)wait_until_held(run);
    // A reaped pid may belong to another process by now, so the signal goes out only if the run
    // has not ended. It is sent after a timed-out wait as well.
    if (!run.ended) {
        kill(run.pid, signal);
        waitpid(run.pid, &run.status, 0);
        run.ended = true;
    }
    std::remove(run.ready.c_str());
    // This is the raw wait status, to be read with WIFSIGNALED, WEXITSTATUS and the like.
    return run.status;
}
