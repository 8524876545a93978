// Runs short of what they need: memory, threads, the secure source, a
// process limit, the disk. Each ends in a smaller run with the same output,
// or in its message pair with nothing created or every member emptied;
// never a runtime's abort, never a set shown as completed.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_fixtures.h"
#include "seam_fixtures.h"

namespace {

// Through the fault program's table, on both programs.
class ScarceResources : public SeamTest {
protected:
    bool windows() const { return !runner.empty(); }
    // Every allocation of memory larger than `bytes` fails.
    std::string no_memory_over(long long bytes) const
    {
        return (windows() ? "VirtualAlloc>" : "mmap>") + std::to_string(bytes) +
               (windows() ? ":1+:ERROR_NOT_ENOUGH_MEMORY" : ":1+:ENOMEM");
    }
    // Every thread after the first `started` fails to start.
    std::string no_threads_after(int started) const
    {
        return (windows() ? "CreateThread:" : "pthread_create:") + std::to_string(started + 1) +
               (windows() ? "+:ERROR_NOT_ENOUGH_MEMORY" : "+:EAGAIN");
    }
    // The secure source fails from its call `nth` on.
    std::string random_fails_from(int nth) const
    {
        return (windows() ? "BCryptGenRandom:" : "RAND_bytes:") + std::to_string(nth) + "+:" +
               (windows() ? "ERROR_GEN_FAILURE" : "EIO");
    }
};

TEST_F(ScarceResources, NotEnoughMemoryCreatesNothing)
{
    write_file(at("abc"), "abc");
    // Every working buffer (64 KiB or more) is refused.
    run_result result = run_with_seam(folder, {"abc"}, no_memory_over(65535));
    expect_output(result.output, "split_no_memory");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"abc"});

    empty_folder();
    const auto names = make_set("abc", "abc");
    const auto before = list_folder(folder);
    result = run_with_seam(folder, {names.front()}, no_memory_over(65535));
    expect_output(result.output, "restore_no_memory");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), before);
}

TEST_F(ScarceResources, MemoryForFewerWorkersMakesASmallerRun)
{
    // Room for one worker's memory at a time, not for two.
    const std::string fault = no_memory_over(1048576);
    const std::string data = pseudo_random_bytes(3000000, 26);
    write_file(at("input"), data);
    const run_result normal_split = run_program(folder, {"input"});
    std::filesystem::rename(at("input"), at("original"));
    const run_result normal_restore = run_program(folder, {share_names("input").front()});
    empty_folder();
    write_file(at("input"), data);
    EXPECT_EQ(run_with_seam(folder, {"input"}, fault).output, normal_split.output);
    EXPECT_TRUE(xor_of_members(members("input")) == data);
    std::filesystem::rename(at("input"), at("original"));
    EXPECT_EQ(run_with_seam(folder, {share_names("input").front()}, fault).output, normal_restore.output);
    EXPECT_TRUE(read_file(at("input")) == data);
}

TEST_F(ScarceResources, WorkersThatCannotStartLeaveASmallerRun)
{
    const std::string data = pseudo_random_bytes(3000000, 22);
    write_file(at("input"), data);
    const run_result normal_split = run_program(folder, {"input"});
    ASSERT_EQ(normal_split.status, 0);
    std::filesystem::rename(at("input"), at("original"));
    const run_result normal_restore = run_program(folder, {share_names("input").front()});
    ASSERT_EQ(normal_restore.status, 0);
    for (const std::string& fault : {no_threads_after(0), no_threads_after(1)}) {
        SCOPED_TRACE(fault);
        empty_folder();
        write_file(at("input"), data);
        // The same bytes on the console as a run with every worker.
        const run_result split = run_with_seam(folder, {"input"}, fault);
        EXPECT_EQ(split.output, normal_split.output);
        const auto set = members("input");
        ASSERT_EQ(set.size(), 2U);
        EXPECT_TRUE(xor_of_members(set) == data);
        std::filesystem::rename(at("input"), at("original"));
        const run_result restore = run_with_seam(folder, {share_names("input").front()}, fault);
        EXPECT_EQ(restore.output, normal_restore.output);
        EXPECT_TRUE(read_file(at("input")) == data);
    }
}

TEST_F(ScarceResources, FailingSecureSourceLeavesNoSet)
{
    // At its first call the digits cannot be drawn: nothing is created.
    write_file(at("input"), pseudo_random_bytes(6000000, 25));
    run_result result = run_with_seam(folder, {"input"}, random_fails_from(1));
    expect_output(result.output, "split_random_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"input"});

    // Part-way through the data, once blocks before it were written: the
    // members stay, empty.
    result = run_with_seam(folder, {"input"}, random_fails_from(13));
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.output.find("?ERROR - Random number generation failure."), std::string::npos);
    EXPECT_EQ(result.output.find("completed"), std::string::npos);
    expect_emptied("input");
    expect_restore_refuses("input");
}

// Every place of every pad is asked of the secure source itself, however
// the program divides its draws into the source's calls: with the source
// marking each byte it gives, a zero input splits into two members of
// those marks alone, and a place it was never asked for holds a zero in
// both (the working memory starts zeroed). Past a draw piece of 64 KiB,
// and a block's edge, on several workers.
TEST_F(ScarceResources, EveryPadPlaceIsAskedOfTheSecureSource)
{
    constexpr std::size_t size = 2 * 1024 * 1024 + 3;
    write_file(at("input"), std::string(size, '\0'));
    const run_result result =
        run_with_seam(folder, {"input"}, windows() ? "BCryptGenRandom:1+:marked" : "RAND_bytes:1+:marked");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<std::string> names = share_names("input");
    ASSERT_EQ(names.size(), 2U);
    for (const std::string& name : names) {
        const std::string member = read_file(at(name));
        ASSERT_EQ(member.size(), size + 2) << name;
        const std::size_t unmarked = member.find_first_not_of('\x5A');
        EXPECT_EQ(unmarked, size) << name << ": a place no call of the source filled";
        EXPECT_EQ(member.substr(size), std::string("\x00\x55", 2)) << name;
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

// A program without sanitizers, under POSIX limits.
class ProcessLimits : public PosixTest {
protected:
    void SetUp() override
    {
        PosixTest::SetUp();
        if (!IsSkipped() && sanitized)
            GTEST_SKIP() << "POSIX limits on a program without sanitizers";
    }
};

TEST_F(ProcessLimits, TightLimitsEndInAPairOrACompletedRun)
{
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

// A folder on a file system of only 256 KiB, for as long as the test runs.
class FullDisk : public needing<FaultTest, need::root> {
protected:
    void SetUp() override
    {
        needing::SetUp();
        if (IsSkipped())
            return;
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
