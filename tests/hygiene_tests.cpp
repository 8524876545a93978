// What the program keeps from leaking or from being turned against it: a
// closed pipe or a file size limit is an error, not a signal; closed
// standard descriptors never become share files; files are the owner's
// alone whatever the umask; no core dump holds the secrets; and a random
// source planted beside the Windows program is never loaded, even where
// the search for libraries cannot be restricted at the start.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_fixtures.h"
#include "seam_fixtures.h"

namespace {

class PosixHygiene : public PosixTest {};
class WindowsHygiene : public WindowsTest {};
// Through the fault program's table, on both programs: a row that one
// program alone can meet says why.
class Hygiene : public SeamTest {};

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

TEST_F(Hygiene, CoreDumpsAreOffWhateverTheLimitAtTheStart)
{
    if (!runner.empty())
        GTEST_SKIP() << "Windows writes no core file of a console program: there is no limit to lower";
    rlimit start{};
    getrlimit(RLIMIT_CORE, &start);
    if (start.rlim_max == 0 && geteuid() != 0)
        GTEST_SKIP() << "core files are forbidden here and cannot be allowed";
    // A core file holds the data and its pads side by side, and outlives
    // the run: a program started where core files are unlimited must still
    // forbid them, and other programs' reading of its memory, before any
    // share byte exists. The fault program logs the limits in force at its
    // first write to a file.
    const auto unlimited_and_logged = [&](const std::vector<std::string>& args) {
        std::remove(log_path().c_str());
        return run_prepared(folder, args, [&]() {
            rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
            if (setrlimit(RLIMIT_CORE, &limit) != 0) {
                limit = {start.rlim_max, start.rlim_max};
                if (setrlimit(RLIMIT_CORE, &limit) != 0)
                    _exit(97);
            }
            setenv("VASTREL2_SEAM_FAULTS", "", 1);
            setenv("VASTREL2_SEAM_LOG", log_path().c_str(), 1);
        }, seam_program);
    };
    const auto limits_line = [&]() {
        for (const auto& line : log_lines(log_path()))
            if (line.rfind("limits ", 0) == 0)
                return line;
        return std::string("no write was logged");
    };
    write_file(at("input"), pseudo_random_bytes(300000, 28));
    ASSERT_EQ(unlimited_and_logged({"input"}).status, 0);
    EXPECT_EQ(limits_line(), "limits core 0 dumpable 0");

    std::filesystem::rename(at("input"), at("original"));
    ASSERT_EQ(unlimited_and_logged({share_names("input").front()}).status, 0);
    EXPECT_EQ(limits_line(), "limits core 0 dumpable 0");
}

// Runs `run` with the fake bcrypt.dll beside the program in `program_folder`
// (its runner's copy), and Wine told to take a native bcrypt.dll where it
// finds one; the fake goes afterwards.
run_result beside_planted_random_source(const std::string& program_folder, const std::function<run_result()>& run)
{
    std::filesystem::copy_file(planted_dll, program_folder + "/bcrypt.dll",
                               std::filesystem::copy_options::overwrite_existing);
    setenv("WINEDLLOVERRIDES", "bcrypt=n,b", 1);
    const run_result result = run();
    unsetenv("WINEDLLOVERRIDES");
    std::filesystem::remove(program_folder + "/bcrypt.dll");
    return result;
}

// The fake answers zeros: with it, a short input would stand in clear in
// one share file.
constexpr char secret[] = "a secret of a few bytes";

// The split of `secret` completed, its set whole, and no member holds it in
// clear.
void expect_not_in_clear(const run_result& result, const std::vector<std::string>& set)
{
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("Split file completed."), std::string::npos) << result.output;
    ASSERT_EQ(set.size(), 2U);
    for (const auto& member : set)
        EXPECT_NE(member.substr(0, sizeof secret - 1), secret);
    EXPECT_EQ(xor_of_members(set), secret);
}

TEST_F(WindowsHygiene, PlantedRandomSourceBesideTheProgramIsNeverLoaded)
{
    if (planted_dll.empty())
        GTEST_SKIP() << "no fake bcrypt.dll to plant: no --planted-dll=PATH given";
    write_file(at("secret"), secret);
    const run_result result =
        beside_planted_random_source(program_folder(), [&]() { return run_program(folder, {"secret"}); });
    expect_not_in_clear(result, members("secret"));
}

// The fault program's folder under its runner.
std::string seam_program_folder()
{
    const std::string copy = program_copy("vastrel2.exe", seam_program);
    return copy.substr(0, copy.find_last_of('/'));
}

