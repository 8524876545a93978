// Faults the program meets in real use: failing reads, a full disk, names
// and members that change under it, a run killed part-way. Whatever happens,
// nothing existing is overwritten and nothing incomplete passes as complete.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace {

class Faults : public EndToEnd {
protected:
    // Runs the program with `prepare` applied to the child just before it
    // starts, and a time limit: a run that hangs is killed and fails.
    run_result run_prepared(const std::string& where, const std::vector<std::string>& args,
                            const std::function<void()>& prepare, const std::string& program = program_path)
    {
        return run_in_child(where, [&]() {
            prepare();
            alarm(60);
            return exec_program(args, "vastrel2.exe", program);
        });
    }

    // Runs the program with the fault injected (POSIX build only).
    run_result run_with_fault(const std::string& where, const std::vector<std::string>& args,
                              const std::string& fault)
    {
        return run_prepared(where, args, [&]() { preload_fault(fault); });
    }
    bool can_inject() const { return runner.empty(); }

    // Runs the program with the fault injected, on a file system that
    // refuses the calls `refused` lists (VASTREL2_TEST_REFUSE).
    run_result run_on_route(const std::string& where, const std::vector<std::string>& args, const std::string& fault,
                            const std::string& refused)
    {
        return run_prepared(where, args, [&]() {
            preload_fault(fault);
            setenv("VASTREL2_TEST_REFUSE", refused.c_str(), 1);
        });
    }

    // The hidden files of `base` that a restore writes before naming one.
    std::vector<std::string> partial_files(const std::string& base) const
    {
        std::vector<std::string> found;
        for (const auto& name : list_folder(folder))
            if (name.rfind("." + base + ".", 0) == 0 && name.size() > 8 &&
                name.compare(name.size() - 8, 8, ".partial") == 0)
                found.push_back(name);
        return found;
    }

    // Whether a partial file of `base` has been written past its first MiB.
    bool partial_file_begun(const std::string& base) const
    {
        for (const auto& name : partial_files(base)) {
            std::error_code error;
            if (std::filesystem::file_size(at(name), error) > (1U << 20) && !error)
                return true;
        }
        return false;
    }

    // Splits `data` at `name` into two and moves the input aside, so that
    // the set can be restored; returns the share names.
    std::vector<std::string> make_set(const std::string& name, const std::string& data)
    {
        write_file(at(name), data);
        EXPECT_EQ(run_program(folder, {name}).status, 0);
        std::filesystem::rename(at(name), at(name + ".original"));
        return share_names(name);
    }

    // A failed split leaves every member it created, cut back to nothing.
    void expect_emptied(const std::string& base)
    {
        const auto set = members(base);
        EXPECT_FALSE(set.empty());
        for (const auto& member : set)
            EXPECT_EQ(member, "");
    }

    // What a restore of whatever set `base` left says: it must not pass.
    void expect_restore_refuses(const std::string& base)
    {
        const auto names = share_names(base);
        ASSERT_FALSE(names.empty());
        if (exists(at(base)))
            std::filesystem::rename(at(base), at(base + ".kept"));
        const run_result restore = run_program(folder, {names.front()});
        EXPECT_EQ(restore.status, 255);
        EXPECT_EQ(restore.output.find("Restore file completed."), std::string::npos) << restore.output;
    }
};

TEST_F(Faults, InputThatFailsAtOnceLeavesNoTrailer)
{
    // Reading a process's memory from address 0 fails with an I/O error. The
    // program makes itself undumpable, and then only root may open its
    // memory: another user meets the same failure through the shim.
    run_result result;
    if (geteuid() == 0 || !can_inject()) {
        std::filesystem::create_symlink("/proc/self/mem", at("memory"));
        result = run_program(folder, {"memory"});
    } else {
        write_file(at("memory"), "");
        result = run_with_fault(folder, {"memory"}, "read:memory:0");
    }
    expect_output(result.output, "split_read_failure");
    EXPECT_EQ(result.status, 255);
    const auto set = members("memory");
    ASSERT_EQ(set.size(), 2U);
    for (const auto& member : set)
        EXPECT_EQ(member, "");
}

TEST_F(Faults, InputThatFailsPartWayLeavesASetNoRestorePasses)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    write_file(at("input"), pseudo_random_bytes(300000, 5));
    const run_result result = run_with_fault(folder, {"input"}, "read:input:150000");
    expect_output(result.output, "split_read_failure_300000");
    EXPECT_EQ(result.status, 255);
    expect_emptied("input");
    expect_restore_refuses("input");
}

TEST_F(Faults, MemberThatFailsOrChangesSizeIsAReadFailure)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    struct member_fault {
        const char* fault;
        const char* expectation;
    };
    const member_fault cases[] = {
        {"read:source-s:150000", "restore_read_failure_300002"},  // an I/O error part-way
        {"size:source-s:100", "restore_read_failure_300102"},     // shrank after the probe
        {"size:source-s:-100", "restore_read_failure_299902"},    // grew after the probe
    };
    write_file(at("source"), pseudo_random_bytes(300000, 6));
    ASSERT_EQ(run_program(folder, {"source"}).status, 0);
    std::filesystem::rename(at("source"), at("original"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const run_result result = run_with_fault(folder, {share_names("source").back()}, c.fault);
        expect_output(result.output, c.expectation);
        EXPECT_EQ(result.status, 255);
        EXPECT_FALSE(exists(at("source")));
    }
}

TEST_F(Faults, MemberThatEndsEarlyIsAReadFailure)
{
    // A kernel file that reports 4096 bytes but reads as a few.
    const char* short_file = "/sys/kernel/profiling";
    if (!exists(short_file) || std::filesystem::file_size(short_file) != 4096)
        GTEST_SKIP() << short_file << " is not there to read short";
    std::filesystem::create_symlink(short_file, at("x-s1.dat"));
    write_file(at("x-s2.dat"), std::string(4096, 'm'));
    const run_result result = run_program(folder, {"x-s2.dat"});
    expect_output(result.output, "restore_read_failure");
    EXPECT_EQ(result.status, 255);
}

