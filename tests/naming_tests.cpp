// How a run takes its names and what it leaves under them: a name taken by
// another program is never overwritten, a share name that appears fails the
// split, two runs on one input make at most one set, and a run killed or
// stopped part-way, or failing, on any route the restored file takes to its
// name, leaves nothing under that name that passes for complete; and the
// Windows program's restored file, written hidden, is shown once named.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_fixtures.h"
#include "seam/seam_faults.h"
#include "seam_fixtures.h"

namespace {

// Through the fault program's table, on both programs.
class TakenNames : public SeamTest {
protected:
    // The call that opens or creates a file, on the program's system.
    std::string open_call() const { return runner.empty() ? "open" : "CreateFileW"; }
    // The call that syncs a file.
    std::string sync_call() const { return runner.empty() ? "fsync" : "FlushFileBuffers"; }
};
// Through the fault program's table; a stop by a signal is POSIX's (the
// Windows program killed is WindowsNaming's).
class PartialFiles : public SeamTest {};
class KilledRuns : public PosixTest {};
class WindowsNaming : public WindowsTest {};
class ConcurrentRuns : public FaultTest {};
// Through the fault program's table; POSIX's alone, as the Windows
// program's input is held by the Windows holder in WindowsInUse.
class HeldSplits : public SeamTest {};

TEST_F(TakenNames, RestoredNameThatAppearsAfterTheTestIsNotOverwritten)
{
    write_file(at("abc-s2.dat"), std::string("\x01\x02\x03\x26\x35", 5));
    write_file(at("abc-s7.dat"), std::string("\x60\x60\x60\x26\x35", 5));
    // The name appears once the output test has passed, at the probe: just
    // before the member given is opened.
    const run_result result =
        run_with_seam(folder, {"abc-s2.dat"}, open_call() + "@abc-s2.dat:1:appear=abc");
    expect_output(result.output, "restore_create_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(at("abc")), appeared_bytes);

    // The name appears while the restored file is written, at its sync (the
    // run's first): the file is refused the name at the end, and goes.
    std::filesystem::remove(at("abc"));
    const run_result late = run_with_seam(folder, {"abc-s2.dat"}, sync_call() + ":1:appear=abc");
    expect_output(late.output, "restore_name_taken");
    EXPECT_EQ(late.status, 255);
    EXPECT_EQ(read_file(at("abc")), appeared_bytes);
    EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"abc", "abc-s2.dat", "abc-s7.dat"}));
}

TEST_F(TakenNames, ShareNameThatAppearsAfterTheCreationsFailsTheSplit)
{
    // A name the run did not draw, made by another program once the run's
    // last member exists: the exclusive creations cannot see it, only the
    // recheck after them can. Passed over, the folder would hold a set
    // mixed with someone else's, and a restore would take theirs as a member.
    write_file(at("input"), "abc");
    const run_result result = run_with_seam(folder, {"input"}, open_call() + "@input-s*:2:sibling");
    expect_output(result.output, "split_create_failure");
    EXPECT_EQ(result.status, 255);
    const auto names = share_names("input");
    ASSERT_EQ(names.size(), 3U);
    int planted = 0;
    for (const auto& name : names) {
        const std::string bytes = read_file(at(name));
        planted += bytes == appeared_bytes;
        EXPECT_TRUE(bytes == appeared_bytes || bytes.empty()) << name;
    }
    EXPECT_EQ(planted, 1);
    EXPECT_EQ(read_file(at("input")), "abc");
}

TEST_F(TakenNames, ShareNameThatAppearsJustBeforeItsCreationIsNotOverwritten)
{
    // Another program makes a share file's name after the run has found
    // all nine free, just before the run creates it (the first one, or the
    // second once the first exists): the creation must refuse the entry,
    // never replace it, on either program.
    const std::string create = open_call();
    for (const char* nth : {"1", "2"}) {
        SCOPED_TRACE(testing::Message() << "creation " << nth);
        write_file(at("plain"), "abc");
        const run_result result = run_with_seam(folder, {"plain"}, create + "@plain-s*:" + nth + ":appear");
        expect_output(result.output, "split_create_failure");
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(read_file(at("plain")), "abc");
        // The other program's file, whole, beside the run's other member,
        // created and emptied.
        const auto names = share_names("plain");
        ASSERT_EQ(names.size(), 2U);
        int theirs = 0;
        for (const auto& name : names) {
            const std::string bytes = read_file(at(name));
            theirs += bytes == appeared_bytes;
            EXPECT_TRUE(bytes == appeared_bytes || bytes.empty()) << name;
        }
        EXPECT_EQ(theirs, 1);
        empty_folder();
    }
}

TEST_F(KilledRuns, KilledSplitLeavesASetNoRunAccepts)
{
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

// Starts the program held by the fault at its first write that reaches
// `offset` of the restored file, and sends it `signal` there.
void stop_at(const std::string& folder, const std::vector<std::string>& args, std::uint64_t offset,
             const seam_route& route, int signal)
{
    held_run run = start_held_on_seam(folder, args, on_route(route, "pwrite@*.partial>" + std::to_string(offset) + ":1:hold"));
    const int status = stop_when_held(run, signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the run was not stopped by the signal";
}

TEST_F(PartialFiles, StoppedRestoreLeavesNothingUnderItsName)
{
    if (!runner.empty())
        GTEST_SKIP() << "a stop by a signal is POSIX's: the Windows program killed is WindowsNaming's";
    const std::string data = pseudo_random_bytes(3000000, 28);
    const auto names = make_set("source", data);
    const auto before = list_folder(folder);
    const std::uint64_t halfway = data.size() / 2;
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGKILL}) {
        for (const auto& route : routes()) {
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

            const run_result again = run_with_seam(folder, {names.back()}, route.faults);
            EXPECT_EQ(again.status, 0) << again.output;
            EXPECT_TRUE(read_file(at("source")) == data);
            std::filesystem::remove(at("source"));
            EXPECT_EQ(list_folder(folder), before);
        }
    }
}