TEST_F(Hygiene, PlantedRandomSourceIsNotLoadedWhereTheSearchCannotBeRestricted)
{
    if (runner.empty())
        GTEST_SKIP() << "the POSIX program loads no library by a search: its random source is linked in";
    if (planted_dll.empty())
        GTEST_SKIP() << "no fake bcrypt.dll to plant: no --planted-dll=PATH given";
    // The restriction of the search at the start fails, as on a Windows 7
    // without the update that brought it: the random source is still
    // System32's, loaded by a search of System32 alone or by its full path,
    // never by a search that starts beside the program.
    const std::string no_such_function = "GetProcAddress@SetDefaultDllDirectories:1:127";  // no such procedure
    struct restriction_case {
        const char* what;
        std::string faults;
    };
    const restriction_case cases[] = {
        {"SetDefaultDllDirectories not there, SetDllDirectoryW failing",
         no_such_function + ",SetDllDirectoryW:1:ERROR_NOT_SUPPORTED"},
        {"both there, both failing",
         "SetDefaultDllDirectories:1:ERROR_ACCESS_DENIED,SetDllDirectoryW:1:ERROR_ACCESS_DENIED"},
        {"SetDefaultDllDirectories not there, and the System32-only search unknown to the loader: the full path",
         no_such_function + ",LoadLibraryExW:1+:ERROR_INVALID_PARAMETER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at("secret"), secret);
        const run_result result = beside_planted_random_source(
            seam_program_folder(), [&]() { return run_with_seam(folder, {"secret"}, c.faults, log_path()); });
        expect_not_in_clear(result, members("secret"));
        const auto lines = log_lines(log_path());
        EXPECT_LT(first_line_starting(lines, "fault "), lines.size()) << "no fault was met";
        empty_folder();
    }
}

TEST_F(Hygiene, SearchIsRestrictedToSystem32BeforeAnyLibraryIsLoaded)
{
    if (runner.empty())
        GTEST_SKIP() << "the POSIX program loads no library by a search: its random source is linked in";
    if (planted_dll.empty())
        GTEST_SKIP() << "no fake bcrypt.dll to plant: no --planted-dll=PATH given";
    // What the restriction at the start guards against, a library that
    // something loads by its plain name after the start, Wine never shows
    // with this program: what is loaded after the start is the random
    // source alone, which is always loaded from System32. The fault
    // program's log shows the restriction in force before that load: the
    // search limited to System32, and, for a system without that limit,
    // the current folder taken out of it.
    write_file(at("secret"), secret);
    const run_result result = beside_planted_random_source(
        seam_program_folder(), [&]() { return run_with_seam(folder, {"secret"}, "", log_path()); });
    expect_not_in_clear(result, members("secret"));
    const auto lines = log_lines(log_path());
    const std::size_t restricted = first_line(lines, "dll SetDefaultDllDirectories 800");  // System32 only
    const std::size_t first_load = first_line_starting(lines, "dll LoadLibrary");
    ASSERT_LT(first_load, lines.size()) << "no library was loaded";
    EXPECT_LT(restricted, first_load) << "the search was not restricted to System32 before " << lines[first_load];
    const std::size_t no_current_folder = first_line(lines, "dll SetDllDirectoryW \"\"");
    EXPECT_LT(no_current_folder, first_load) << "the current folder was left in the search before "
                                             << lines[first_load];
}

}  // namespace

namespace {

class SeamWipes : public SeamTest {};

// The working memory that held data, pads or restored bytes is all zeros
// when each program gives it back, in a split, a restore and a split that
// fails part-way (the fault program checks every anonymous mapping, or
// every allocation on Windows, as it goes: seam_faults.h).
TEST_F(SeamWipes, WorkingMemoryIsWipedBeforeItIsGivenBack)
{
    const std::string data = pseudo_random_bytes(700000, 51);
    struct wipe_case {
        const char* what;
        std::function<run_result()> run;
    };
    const wipe_case cases[] = {
        {"a split", [&]() {
             write_file(at("source"), data);
             return run_with_seam(folder, {"source"}, "", log_path());
         }},
        {"a restore", [&]() {
             const auto names = make_set("source", data);
             return run_with_seam(folder, {names.front()}, "", log_path());
         }},
        {"a split whose third write fails", [&]() {
             write_file(at("source"), data);
             return run_with_seam(folder, {"source"},
                                  runner.empty() ? "pwrite@source-s*:3:ENOSPC" : "WriteFile@source-s*:3:ERROR_DISK_FULL",
                                  log_path());
         }},
    };
    for (const wipe_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(log_path().c_str());
        (void)c.run();
        const auto lines = log_lines(log_path());
        EXPECT_LT(first_line_starting(lines, "release "), lines.size()) << "no working memory was given back";
        const std::size_t unwiped = first_line_starting(lines, "unwiped ");
        EXPECT_EQ(unwiped, lines.size()) << lines[unwiped < lines.size() ? unwiped : 0];
        empty_folder();
    }
}

}  // namespace