TEST_F(Faults, RestoredNameThatAppearsAfterTheTestIsNotOverwritten)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    write_file(at("abc-s2.dat"), std::string("\x01\x02\x03\x26\x35", 5));
    write_file(at("abc-s7.dat"), std::string("\x60\x60\x60\x26\x35", 5));
    // The name appears once the output test has passed, at the probe.
    const run_result result = run_with_fault(folder, {"abc-s2.dat"}, "appear:" + at("abc"));
    expect_output(result.output, "restore_create_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(at("abc")), "appeared");

    // The name appears while the restored file is written, at its sync: the
    // file is refused the name at the end, and goes.
    std::filesystem::remove(at("abc"));
    const run_result late = run_with_fault(folder, {"abc-s2.dat"}, "lateappear:" + at("abc"));
    expect_output(late.output, "restore_name_taken");
    EXPECT_EQ(late.status, 255);
    EXPECT_EQ(read_file(at("abc")), "appeared");
    EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"abc", "abc-s2.dat", "abc-s7.dat"}));
}

TEST_F(Faults, ShareNameThatAppearsAfterTheCreationsFailsTheSplit)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    // A name the run did not draw, made by another program once the run's
    // last member exists: the exclusive creations cannot see it, only the
    // recheck after them can. Passed over, the folder would hold a set
    // mixed with someone else's, and a restore would take theirs as a member.
    write_file(at("input"), "abc");
    const run_result result = run_with_fault(folder, {"input"}, "newshare:input-s:2");
    expect_output(result.output, "split_create_failure");
    EXPECT_EQ(result.status, 255);
    const auto names = share_names("input");
    ASSERT_EQ(names.size(), 3U);
    int planted = 0;
    for (const auto& name : names) {
        const std::string bytes = read_file(at(name));
        planted += bytes == "appeared";
        EXPECT_TRUE(bytes == "appeared" || bytes.empty()) << name;
    }
    EXPECT_EQ(planted, 1);
    EXPECT_EQ(read_file(at("input")), "abc");
}

TEST_F(Faults, LongNamesSplitUntilTheShareNamesNoLongerFit)
{
    // Share names add seven bytes; 255 is the longest name a folder holds.
    const std::string fits(248, 'n');
    write_file(at(fits), "abc");
    expect_output(run_program(folder, {fits}).output, "split_abc_two");
    std::filesystem::rename(at(fits), at("original"));
    expect_output(run_program(folder, {share_names(fits).front()}).output, "restore_abc");
    EXPECT_EQ(read_file(at(fits)), "abc");

    empty_folder();
    const std::string too_long(249, 'n');
    write_file(at(too_long), "abc");
    const run_result result = run_program(folder, {too_long});
    expect_output(result.output, "split_create_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{too_long});
}

TEST_F(Faults, NamesThatAreNotUtf8SplitAndRestore)
{
    if (!runner.empty())
        GTEST_SKIP() << "Windows names are UTF-16, always convertible";
    const std::string name = "bad \xFF\xFE \xC3(.bin";
    write_file(at(name), "abc");
    expect_output(run_program(folder, {name}).output, "split_abc_two");
    std::filesystem::rename(at(name), at("original"));
    expect_output(run_program(folder, {share_names(name).front()}).output, "restore_abc");
    EXPECT_EQ(read_file(at(name)), "abc");
}

// Starts the program and kills it once `far_enough` holds.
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
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
}

bool larger_than(const std::string& path, std::uintmax_t size)
{
    std::error_code error;
    const std::uintmax_t actual = std::filesystem::file_size(path, error);
    return !error && actual > size;
}

// Sparse files: large enough to be caught part-way, cheap to make.
void make_sparse(const std::string& path, std::uintmax_t size)
{
    write_file(path, "");
    std::filesystem::resize_file(path, size);
}

TEST_F(Faults, KilledSplitLeavesASetNoRunAccepts)
{
    if (!runner.empty())
        GTEST_SKIP() << "killing the runner need not kill the program";
    make_sparse(at("input"), UINT64_C(4) << 30);
    const auto written = std::filesystem::last_write_time(at("input"));
    kill_part_way(folder, {"input"}, [&]() {
        for (const auto& name : share_names("input"))
            if (larger_than(at(name), 1U << 20))
                return true;
        return false;
    });
    EXPECT_EQ(std::filesystem::file_size(at("input")), UINT64_C(4) << 30);
    EXPECT_EQ(std::filesystem::last_write_time(at("input")), written);
    expect_output(run_program(folder, {"input"}).output, "split_outputs_exist");
    expect_restore_refuses("input");
}

// The ways a restored file reaches its name: an unnamed file linked to it;
// a hidden file renamed without replacing, where the file system has no
// unnamed files; and a hidden file linked and unlinked, where the system
// refuses that rename too.
struct naming_route {
    const char* name;
    const char* refused;  // VASTREL2_TEST_REFUSE
    bool leaves_hidden_file;  // when the run is stopped
};
constexpr naming_route naming_routes[] = {
    {"unnamed file", "", false},
    {"hidden file, renamed", "tmpfile", true},
    {"hidden file, linked", "tmpfile,noreplace", true},
};

// Starts the program held by the fault at its first write that reaches
// `offset` of the restored file, and sends it `signal` there.
void stop_at(const std::string& folder, const std::vector<std::string>& args, std::uint64_t offset,
             const naming_route& route, int signal)
{
    const std::string ready = folder + ".ready";  // beside the folder, out of its listing
    std::remove(ready.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0 || !freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout))
            _exit(99);
        // As a terminal's Ctrl+C or a closed window meets it, whatever the
        // test runner ignores.
        for (const int s : {SIGINT, SIGHUP, SIGTERM})
            std::signal(s, SIG_DFL);
        preload_fault("hold:.partial:" + std::to_string(offset));
        setenv("VASTREL2_TEST_READY", ready.c_str(), 1);
        setenv("VASTREL2_TEST_REFUSE", route.refused, 1);
        alarm(60);
        _exit(exec_program(args, "vastrel2.exe"));
    }
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exists(ready) && !ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, signal);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the run was not stopped by the signal";
    std::remove(ready.c_str());
}

TEST_F(Faults, StoppedRestoreLeavesNothingUnderItsName)
{
    if (!can_inject())
        GTEST_SKIP() << "the run is held by the fault shim";
    const std::string data = pseudo_random_bytes(3000000, 28);
    const auto names = make_set("source", data);
    const auto before = list_folder(folder);
    const std::uint64_t halfway = data.size() / 2;
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGKILL}) {
        for (const auto& route : naming_routes) {
            SCOPED_TRACE(testing::Message() << "signal " << signal << ", " << route.name);
            stop_at(folder, {names.front()}, halfway, route, signal);
            EXPECT_FALSE(exists(at("source")));
            // Where the file system has no unnamed files, the hidden one
            // stays behind, apart from every name a user or a rerun takes.
            const auto hidden = partial_files("source");
            EXPECT_EQ(hidden.size(), route.leaves_hidden_file ? 1U : 0U);
            for (const auto& name : hidden)
                std::filesystem::remove(at(name));
            EXPECT_EQ(list_folder(folder), before);

            const run_result again = run_on_route(folder, {names.back()}, "none", route.refused);
            EXPECT_EQ(again.status, 0) << again.output;
            EXPECT_TRUE(read_file(at("source")) == data);
            std::filesystem::remove(at("source"));
            EXPECT_EQ(list_folder(folder), before);
        }
    }
}

