// Inputs that fail, change or are odd: a read that fails at once or
// part-way, a member that ends early or changes size, an input rewritten
// during the split, names at the length limit or beyond any code page or
// UTF-8, and files that are not regular. Each is a read failure or a clean
// refusal, never a set that a restore takes for whole.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_fixtures.h"
#include "seam_fixtures.h"

namespace {

// Where the seam is needed to fail the read, the fault program fails it (a
// POSIX run as a user other than root); elsewhere the system fails it.
class ReadFailures : public SeamTest {};
class ShortMembers : public FaultTest {};
// Through the fault program's table, on both programs.
class InjectedReadFailures : public SeamTest {
protected:
    // The call that reads a file, and an I/O error, on the program's system.
    std::string read_call() const { return runner.empty() ? "pread" : "ReadFile"; }
    std::string io_error() const { return runner.empty() ? "EIO" : "ERROR_IO_DEVICE"; }
    // The call that reports a file's size.
    std::string size_call() const { return runner.empty() ? "fstat" : "GetFileSizeEx"; }
};
class Names : public FaultTest {};
class PosixInputs : public PosixTest {};

TEST_F(ReadFailures, InputThatFailsAtOnceLeavesNoTrailer)
{
    // Reading a process's memory from address 0 fails with an I/O error. The
    // program makes itself undumpable, and then only root may open its
    // memory: another user meets the same failure through the seam.
    run_result result;
    if (geteuid() == 0 || !runner.empty()) {
        std::filesystem::create_symlink("/proc/self/mem", at("memory"));
        result = run_program(folder, {"memory"});
    } else {
        write_file(at("memory"), "");
        result = run_with_seam(folder, {"memory"}, "pread@memory:1+:EIO");
    }
    expect_output(result.output, "split_read_failure");
    EXPECT_EQ(result.status, 255);
    const auto set = members("memory");
    ASSERT_EQ(set.size(), 2U);
    for (const auto& member : set)
        EXPECT_EQ(member, "");
}

TEST_F(ShortMembers, MemberThatEndsEarlyIsAReadFailure)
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

TEST_F(InjectedReadFailures, InputThatFailsPartWayLeavesASetNoRestorePasses)
{
    write_file(at("input"), pseudo_random_bytes(300000, 5));
    const run_result result = run_with_seam(folder, {"input"}, read_call() + "@input>150000:1+:" + io_error());
    expect_output(result.output, "split_read_failure_300000");
    EXPECT_EQ(result.status, 255);
    expect_emptied("input");
    expect_restore_refuses("input");
}

TEST_F(InjectedReadFailures, MemberThatFailsOrChangesSizeIsAReadFailure)
{
    struct member_fault {
        std::string fault;
        const char* expectation;
    };
    const member_fault cases[] = {
        {read_call() + "@source-s*>150000:1+:" + io_error(), "restore_read_failure_300002"},  // an I/O error part-way
        {size_call() + "@source-s*:1+:size=100", "restore_read_failure_300102"},   // shrank after the probe
        {size_call() + "@source-s*:1+:size=-100", "restore_read_failure_299902"},  // grew after the probe
    };
    write_file(at("source"), pseudo_random_bytes(300000, 6));
    ASSERT_EQ(run_program(folder, {"source"}).status, 0);
    std::filesystem::rename(at("source"), at("original"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const run_result result = run_with_seam(folder, {share_names("source").back()}, c.fault);
        expect_output(result.output, c.expectation);
        EXPECT_EQ(result.status, 255);
        EXPECT_FALSE(exists(at("source")));
    }
}

TEST_F(InjectedReadFailures, InputRewrittenDuringTheSplitIsAReadFailure)
{
    if (!runner.empty())
        GTEST_SKIP() << "the Windows program shares its input with readers alone: no other program can rewrite it";
    write_file(at("input"), pseudo_random_bytes(600000, 10));
    const run_result result = run_with_seam(folder, {"input"}, read_call() + "@input>300000:1:rewrite");
    expect_output(result.output, "split_rewritten");
    EXPECT_EQ(result.status, 255);
    expect_emptied("input");
    expect_restore_refuses("input");
}

TEST_F(Names, LongNamesSplitUntilTheShareNamesNoLongerFit)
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

TEST_F(Names, NamesBeyondAnyCodePageSplitAndRestore)
{
    const std::string name = "機密メモ \xC3\xA9\xF0\x9F\x94\x91.txt";  // Japanese, an accent, an emoji
    write_file(at(name), "abc");
    expect_output(run_program(folder, {name}).output, "split_abc_two");
    const auto names = share_names(name);
    ASSERT_EQ(names.size(), 2U);
    std::filesystem::rename(at(name), at("original"));
    expect_output(run_program(folder, {names.front()}).output, "restore_abc");
    EXPECT_EQ(read_file(at(name)), "abc");
}

TEST_F(PosixInputs, NamesThatAreNotUtf8SplitAndRestore)
{
    const std::string name = "bad \xFF\xFE \xC3(.bin";
    write_file(at(name), "abc");
    expect_output(run_program(folder, {name}).output, "split_abc_two");
    std::filesystem::rename(at(name), at("original"));
    expect_output(run_program(folder, {share_names(name).front()}).output, "restore_abc");
    EXPECT_EQ(read_file(at(name)), "abc");
}

TEST_F(PosixInputs, OnlyRegularFilesAreRead)
{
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

}  // namespace
