// The seam itself, end to end on either program: the fault program runs as
// the program does when no fault is set, fails the call a fault names with
// the failure the program reports as it would the system's, and logs each
// event; the release program holds no trace of it.
#include <string>
#include <vector>

#include "seam_fixtures.h"

namespace {

class SeamSmoke : public SeamTest {};
class ReleaseWithoutSeam : public EndToEnd {};

// The write of the restored file, as each system's platform makes it.
std::string restored_write_fault()
{
    return runner.empty() ? "pwrite:1:EIO" : "WriteFile@*.partial:1:ERROR_DISK_FULL";
}

TEST_F(SeamSmoke, WithoutAFaultTheFaultProgramSplitsAndLogsEachStep)
{
    const std::string data = pseudo_random_bytes(100000, 3);
    write_file(at("input"), data);
    const run_result split = run_with_seam(folder, {"input"}, "", log_path());
    expect_output(split.output, "split_100000_two");
    EXPECT_EQ(split.status, 0);
    const auto names = share_names("input");
    ASSERT_EQ(names.size(), 2U);
    EXPECT_EQ(xor_of_members(members("input")), data);
    const auto lines = log_lines(log_path());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::size_t created = created_line(lines, name);
        const std::size_t written = first_line(lines, "write " + name + " 0 100000");
        const std::size_t synced = first_line(lines, "sync " + name);
        const std::size_t closed = first_line(lines, "close " + name);
        EXPECT_LT(created, written);
        EXPECT_LT(written, synced);
        EXPECT_LT(synced, closed);
        EXPECT_LT(closed, lines.size());
    }
    EXPECT_EQ(first_line_starting(lines, "fault "), lines.size());
}

TEST_F(SeamSmoke, AFailedWriteOfTheRestoredFileFailsTheRestore)
{
    const auto names = make_set("input", pseudo_random_bytes(100000, 4));
    const run_result restore = run_with_seam(folder, {names.front()}, restored_write_fault(), log_path());
    expect_output(restore.output, "restore_write_failure");
    EXPECT_EQ(restore.status, 255);
    EXPECT_FALSE(exists(at("input")));
    EXPECT_TRUE(partial_files("input").empty());
    const auto lines = log_lines(log_path());
    EXPECT_LT(first_line(lines, runner.empty() ? "fault pwrite 1 EIO" : "fault WriteFile 1 ERROR_DISK_FULL"),
              lines.size());
}

TEST_F(SeamSmoke, ASettingThatCannotBeReadEndsTheRun)
{
    // A test's mistake must never pass for a run without the fault.
    const char* const settings[] = {
        "pwrite:first:EIO", "pwrite:0:EIO", "pwrite:1:NO_SUCH_ERROR", "pwrite:1", "pwrite@input", "pwrite:1x:EIO",
        ":1:EIO", "pwrite:1:EIO,", "pwrite:1:EIO,,open:1:EIO",
    };
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        write_file(at("input"), "abc");
        const run_result run = run_with_seam(folder, {"input"}, setting);
        EXPECT_EQ(run.status, 97);
        EXPECT_TRUE(share_names("input").empty());
        empty_folder();
    }
}

TEST_F(ReleaseWithoutSeam, TheReleaseProgramHoldsNoFaultsAndReadsNoSetting)
{
    // Nothing in the program names the setting, and a run with it set (to
    // a fault that would fail the first create) completes.
    const std::string program = read_file(program_path);
    EXPECT_EQ(program.find("VASTREL2_SEAM_FAULTS"), std::string::npos);
    EXPECT_EQ(program.find("VASTREL2_SEAM_LOG"), std::string::npos);
    write_file(at("input"), "abc");
    const run_result split = run_in_child(folder, [&]() {
        setenv("VASTREL2_SEAM_FAULTS", "open:1+:EIO,CreateFileW:1+:ERROR_ACCESS_DENIED", 1);
        setenv("VASTREL2_SEAM_LOG", path_for_program(folder + ".log").c_str(), 1);
        alarm(60);
        return exec_program({"input"}, "vastrel2.exe");
    });
    expect_output(split.output, "split_abc_two");
    EXPECT_EQ(split.status, 0);
    EXPECT_EQ(share_names("input").size(), 2U);
    EXPECT_FALSE(exists(folder + ".log"));
}

}  // namespace