// A member of `size` zeros whose trailer is right for them.
void make_zero_member(const std::string& path, std::uintmax_t size)
{
    make_sparse(path, size);
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fseek(file, static_cast<long>(size), SEEK_SET), 0);
    EXPECT_EQ(std::fwrite("\x00\x55", 1, 2, file), 2U);
    EXPECT_EQ(std::fclose(file), 0);
}

// Two members of 512 MiB of zeros for "big", large enough to catch the
// Windows program part-way; their size.
std::uintmax_t make_zero_set(const std::string& folder)
{
    const std::uintmax_t data_size = UINT64_C(512) << 20;
    for (const char* name : {"/big-s1.dat", "/big-s2.dat"})
        make_zero_member(folder + name, data_size);
    return data_size;
}

TEST_F(Faults, KilledWindowsRestoreLeavesNothing)
{
    if (runner.empty())
        GTEST_SKIP() << "the Windows program's file marked for deletion; POSIX runs are stopped through the fault shim";
    const std::uintmax_t data_size = make_zero_set(folder);
    const auto before = list_folder(folder);
    (void)program_folder();  // the runner's copy, made before the child starts
    kill_part_way(folder, {"big-s1.dat"}, [&]() { return partial_file_begun("big"); });
    // The Wine server closes the killed program's handles, and the file
    // marked for deletion goes with the last of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!partial_files("big").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(exists(at("big")));
    EXPECT_EQ(list_folder(folder), before);

    const run_result again = run_program(folder, {"big-s2.dat"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(std::filesystem::file_size(at("big")), data_size);
}

TEST_F(Faults, NameTakenWhileTheWindowsRestoreRunsIsKept)
{
    if (runner.empty())
        GTEST_SKIP() << "the Windows program's rename; POSIX names are taken through the fault shim";
    (void)make_zero_set(folder);
    const auto before = list_folder(folder);
    (void)program_folder();  // the runner's copy, made before the child starts
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0 || !freopen("/dev/null", "r", stdin) ||
            !freopen((folder + ".out").c_str(), "w", stdout))
            _exit(99);
        alarm(60);
        _exit(exec_program({"big-s1.dat"}, "vastrel2.exe"));
    }
    // Another program takes the name while the restore writes its file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        taken = partial_file_begun("big");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    write_file(at("big"), "theirs");
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string output = read_file(folder + ".out");
    std::remove((folder + ".out").c_str());
    EXPECT_TRUE(taken);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << output;
    EXPECT_NE(output.find("?ERROR - Create output file failure."), std::string::npos) << output;
    EXPECT_TRUE(read_file(at("big")) == "theirs");
    std::filesystem::remove(at("big"));
    EXPECT_EQ(list_folder(folder), before);
}

TEST_F(Faults, FailedRestoreLeavesNoFileOnAnyRoute)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    const auto names = make_set("source", pseudo_random_bytes(300000, 29));
    const auto before = list_folder(folder);
    struct failure_case {
        std::string fault;
        const char* message;
        const char* left;  // what is under the name afterwards; nullptr: nothing
    };
    const failure_case cases[] = {
        {"write:.partial:150000", "?ERROR - Write output file failure.", nullptr},
        {"read:source-s:150000", "?ERROR - Read input file failure.", nullptr},
        {"sync:.partial:0", "?ERROR - Write output file failure.", nullptr},
        // The folder's sync, once the name is made: the second sync on a
        // path with a dot in it (the file's, then the folder's ".").
        {"onesync:.:1", "?ERROR - Write output file failure.", nullptr},
        {"lateappear:" + at("source"), "?ERROR - Create output file failure.", "appeared"},
    };
    for (const auto& c : cases) {
        for (const auto& route : naming_routes) {
            SCOPED_TRACE(testing::Message() << c.fault << ", " << route.name);
            const run_result result = run_on_route(folder, {names.front()}, c.fault, route.refused);
            EXPECT_EQ(result.status, 255);
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("File["), std::string::npos);
            if (c.left != nullptr) {
                EXPECT_EQ(read_file(at("source")), c.left);
                std::filesystem::remove(at("source"));
            }
            EXPECT_EQ(list_folder(folder), before);
        }
    }
}

TEST_F(Faults, FailedSyncOrTrailerWriteIsAWriteFailure)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    // Each step that makes the set whole and durable once all the data is
    // written, failing alone: a set shown as completed would then lack its
    // trailers, or its names after a power loss.
    const char* const faults[] = {
        "sync:input-s:0",        // the members' syncs
        "foldersync",            // the folder's sync alone
        "write:input-s:300000",  // the trailer writes alone, just past the data
    };
    const std::string data = pseudo_random_bytes(300000, 7);
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        write_file(at("input"), data);
        const run_result result = run_with_fault(folder, {"input"}, fault);
        expect_output(result.output, "split_sync_failure");
        EXPECT_EQ(result.status, 255);
        expect_emptied("input");
        empty_folder();
    }

    const auto names = make_set("source", std::string(300000, 'a'));
    const run_result result = run_with_fault(folder, {names.front()}, "sync:.partial:0");
    expect_output(result.output, "restore_sync_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(exists(at("source")));
}

TEST_F(Faults, EachOfTheSyncsDoneAtOnceIsChecked)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    // Two members: their data synced at once (syncs 0 and 1), then their
    // trailers (2 and 3). Whichever one fails, the run fails.
    const std::string data = pseudo_random_bytes(300000, 27);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        write_file(at("input"), data);
        const run_result result = run_prepared(folder, {"input"}, [k]() {
            preload_fault("onesync:input-s:" + std::to_string(k));
        });
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.output.find("?ERROR - Write output file failure."), std::string::npos);
        EXPECT_EQ(result.output.find("completed"), std::string::npos);
        expect_emptied("input");
        empty_folder();
    }
}