TEST_F(PartialFiles, FailedRestoreLeavesNoFileOnAnyRoute)
{
    const auto names = make_set("source", pseudo_random_bytes(300000, 29));
    const auto before = list_folder(folder);
    struct failure_case {
        std::string fault;
        const char* message;
        const char* left;  // what is under the name afterwards; nullptr: nothing
    };
    const bool windows = !runner.empty();
    const std::string io_error = windows ? "ERROR_IO_DEVICE" : "EIO";
    const failure_case cases[] = {
        {windows ? "WriteFile@*.partial>150000:1+:ERROR_DISK_FULL" : "pwrite@*.partial>150000:1+:ENOSPC",
         "?ERROR - Write output file failure.", nullptr},
        {(windows ? "ReadFile" : "pread") + std::string("@source-s*>150000:1+:") + io_error,
         "?ERROR - Read input file failure.", nullptr},
        {"sync@*.partial:1+:" + io_error, "?ERROR - Write output file failure.", nullptr},
        // The folder's sync, once the name is made (Windows has none).
        {windows ? "" : "folder-sync:1:EIO", "?ERROR - Write output file failure.", nullptr},
        // The name taken by another program at the run's first sync.
        {"sync:1:appear=source", "?ERROR - Create output file failure.", "appeared"},
    };
    for (const auto& c : cases) {
        if (c.fault.empty())
            continue;
        for (const auto& route : routes()) {
            SCOPED_TRACE(testing::Message() << c.fault << ", " << route.name);
            const run_result result = run_with_seam(folder, {names.front()}, on_route(route, c.fault));
            EXPECT_EQ(result.status, 255);
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("File["), std::string::npos);
            if (c.left != nullptr) {
                EXPECT_EQ(read_file(at("source")), appeared_bytes);
                std::filesystem::remove(at("source"));
            }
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

TEST_F(WindowsNaming, KilledWindowsRestoreLeavesNothing)
{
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

TEST_F(WindowsNaming, NameTakenWhileTheWindowsRestoreRunsIsKept)
{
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

// The attributes that a Windows program reads for the file at `path`, from
// the attributes tool; with `hide`, once the tool has added the hidden one.
// Nullopt when the tool could not read them.
std::optional<unsigned long> windows_attributes(const std::string& folder, const std::string& path, bool hide)
{
    const run_result result = run_in_child(folder, [&]() {
        std::vector<std::string> words = {runner, attributes_tool, path_for_program(path)};
        if (hide)
            words.push_back("hide");
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        return 98;
    });
    if (result.status != 0 || !result.output.starts_with("0x"))
        return std::nullopt;
    return std::stoul(result.output, nullptr, 16);
}

constexpr unsigned long hidden_attribute = 0x2;  // FILE_ATTRIBUTE_HIDDEN

TEST_F(WindowsNaming, RestoredFileIsNotLeftHidden)
{
    // The restored file is written hidden, under its hidden name; once
    // named it must show: a file left hidden is one the user does not see,
    // and that a rerun says exists.
    ASSERT_FALSE(attributes_tool.empty()) << "no --attributes=PATH given";
    ASSERT_TRUE(exists(attributes_tool)) << attributes_tool << " is missing: build the file_attributes target";
    write_file(at("probe"), "");
    const auto probe = windows_attributes(folder, at("probe"), true);
    ASSERT_TRUE(probe.has_value()) << "the attributes tool could not read or set the probe's attributes";
    std::filesystem::remove(at("probe"));
    if ((*probe & hidden_attribute) == 0)
        GTEST_SKIP() << "this folder keeps no hidden attribute (Wine keeps it in an extended attribute)";

    const std::string data = pseudo_random_bytes(300000, 47);
    const auto names = make_set("source", data);
    ASSERT_EQ(names.size(), 2U);
    for (const auto& name : names) {
        const auto member = windows_attributes(folder, at(name), false);
        ASSERT_TRUE(member.has_value()) << name;
        EXPECT_EQ(*member & hidden_attribute, 0U) << name << " attributes 0x" << std::hex << *member;
    }
    const run_result result = run_program(folder, {names.front()});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(read_file(at("source")) == data);
    const auto restored = windows_attributes(folder, at("source"), false);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(*restored & hidden_attribute, 0U) << "attributes 0x" << std::hex << *restored;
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

TEST_F(ConcurrentRuns, TwoRunsOnOneInputMakeAtMostOneSet)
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

TEST_F(HeldSplits, SecondRunDuringASplitFindsTheInputInUse)
{
    // The first run is held part-way through its members, its lock taken
    // and its share names made: a second run must not tell the user to
    // delete files that the first one is still writing.
    if (!runner.empty())
        GTEST_SKIP() << "a held Windows program is WindowsInUse's, by the Windows holder";
    write_file(at("input"), pseudo_random_bytes(4 << 20, 44));
    held_run first = start_held_on_seam(folder, {"input"}, "pwrite@input-s*>1048576:1:hold");
    if (!wait_until_held(first)) {
        (void)stop_when_held(first, SIGKILL);
        FAIL() << "the first run was never held";
    }
    EXPECT_EQ(share_names("input").size(), 2U);
    const run_result second = run_program(folder, {"input"});
    (void)stop_when_held(first, SIGKILL);
    expect_output(second.output, "split_input_open");
    EXPECT_EQ(second.status, 255);
}

}  // namespace
