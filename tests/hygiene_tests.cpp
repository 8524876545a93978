// What the program keeps from leaking or from being turned against it: a
// closed pipe or a file size limit is an error, not a signal; closed
// standard descriptors never become share files; files are the owner's
// alone whatever the umask; no core dump holds the secrets; and a random
// source planted beside the Windows program is never loaded.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_fixtures.h"

namespace {

class PosixHygiene : public PosixTest {};
class CoreDumps : public ShimTest {};
class WindowsHygiene : public WindowsTest {};

TEST_F(PosixHygiene, ClosedPipeAndFileSizeLimitAreErrorsNotSignals)
{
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

TEST_F(PosixHygiene, ClosedStandardDescriptorsTakeNoShareFile)
{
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

TEST_F(PosixHygiene, FilesAreOwnerOnlyWhateverTheUmask)
{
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

TEST_F(CoreDumps, CoreDumpsAreOffWhateverTheLimitAtTheStart)
{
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

TEST_F(WindowsHygiene, PlantedRandomSourceBesideTheProgramIsNeverLoaded)
{
    if (planted_dll.empty())
        GTEST_SKIP() << "no fake bcrypt.dll to plant: no --planted-dll=PATH given";
    // The fake answers zeros: with it, a short input would stand in clear in
    // one share file.
    std::filesystem::copy_file(planted_dll, program_folder() + "/bcrypt.dll",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string data = "a secret of a few bytes";
    write_file(at("secret"), data);
    setenv("WINEDLLOVERRIDES", "bcrypt=n,b", 1);
    const run_result result = run_program(folder, {"secret"});
    unsetenv("WINEDLLOVERRIDES");
    std::filesystem::remove(program_folder() + "/bcrypt.dll");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("Split file completed."), std::string::npos);
    const auto set = members("secret");
    ASSERT_EQ(set.size(), 2U);
    for (const auto& member : set)
        EXPECT_NE(member.substr(0, data.size()), data);
    EXPECT_EQ(xor_of_members(set), data);
}

}  // namespace