TEST_F(Faults, ClosedPipeAndFileSizeLimitAreErrorsNotSignals)
{
    if (!runner.empty())
        GTEST_SKIP() << "POSIX signals";
    const std::string data = pseudo_random_bytes(300000, 9);
    write_file(at("input"), data);
    // Standard output a pipe whose reader has left: the split goes on.
    run_result result = run_prepared(folder, {"input"}, []() {
        int ends[2];
        if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], 1) < 0)
            _exit(97);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(xor_of_members(members("input")), data);

    const auto limit_file_size = []() {
        const rlimit limit = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    empty_folder();
    write_file(at("input"), data);
    result = run_prepared(folder, {"input"}, limit_file_size);
    expect_output(result.output, "split_size_limit");
    EXPECT_EQ(result.status, 255);
    expect_emptied("input");

    empty_folder();
    const auto names = make_set("source", std::string(300000, 'a'));
    result = run_prepared(folder, {names.front()}, limit_file_size);
    expect_output(result.output, "restore_size_limit");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(exists(at("source")));
}

TEST_F(Faults, ClosedStandardDescriptorsTakeNoShareFile)
{
    if (!runner.empty())
        GTEST_SKIP() << "POSIX descriptors";
    write_file(at("abc"), "abc");
    const run_result result = run_prepared(folder, {"abc"}, []() {
        close(0);
        close(1);
        close(2);
    });
    EXPECT_EQ(result.status, 0);
    const auto set = members("abc");
    ASSERT_EQ(set.size(), 2U);
    for (const auto& member : set)
        EXPECT_EQ(member.size(), 5U);
    EXPECT_EQ(xor_of_members(set), "abc");
}

TEST_F(Faults, OnlyRegularFilesAreRead)
{
    if (!runner.empty())
        GTEST_SKIP() << "POSIX pipes and devices";
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", at("zeros"));
    for (const char* input : {"pipe", "zeros"}) {
        SCOPED_TRACE(input);
        const run_result result = run_prepared(folder, {input}, []() {});
        expect_output(result.output, "split_input_open");
        EXPECT_EQ(result.status, 255);
        EXPECT_TRUE(share_names(input).empty());
    }

    // A pipe at a share name counts as a name that cannot be opened.
    empty_folder();
    auto names = make_set("abc", "abc");
    for (char digit = '1'; digit <= '9'; ++digit) {
        const std::string name = "abc-s" + std::string(1, digit) + ".dat";
        if (!exists(at(name))) {
            ASSERT_EQ(mkfifo(at(name).c_str(), 0600), 0);
            break;
        }
    }
    const run_result result = run_prepared(folder, {names.front()}, []() {});
    expect_output(result.output, "restore_abc");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(at("abc")), "abc");
}

TEST_F(Faults, InputRewrittenDuringTheSplitIsAReadFailure)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    write_file(at("input"), pseudo_random_bytes(600000, 10));
    const run_result result = run_with_fault(folder, {"input"}, "rewrite:input:300000");
    expect_output(result.output, "split_rewritten");
    EXPECT_EQ(result.status, 255);
    expect_emptied("input");
    expect_restore_refuses("input");
}

TEST_F(Faults, FilesAreOwnerOnlyWhateverTheUmask)
{
    if (!runner.empty())
        GTEST_SKIP() << "POSIX modes";
    // 0 and 022 would widen a careless mode; 077 keeps 0600; 0277 would
    // narrow it to read-only.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        const auto with_mask = [mask]() { umask(mask); };
        write_file(at("abc"), "abc");
        ASSERT_EQ(run_prepared(folder, {"abc"}, with_mask).status, 0);
        std::filesystem::rename(at("abc"), at("original"));
        const auto names = share_names("abc");
        ASSERT_EQ(names.size(), 2U);
        ASSERT_EQ(run_prepared(folder, {names.front()}, with_mask).status, 0);
        for (const std::string& name : {names[0], names[1], std::string("abc")}) {
            struct stat status;
            ASSERT_EQ(stat(at(name).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0600U) << name;
        }
        EXPECT_EQ(read_file(at("abc")), "abc");
        empty_folder();
    }
}

TEST_F(Faults, ModeChangesThatTheFileSystemDoesNotKeepLetTheRunGoOn)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    // FAT, exFAT and NTFS through FUSE answer ENOSYS or EOPNOTSUPP, the
    // kernel's vfat EPERM.
    for (const int error : {ENOSYS, EOPNOTSUPP, EPERM}) {
        SCOPED_TRACE(testing::Message() << "errno " << error);
        write_file(at("abc"), "abc");
        run_result result = run_with_fault(folder, {"abc"}, "fchmod:abc-s:" + std::to_string(error));
        expect_output(result.output, "split_abc_two");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(xor_of_members(members("abc")), "abc");

        std::filesystem::rename(at("abc"), at("original"));
        result = run_with_fault(folder, {share_names("abc").front()}, "fchmod:abc:" + std::to_string(error));
        expect_output(result.output, "restore_abc");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(at("abc")), "abc");
        empty_folder();
    }
}

TEST_F(Faults, AnyOtherFailedModeChangeIsACreateFailure)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    const std::string failure = std::to_string(EIO);
    write_file(at("abc"), "abc");
    run_result result = run_with_fault(folder, {"abc"}, "fchmod:abc-s:" + failure);
    expect_output(result.output, "split_create_failure");
    EXPECT_EQ(result.status, 255);
    // Each member was created before its mode failed: it stays, empty, and
    // a rerun is refused until it is deleted.
    EXPECT_EQ(share_names("abc").size(), 2U);
    expect_emptied("abc");

    empty_folder();
    const auto names = make_set("abc", "abc");
    // The restored file is made unnamed or hidden first (".partial").
    result = run_with_fault(folder, {names.front()}, "fchmod:.partial:" + failure);
    expect_output(result.output, "restore_create_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(exists(at("abc")));
}

// A folder on a FAT file system, which keeps no modes, for as long as the
// test runs: the kernel's vfat on a loop device where it has one, or else
// FAT through FUSE.
class FatFolder : public Faults {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (!runner.empty())
            GTEST_SKIP() << "POSIX modes";
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a FAT image needs root";
        image = folder + ".fat";  // beside the folder, out of its listing
        fat = at("fat");
        std::filesystem::create_directory(fat);
        write_file(image, "");
        std::filesystem::resize_file(image, 32 << 20);
        if (!shell("timeout 60 mkfs.vfat '" + image + "'"))
            GTEST_SKIP() << "mkfs.vfat (dosfstools) cannot make a FAT image here";
        if (shell("timeout 60 mount -o loop -t vfat '" + image + "' '" + fat + "'") ||
            shell("timeout 60 fusefat -o rw+ '" + image + "' '" + fat + "'")) {
            mounted = true;
            return;
        }
        GTEST_SKIP() << "no FAT image can be mounted here: the kernel has no vfat or no loop device, and "
                        "fusefat is missing or FUSE is not available";
    }
    void TearDown() override
    {
        if (mounted && !shell("timeout 60 umount '" + fat + "'"))
            ADD_FAILURE() << "could not unmount " << fat;
        if (!image.empty())
            std::filesystem::remove(image);
        EndToEnd::TearDown();
    }
    static bool shell(const std::string& command)
    {
        return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0;
    }
    std::string image;
    std::string fat;
    bool mounted = false;
};

TEST_F(FatFolder, SplitsAndRestoresThereAsAnywhere)
{
    write_file(fat + "/abc", "abc");
    const run_result split = run_program(fat, {"abc"});
    expect_output(split.output, "split_abc_two");
    EXPECT_EQ(split.status, 0);
    const auto set = members("fat/abc");
    ASSERT_EQ(set.size(), 2U);
    EXPECT_EQ(xor_of_members(set), "abc");

    std::filesystem::rename(fat + "/abc", fat + "/original");
    const std::string dropped = std::filesystem::path(share_names("fat/abc").front()).filename().string();
    const run_result restore = run_program(fat, {dropped});
    expect_output(restore.output, "restore_abc");
    EXPECT_EQ(restore.status, 0);
    EXPECT_EQ(read_file(fat + "/abc"), "abc");
}

// The lines of the shim's log: each sync and console write, in order.
std::vector<std::string> log_lines(const std::string& path)
{
    std::vector<std::string> lines;
    const std::string log = read_file(path);
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = log.find('\n', start);
        lines.push_back(log.substr(start, end - start));
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

// Where in the log a line first reads `line`; the log's length when none
// does.
std::size_t first_line(const std::vector<std::string>& lines, const std::string& line)
{
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k] == line)
            return k;
    return lines.size();
}

// The inode number of the entry at `path`, as the log names files.
std::uint64_t inode_number(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_ino) : 0;
}

// Where in the log the entry at `path` is first synced ("sync <inode>
// <path>"); the log's length when it never is.
std::size_t first_sync(const std::vector<std::string>& lines, const std::string& path)
{
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k].starts_with("sync ") && lines[k].ends_with(" " + path))
            return k;
    return lines.size();
}

// Replays the log of a restore of `size` bytes to `target` up to every
// point where the power could fail, keeping only what was synced by then:
// at every point the name leads to nothing or to the whole file, and the
// completion text comes only once the name itself is durable (its folder
// synced, or its whole file system, after the name was made).
void expect_whole_whenever_the_power_fails(const std::vector<std::string>& lines, const std::string& target,
                                           std::uint64_t size)
{
    const std::string folder = target.substr(0, target.rfind('/'));
    std::map<std::string, std::uint64_t> written;  // bytes given to each inode
    std::map<std::string, std::uint64_t> synced;   // of those, on stable storage
    std::string named;                              // the inode under the name
    bool name_durable = false;
    bool completed = false;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        SCOPED_TRACE(testing::Message() << "log line " << k << ": " << line);
        std::istringstream words(line);
        std::string kind;
        std::string inode;
        words >> kind >> inode;
        if (kind == "write") {
            std::uint64_t offset = 0;
            std::uint64_t length = 0;
            words >> offset >> length;
            EXPECT_NE(inode, named) << "written once it had the name";
            written[inode] += length;
        } else if (kind == "sync" || kind == "syncfs") {
            for (const auto& [file, bytes] : written)
                if (kind == "syncfs" || file == inode)
                    synced[file] = bytes;
            if (!named.empty() && (kind == "syncfs" || line.ends_with(" " + folder)))
                name_durable = true;
        } else if ((kind == "link" || kind == "rename") && line.ends_with(" " + target)) {
            EXPECT_TRUE(named.empty()) << "named twice";
            EXPECT_EQ(written[inode], size) << "named before it was whole";
            named = inode;
            name_durable = false;
        } else if (line == "unlink " + target) {
            named.clear();
            name_durable = false;
        } else if (kind == "out" && line.find("Restore file completed.") != std::string::npos) {
            EXPECT_TRUE(name_durable) << "completed before the name was durable";
            completed = true;
        }
        // What a power loss here leaves under the name: nothing, or the
        // named file with what of it was synced.
        if (!named.empty()) {
            EXPECT_EQ(synced[named], size) << "a file under the name that is not whole on the disk";
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(name_durable);
}

TEST_F(Faults, EveryFileAndTheFolderAreSyncedBeforeCompletion)
{
    if (!can_inject())
        GTEST_SKIP() << "the sync log comes from the fault shim";
    const std::string log = folder + ".sync.log";  // beside the folder, out of its listing
    const std::string real_folder = std::filesystem::canonical(folder).string();
    std::string fault;
    std::string refused;
    const auto logged = [&]() {
        preload_fault(fault);
        setenv("VASTREL2_TEST_LOG", log.c_str(), 1);
        setenv("VASTREL2_TEST_REFUSE", refused.c_str(), 1);
    };
    struct split_case {
        const char* fault;
        const char* input;
    };
    const split_case cases[] = {
        {"none", "input"},
        // No thread can start, for the workers or the members' syncs: each
        // member is then synced in turn, not skipped.
        {"threads:0", "input"},
        // The folder that names the members is theirs, not the current one.
        {"none", "sub/dir/input"},
    };
    const std::size_t size = 300000;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fault << ", " << c.input);
        empty_folder();
        std::filesystem::create_directories(at("sub/dir"));
        std::remove(log.c_str());
        fault = c.fault;
        write_file(at(c.input), pseudo_random_bytes(size, 24));
        ASSERT_EQ(run_prepared(folder, {c.input}, logged).status, 0);
        const auto lines = log_lines(log);
        const std::size_t completion = first_line(lines, "out Split file completed.");
        ASSERT_LT(completion, lines.size());
        const std::string input_path = real_folder + "/" + c.input;
        EXPECT_LT(first_sync(lines, input_path.substr(0, input_path.rfind('/'))), completion);
        // Every member's data is on the disk before any trailer is written:
        // a crash can then never leave a trailer over data that was lost,
        // which a restore would take for a whole set.
        std::size_t first_trailer = lines.size();
        for (const auto& name : share_names(c.input)) {
            const std::string trailer =
                "write " + std::to_string(inode_number(at(name))) + " " + std::to_string(size) + " 2";
            first_trailer = std::min(first_trailer, first_line(lines, trailer));
        }
        ASSERT_LT(first_trailer, completion);
        for (const auto& name : share_names(c.input))
            EXPECT_LT(first_sync(lines, real_folder + "/" + name), first_trailer) << name;
    }

    empty_folder();
    fault = "none";
    const std::string data = pseudo_random_bytes(size, 24);
    make_set("input", data);
    for (const auto& route : naming_routes) {
        SCOPED_TRACE(route.name);
        std::remove(log.c_str());
        refused = route.refused;
        ASSERT_EQ(run_prepared(folder, {share_names("input").front()}, logged).status, 0);
        EXPECT_TRUE(read_file(at("input")) == data);
        expect_whole_whenever_the_power_fails(log_lines(log), real_folder + "/input", data.size());
        std::filesystem::remove(at("input"));
    }
    std::remove(log.c_str());
}

TEST_F(Faults, CoreDumpsAreOffWhateverTheLimitAtTheStart)
{
    if (!can_inject())
        GTEST_SKIP() << "the limits are logged by the fault shim";
    rlimit start{};
    getrlimit(RLIMIT_CORE, &start);
    if (start.rlim_max == 0 && geteuid() != 0)
        GTEST_SKIP() << "core files are forbidden here and cannot be allowed";
    // A core file holds the data and its pads side by side, and outlives
    // the run: a program started where core files are unlimited must still
    // forbid them, and other programs' reading of its memory, before any
    // share byte exists.
    const std::string log = folder + ".limits.log";  // beside the folder, out of its listing
    const auto unlimited_and_logged = [&]() {
        rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &limit) != 0) {
            limit = {start.rlim_max, start.rlim_max};
            if (setrlimit(RLIMIT_CORE, &limit) != 0)
                _exit(97);
        }
        preload_fault("none");
        setenv("VASTREL2_TEST_LOG", log.c_str(), 1);
    };
    const auto limits_line = [&]() {
        for (const auto& line : log_lines(log))
            if (line.rfind("limits ", 0) == 0)
                return line;
        return std::string("no write was logged");
    };
    std::remove(log.c_str());
    write_file(at("input"), pseudo_random_bytes(300000, 28));
    ASSERT_EQ(run_prepared(folder, {"input"}, unlimited_and_logged).status, 0);
    EXPECT_EQ(limits_line(), "limits core 0 dumpable 0");

    std::remove(log.c_str());
    std::filesystem::rename(at("input"), at("original"));
    ASSERT_EQ(run_prepared(folder, {share_names("input").front()}, unlimited_and_logged).status, 0);
    EXPECT_EQ(limits_line(), "limits core 0 dumpable 0");
    std::remove(log.c_str());
}

TEST_F(Faults, FailingSecureSourceLeavesNoSet)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    // At its first call the digits cannot be drawn: nothing is created.
    write_file(at("input"), pseudo_random_bytes(6000000, 25));
    run_result result = run_with_fault(folder, {"input"}, "rand:0");
    expect_output(result.output, "split_random_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"input"});

    // Part-way through the data, once blocks before it were written: the
    // members stay, empty.
    result = run_with_fault(folder, {"input"}, "rand:12");
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.output.find("?ERROR - Random number generation failure."), std::string::npos);
    EXPECT_EQ(result.output.find("completed"), std::string::npos);
    expect_emptied("input");
    expect_restore_refuses("input");
}

TEST_F(Faults, NotEnoughMemoryCreatesNothing)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    write_file(at("abc"), "abc");
    run_result result = run_with_fault(folder, {"abc"}, "nomem");
    expect_output(result.output, "split_no_memory");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"abc"});

    empty_folder();
    const auto names = make_set("abc", "abc");
    const auto before = list_folder(folder);
    result = run_with_fault(folder, {names.front()}, "nomem");
    expect_output(result.output, "restore_no_memory");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), before);
}

// Starts `count` runs of the program on the same arguments at one moment:
// each child waits on a pipe that the parent closes once all are forked.
std::vector<run_result> run_together(const std::string& folder, const std::vector<std::string>& args, int count)
{
    int gate[2];
    if (pipe(gate) != 0)
        return {};
    std::vector<pid_t> children;
    std::vector<std::string> captures;
    for (int k = 0; k < count; ++k) {
        // Beside the folder, named after it: other suites run at the same time.
        captures.push_back(folder + "-together-" + std::to_string(k) + ".out");
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char byte = 0;
            if (!freopen("/dev/null", "r", stdin) || !freopen(captures.back().c_str(), "w", stdout) ||
                chdir(folder.c_str()) != 0 || read(gate[0], &byte, 1) != 0)
                _exit(99);
            alarm(60);
            _exit(exec_program(args, "vastrel2.exe"));
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    std::vector<run_result> results;
    for (int k = 0; k < count; ++k) {
        int status = 0;
        waitpid(children[static_cast<std::size_t>(k)], &status, 0);
        run_result result;
        result.output = read_file(captures[static_cast<std::size_t>(k)]);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        std::remove(captures[static_cast<std::size_t>(k)].c_str());
        results.push_back(result);
    }
    return results;
}

bool completed(const run_result& result)
{
    return result.output.find("Split file completed.") != std::string::npos;
}

TEST_F(Faults, TwoRunsOnOneInputMakeAtMostOneSet)
{
    (void)program_folder();  // the runner's copy, made before the children start
    const std::string data = pseudo_random_bytes(200000, 21);
    const int pairs = runner.empty() ? 40 : 20;
    int completions = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        SCOPED_TRACE(pair);
        write_file(at("input"), data);
        const auto results = run_together(folder, {"input"}, 2);
        ASSERT_EQ(results.size(), 2U);
        const int done = completed(results[0]) + completed(results[1]);
        ASSERT_LE(done, 1) << results[0].output << results[1].output;
        for (const auto& result : results) {
            EXPECT_EQ(result.status, completed(result) ? 0 : 255) << result.output;
            // Refused while the other held the input, or once its set was there.
            if (!completed(result)) {
                EXPECT_TRUE(result.output == expected("split_input_open") ||
                            result.output == expected("split_outputs_exist"))
                    << result.output;
            }
        }
        if (done == 1) {
            ++completions;
            // The folder holds the input and exactly the one set.
            const auto set = members("input");
            ASSERT_EQ(set.size(), 2U);
            for (const auto& member : set)
                EXPECT_EQ(member.size(), data.size() + 2);
            EXPECT_TRUE(xor_of_members(set) == data);
            EXPECT_EQ(list_folder(folder).size(), 3U);
            if (pair == pairs - 1 || completions == 1) {
                std::filesystem::rename(at("input"), at("original"));
                EXPECT_EQ(run_program(folder, {share_names("input").front()}).status, 0);
                EXPECT_TRUE(read_file(at("input")) == data);
            }
        }
        empty_folder();
    }
    EXPECT_GT(completions, 0);
}

TEST_F(Faults, WorkersThatCannotStartLeaveASmallerRun)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    const std::string data = pseudo_random_bytes(3000000, 22);
    write_file(at("input"), data);
    const run_result normal_split = run_program(folder, {"input"});
    ASSERT_EQ(normal_split.status, 0);
    std::filesystem::rename(at("input"), at("original"));
    const run_result normal_restore = run_program(folder, {share_names("input").front()});
    ASSERT_EQ(normal_restore.status, 0);
    for (const char* fault : {"threads:0", "threads:1"}) {
        SCOPED_TRACE(fault);
        empty_folder();
        write_file(at("input"), data);
        // The same bytes on the console as a run with every worker.
        const run_result split = run_prepared(folder, {"input"}, [&]() { preload_fault(fault); });
        EXPECT_EQ(split.output, normal_split.output);
        const auto set = members("input");
        ASSERT_EQ(set.size(), 2U);
        EXPECT_TRUE(xor_of_members(set) == data);
        std::filesystem::rename(at("input"), at("original"));
        const run_result restore =
            run_prepared(folder, {share_names("input").front()}, [&]() { preload_fault(fault); });
        EXPECT_EQ(restore.output, normal_restore.output);
        EXPECT_TRUE(read_file(at("input")) == data);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // their shadow memory takes more than any such limit
#else
constexpr bool sanitized = false;
#endif

// What a run under a tight limit may end in: completed, or, where memory
// runs short, the pair that says what could not be had (the working memory,
// or the random source's own in a worker) and the closing prompt; never a
// runtime's abort.
void expect_completed_or_no_memory(const run_result& result, const char* completion, bool memory_may_lack)
{
    if (result.status == 0 || !memory_may_lack) {
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find(completion), std::string::npos) << result.output;
        return;
    }
    EXPECT_EQ(result.status, 255) << result.output;
    EXPECT_TRUE(result.output.find("?ERROR - Not enough memory.") != std::string::npos ||
                result.output.find("?ERROR - Random number generation failure.") != std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Hit ENTER key"), std::string::npos) << result.output;
}

// The user that a process limit binds when the tests run as root.
constexpr uid_t limited_user = 65534;

// In a child about to run the program: from root to that user, for good.
bool become_limited_user()
{
    return setgid(limited_user) == 0 && setuid(limited_user) == 0;
}

// A copy of the program that `limited_user` can run, in a folder of its
// own, with the fault shim beside it: the build may lie under a folder that
// only its owner can enter (a 0700 home, a mktemp -d). Empty, with the
// reason in `why`, when that user cannot reach the copies or `work` (a
// temporary folder that is not open to all).
std::string program_for_limited_user(const std::string& work, std::string& why)
{
    const std::string copies = make_temp_folder();
    const std::string copy = copies + "/vastrel2";
    const std::string shim = copies + "/" FAULT_SHIM;
    std::filesystem::copy_file(program_path, copy);
    std::filesystem::copy_file(beside_tests(FAULT_SHIM), shim);
    const auto readable = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec;
    std::filesystem::permissions(copies, readable);
    std::filesystem::permissions(copy, readable);
    std::filesystem::permissions(shim, readable);
    const run_result probe = run_in_child(work, [&]() {
        if (!become_limited_user())
            return 1;
        return access(copy.c_str(), X_OK) == 0 && access(shim.c_str(), R_OK) == 0 &&
                       access(work.c_str(), W_OK | X_OK) == 0
                   ? 0
                   : 2;
    });
    if (probe.status == 0)
        return copy;
    why = "user " + std::to_string(limited_user) + " cannot reach " + copy + " or " + work;
    remove_tree(copies);
    return "";
}

TEST_F(Faults, TightLimitsEndInAPairOrACompletedRun)
{
    if (!runner.empty() || sanitized)
        GTEST_SKIP() << "POSIX limits on a program without sanitizers";
    struct limit_case {
        int resource;
        rlim_t value;
    };
    // A process limit binds only a user without the power to pass it: as
    // root the runs are another user's, of a copy that user can reach.
    const bool as_other_user = geteuid() == 0;
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::string why_not;
    const std::string other_users_program = as_other_user ? program_for_limited_user(folder, why_not) : program_path;
    std::vector<limit_case> cases;
    for (const rlim_t megabytes : {16, 18, 24, 32, 48, 64, 90})
        cases.push_back({RLIMIT_AS, megabytes << 20});
    if (!other_users_program.empty())
        for (rlim_t processes = 1; processes <= 8; ++processes)
            cases.push_back({RLIMIT_NPROC, processes});
    const auto limited = [as_other_user](const limit_case& c) {
        return [c, as_other_user]() {
            if (c.resource == RLIMIT_NPROC && as_other_user && !become_limited_user())
                _exit(96);
            const rlimit limit = {c.value, c.value};
            if (setrlimit(c.resource, &limit) != 0)
                _exit(97);
        };
    };
    const std::string data = pseudo_random_bytes(3000000, 23);
    int completions = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.resource == RLIMIT_AS ? "address space " : "processes ") << c.value);
        const std::string& program = c.resource == RLIMIT_NPROC ? other_users_program : program_path;
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        write_file(at("input"), data);
        std::filesystem::permissions(at("input"), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
        const bool memory_may_lack = c.resource == RLIMIT_AS;
        const run_result split = run_prepared(folder, {"input"}, limited(c), program);
        expect_completed_or_no_memory(split, "Split file completed.", memory_may_lack);
        if (split.status != 0) {
            for (const auto& member : members("input"))
                EXPECT_EQ(member, "");
            empty_folder();
            continue;
        }
        ++completions;
        EXPECT_TRUE(xor_of_members(members("input")) == data);
        std::filesystem::rename(at("input"), at("original"));
        const run_result restore = run_prepared(folder, {share_names("input").front()}, limited(c), program);
        expect_completed_or_no_memory(restore, "Restore file completed.", memory_may_lack);
        if (restore.status == 0) {
            EXPECT_TRUE(read_file(at("input")) == data);
        } else {
            EXPECT_FALSE(exists(at("input")));
        }
        empty_folder();
    }
    EXPECT_GT(completions, 0);
    if (as_other_user && !other_users_program.empty())
        remove_tree(std::filesystem::path(other_users_program).parent_path().string());
    if (!why_not.empty())
        GTEST_SKIP() << why_not << ": the process-limit rows were not run";
}

TEST_F(Faults, FolderThatCannotBeReadStillHasItsNamesSynced)
{
    if (!can_inject())
        GTEST_SKIP() << "the sync log comes from the fault shim";
    // Mode 0300: written and searched, never read. Root reads any folder:
    // as root the runs are another user's, of copies that user can reach.
    const bool as_other_user = geteuid() == 0;
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    const std::string locked = at("locked");
    const std::string logs = at("logs");
    std::filesystem::create_directory(locked);
    std::filesystem::create_directory(logs);
    const std::string data = pseudo_random_bytes(300000, 31);
    write_file(locked + "/input", data);
    if (as_other_user) {
        for (const std::string& path : {locked, logs, locked + "/input"})
            ASSERT_EQ(chown(path.c_str(), limited_user, limited_user), 0) << path;
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    std::string why_not;
    const std::string program = as_other_user ? program_for_limited_user(locked, why_not) : program_path;
    if (program.empty())
        GTEST_SKIP() << why_not;
    const std::string shim =
        as_other_user ? std::filesystem::path(program).parent_path().string() + "/" FAULT_SHIM : "";
    const std::string log = logs + "/sync.log";
    const auto run = [&](const std::string& argument) {
        return run_prepared(locked, {argument}, [&]() {
            if (as_other_user && !become_limited_user())
                _exit(96);
            preload_fault("none", shim);
            setenv("VASTREL2_TEST_LOG", log.c_str(), 1);
        }, program);
    };
    const std::string real_locked = std::filesystem::canonical(locked).string();
    const auto first_syncfs = [](const std::vector<std::string>& lines) {
        std::size_t k = 0;
        while (k < lines.size() && !lines[k].starts_with("syncfs "))
            ++k;
        return k;
    };

    // The split, then the restore of its set; the copies go afterwards,
    // however the runs end.
    [&]() {
        run_result result = run("input");
        EXPECT_EQ(result.status, 0) << result.output;
        auto lines = log_lines(log);
        const std::size_t completion = first_line(lines, "out Split file completed.");
        ASSERT_LT(completion, lines.size());
        EXPECT_LT(first_syncfs(lines), completion);
        std::string member;
        for (char digit = '1'; digit <= '9'; ++digit) {
            const std::string name = "input-s" + std::string(1, digit) + ".dat";
            if (exists(locked + "/" + name)) {
                member = name;
                EXPECT_LT(first_sync(lines, real_locked + "/" + name), completion) << name;
            }
        }
        ASSERT_FALSE(member.empty());

        std::filesystem::rename(locked + "/input", locked + "/original");
        std::remove(log.c_str());
        result = run(member);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(read_file(locked + "/input") == data);
        lines = log_lines(log);
        EXPECT_LT(first_syncfs(lines), lines.size());
        expect_whole_whenever_the_power_fails(lines, real_locked + "/input", data.size());
    }();
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    if (as_other_user)
        remove_tree(std::filesystem::path(program).parent_path().string());
}

TEST_F(Faults, MemberWithoutReadPermissionIsNoAbsentMember)
{
    if (!runner.empty())
        GTEST_SKIP() << "POSIX permissions";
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

TEST_F(Faults, MemoryForFewerWorkersMakesASmallerRun)
{
    if (!can_inject())
        GTEST_SKIP() << "faults are injected into the POSIX build";
    // Room for one worker's memory at a time, not for two.
    const std::string fault = "nomem:1048576";
    const std::string data = pseudo_random_bytes(3000000, 26);
    write_file(at("input"), data);
    const run_result normal_split = run_program(folder, {"input"});
    std::filesystem::rename(at("input"), at("original"));
    const run_result normal_restore = run_program(folder, {share_names("input").front()});
    empty_folder();
    write_file(at("input"), data);
    EXPECT_EQ(run_with_fault(folder, {"input"}, fault).output, normal_split.output);
    EXPECT_TRUE(xor_of_members(members("input")) == data);
    std::filesystem::rename(at("input"), at("original"));
    EXPECT_EQ(run_with_fault(folder, {share_names("input").front()}, fault).output, normal_restore.output);
    EXPECT_TRUE(read_file(at("input")) == data);
}

// A folder on a file system of only 256 KiB, for as long as the test runs.
class FullDisk : public Faults {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root";
        small = at("small");
        std::filesystem::create_directory(small);
        const std::string command = "mount -t tmpfs -o size=256k tmpfs '" + small + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted && std::system(("umount '" + small + "'").c_str()) != 0)
            ADD_FAILURE() << "could not unmount " << small;
        EndToEnd::TearDown();
    }
    std::string small;
    bool mounted = false;
};

TEST_F(FullDisk, SplitThatRunsOutOfSpaceIsNeverCompleted)
{
    write_file(small + "/input", std::string(100000, 'a'));
    const run_result result = run_program(small, {"input"});
    expect_output(result.output, "split_write_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(small + "/input"), std::string(100000, 'a'));
    for (const auto& name : list_folder(small)) {
        if (name != "input") {
            EXPECT_EQ(read_file(small + "/" + name), "") << name;
        }
    }

    // What was left never passes a restore.
    for (const auto& name : list_folder(small))
        if (name != "input")
            std::filesystem::copy_file(small + "/" + name, at(name));
    const auto names = share_names("input");
    ASSERT_FALSE(names.empty());
    const run_result restore = run_program(folder, {names.front()});
    EXPECT_EQ(restore.status, 255);
    EXPECT_EQ(restore.output.find("Restore file completed."), std::string::npos);
}

TEST_F(FullDisk, RestoreThatRunsOutOfSpaceIsNeverCompleted)
{
    write_file(at("input"), std::string(100000, 'a'));
    run_program(folder, {"input"});
    for (const auto& name : share_names("input"))
        std::filesystem::copy_file(at(name), small + "/" + name);
    const auto before = list_folder(small);
    const run_result result = run_program(small, {share_names("input").front()});
    expect_output(result.output, "restore_write_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(small), before);  // nothing under the name, and no partial file
}

}  // namespace
