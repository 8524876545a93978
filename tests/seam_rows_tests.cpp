// One table of faults, each a system call the platform makes in a split or
// a restore failing at its first or a later call, run through the seam
// against both programs: each row names the Windows call and the POSIX call
// that plays the same part, and the outcome both must show. A row checks
// the whole console output, the exit status, that nothing is left under a
// name that is not whole, that no share byte is written after a failed
// draw, and that the run made again without the fault completes. Inputs
// are one block (100000 bytes), so that no row depends on the block size.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "seam_fixtures.h"

namespace {

enum class operation { split, restore };

// What a run with the row's fault leaves.
enum class outcome {
    refused,    // failed before any member or restored file was made: none is there
    emptied,    // a split that failed: each member it made is there, emptied
    nothing,    // a restore that failed: no file under the target's name, no partial file
    completed,  // the run completed, its files whole
    // A split that failed at a member's close, once every member was whole
    // and synced: the members stay, whole (the run cannot empty a file it
    // has closed).
    closed_whole,
    // A split whose emptying failed too: what the members hold is no set
    // that a restore accepts.
    unrestorable,
};

// A part names a file by its own name: under Wine the program names paths
// in full, and the test folder's name is random ("-s" can be in it).
struct seam_row {
    const char* name;  // the test's name
    operation what;
    // The faults for each program (seam_faults.h); in a restore {first} and
    // {second} stand for the members' names. nullptr where the other system
    // has no call that plays the part.
    const char* windows;
    const char* posix;
    const char* expected;  // tests/expected/<expected>.txt
    outcome result;
    bool draw_fails = false;  // the random source, or its lookup, is what fails
};

constexpr std::size_t input_size = 100000;

// clang-format off
const seam_row rows[] = {
    // The split: the input opened, its identity read and locked, the names
    // tested, a name drawn, the members created, the data read, drawn and
    // written, every member synced, the trailers written and synced, all
    // closed.
    {"SplitInputOpen", operation::split,
     "CreateFileW@source:1:ERROR_ACCESS_DENIED", "open@source:1:EACCES", "split_input_open", outcome::refused},
    {"SplitInputType", operation::split,
     "GetFileType@source:1:ERROR_INVALID_HANDLE", "fstat@source:1:EIO", "split_input_open", outcome::refused},
    {"SplitInputSize", operation::split,
     "GetFileSizeEx@source:1:ERROR_IO_DEVICE", "fstat@source:2:EIO", "split_input_open", outcome::refused},
    {"SplitInputSizeAtEnd", operation::split,
     "GetFileSizeEx@source:2:ERROR_IO_DEVICE", "fstat@source:3:EIO", "split_read_failure_at_end_100000",
     outcome::emptied},
    {"SplitInputTimes", operation::split,
     "GetFileInformationByHandleEx@source:1:ERROR_IO_DEVICE", "fstat@source:2:EIO", "split_input_open",
     outcome::refused},
    {"SplitInputTimesAtEnd", operation::split,
     "GetFileInformationByHandleEx@source:2:ERROR_IO_DEVICE", "fstat@source:3:EIO", "split_read_failure_at_end_100000",
     outcome::emptied},
    {"SplitInputLockedElsewhere", operation::split,
     "LockFileEx@source:1:ERROR_LOCK_VIOLATION", "flock@source:1:EAGAIN", "split_input_open", outcome::refused},
    {"SplitInputLockUnsupported", operation::split,
     "LockFileEx@source:1:ERROR_NOT_SUPPORTED", "flock@source:1:EINVAL", "split_100000_two", outcome::completed},
    {"SplitNameTestFails", operation::split,
     "GetFileAttributesW@source-s*:1+:ERROR_ACCESS_DENIED", "lstat@source-s*:1+:EACCES", "split_100000_two", outcome::completed},
    {"SplitNameTestAfterCreate", operation::split,
     "GetFileAttributesW@source-s*:10+:ERROR_ACCESS_DENIED", "lstat@source-s*:10+:EACCES", "split_100000_two",
     outcome::completed},
    {"SplitNameDraw", operation::split,
     "BCryptGenRandom:1:ERROR_GEN_FAILURE", "RAND_bytes:1:EIO", "split_random_failure", outcome::refused, true},
    {"SplitPadDraw", operation::split,
     "BCryptGenRandom:2:ERROR_GEN_FAILURE", "RAND_bytes:2:EIO", "split_random_failure_in_data_100000",
     outcome::emptied, true},
    // The random source is found at run time: a bcrypt.dll that cannot be
    // loaded, from System32 by either way, or that has no generator in it,
    // is a draw that failed, never one taken as made.
    {"SplitRandomLibraryNotLoaded", operation::split,
     "LoadLibraryExW@bcrypt.dll:1:ERROR_MOD_NOT_FOUND", nullptr, "split_random_failure", outcome::refused, true},
    {"SplitRandomLibraryPathUnknown", operation::split,
     "LoadLibraryExW@bcrypt.dll:1:ERROR_INVALID_PARAMETER,GetSystemDirectoryW:1:ERROR_ACCESS_DENIED", nullptr,
     "split_random_failure", outcome::refused, true},
    {"SplitRandomLibraryNotLoadedByPath", operation::split,
     "LoadLibraryExW@bcrypt.dll:1:ERROR_INVALID_PARAMETER,LoadLibraryW:1:ERROR_MOD_NOT_FOUND", nullptr,
     "split_random_failure", outcome::refused, true},
    {"SplitRandomSourceNotFound", operation::split,
     "GetProcAddress@BCryptGenRandom:1:ERROR_PROC_NOT_FOUND", nullptr, "split_random_failure", outcome::refused, true},
    {"SplitFirstMemberCreate", operation::split,
     "CreateFileW@source-s*:1:ERROR_ACCESS_DENIED", "open@source-s*:1:EACCES", "split_create_failure", outcome::emptied},
    {"SplitSecondMemberCreate", operation::split,
     "CreateFileW@source-s*:2:ERROR_DISK_FULL", "open@source-s*:2:ENOSPC", "split_create_failure", outcome::emptied},
    {"SplitInputRead", operation::split,
     "ReadFile@source:1:ERROR_IO_DEVICE", "pread@source:1:EIO", "split_read_failure_100000", outcome::emptied},
    {"SplitInputReadAtEnd", operation::split,
     "ReadFile@source:2:ERROR_IO_DEVICE", "pread@source:2:EIO", "split_read_failure_at_end_100000", outcome::emptied},
    {"SplitDataWrite", operation::split,
     "WriteFile@source-s*:1:ERROR_DISK_FULL", "pwrite@source-s*:1:ENOSPC", "split_write_failure", outcome::emptied},
    {"SplitTrailerWrite", operation::split,
     "WriteFile@source-s*>100000:1:ERROR_DISK_FULL", "pwrite@source-s*>100000:1:ENOSPC", "split_write_failure",
     outcome::emptied},
    {"SplitDataSync", operation::split,
     "FlushFileBuffers@source-s*:1:ERROR_IO_DEVICE", "fsync@source-s*:1:EIO", "split_write_failure", outcome::emptied},
    {"SplitTrailerSync", operation::split,
     "FlushFileBuffers@source-s*:4:ERROR_IO_DEVICE", "fsync@source-s*:4:EIO", "split_write_failure", outcome::emptied},
    {"SplitMemberClose", operation::split,
     "CloseHandle@source-s*:4:ERROR_IO_DEVICE", "close@source-s*:4:EIO", "split_write_failure_after_read_back", outcome::closed_whole},
    {"SplitFirstMemberClose", operation::split,
     "CloseHandle@source-s*:3:ERROR_IO_DEVICE", "close@source-s*:3:EIO", "split_write_failure_after_read_back", outcome::closed_whole},
    {"SplitInputClose", operation::split,
     "CloseHandle@source:1:ERROR_IO_DEVICE", "close@source:1:EIO", "split_100000_two", outcome::completed},
    // The members read back from the medium once the set is whole and
    // synced: through a second handle (Windows: without buffering), or a
    // second descriptor with the cached pages dropped (POSIX: direct reads
    // where pages stay; the member's own descriptor where it cannot be
    // opened again). A member that reads back other bytes, fewer, or not
    // at all, or that cannot be read past the cache, is no set: the split
    // fails with the write's pair and empties its members. The members are
    // read nowhere else in a split, so the first read is the read-back's;
    // the third is the first trailer's.
    {"SplitReadBackDiffers", operation::split,
     "ReadFile@source-s*:1:flip", "pread@source-s*:1:flip", "split_write_failure_after_read_back", outcome::emptied},
    {"SplitReadBackError", operation::split,
     "ReadFile@source-s*:1:ERROR_IO_DEVICE", "pread@source-s*:1:EIO", "split_write_failure", outcome::emptied},
    {"SplitReadBackShort", operation::split,
     "ReadFile@source-s*:2:end", "pread@source-s*:2:end", "split_write_failure", outcome::emptied},
    {"SplitTrailerReadBackDiffers", operation::split,
     "ReadFile@source-s*:4:flip", "pread@source-s*:4:flip", "split_write_failure_after_read_back", outcome::emptied},
    {"SplitReadBackRefused", operation::split,
     "ReOpenFile@source-s*:1:ERROR_INVALID_PARAMETER", "mincore:1+:EIO,fcntl@source-s*:1+:EINVAL",
     "split_write_failure", outcome::emptied},
    {"SplitPagesStay", operation::split, nullptr, "mincore:1+:EIO", "split_100000_two", outcome::completed},
    {"SplitReadBackReopen", operation::split, nullptr, "open@source-s*:3:EACCES", "split_100000_two", outcome::completed},
    // A failed split empties its members: the truncate runs only then. A
    // member that cannot be emptied keeps what it holds.
    {"SplitEmptyingPointer", operation::split,
     "WriteFile@source-s*:4:ERROR_DISK_FULL,SetFilePointerEx@source-s*:1:ERROR_IO_DEVICE",
     "pwrite@source-s*:4:ENOSPC,ftruncate@source-s*:1:EIO", "split_write_failure", outcome::unrestorable},
    {"SplitEmptyingEnd", operation::split,
     "WriteFile@source-s*:4:ERROR_DISK_FULL,SetEndOfFile@source-s*:2:ERROR_IO_DEVICE",
     "pwrite@source-s*:4:ENOSPC,ftruncate@source-s*:2:EIO", "split_write_failure", outcome::unrestorable},
    // What the split survives: fewer threads, a console that takes nothing.
    {"SplitNoWorkerThread", operation::split,
     "CreateThread:1:ERROR_NOT_ENOUGH_MEMORY", "pthread_create:1:EAGAIN", "split_100000_two", outcome::completed},
    {"SplitNoSyncThread", operation::split,
     "CreateThread:2+:ERROR_NOT_ENOUGH_MEMORY", "pthread_create:2+:EAGAIN", "split_100000_two", outcome::completed},
    {"SplitNoMemory", operation::split,
     "VirtualAlloc:1:ERROR_NOT_ENOUGH_MEMORY", "mmap:1:ENOMEM", "split_no_memory", outcome::refused},
    {"SplitArgumentsMemory", operation::split,
     "HeapAlloc:1:ERROR_NOT_ENOUGH_MEMORY", nullptr, "split_no_memory", outcome::refused},
    // The command line: split by the shell's parser where the C runtime's
    // cannot split it; where neither can, the run has no path at all.
    {"SplitArgumentsByTheShell", operation::split,
     "__wgetmainargs:1:ERROR_NOT_ENOUGH_MEMORY", nullptr, "split_100000_two", outcome::completed},
    {"SplitArgumentsByTheShellMemory", operation::split,
     "__wgetmainargs:1:ERROR_NOT_ENOUGH_MEMORY,HeapAlloc:1:ERROR_NOT_ENOUGH_MEMORY", nullptr, "split_no_memory",
     outcome::refused},
    {"SplitArgumentsShellLibraryNotLoaded", operation::split,
     "__wgetmainargs:1:ERROR_NOT_ENOUGH_MEMORY,LoadLibraryExW@shell32.dll:1:ERROR_MOD_NOT_FOUND", nullptr,
     "no_arguments", outcome::refused},
    {"SplitArgumentsShellParserNotFound", operation::split,
     "__wgetmainargs:1:ERROR_NOT_ENOUGH_MEMORY,GetProcAddress@CommandLineToArgvW:1:ERROR_PROC_NOT_FOUND", nullptr,
     "no_arguments", outcome::refused},
    // The search for libraries restricted where kernel32.dll cannot be
    // found to look up its restriction: the run goes on.
    {"SplitKernelNotFound", operation::split,
     "GetModuleHandleW@kernel32.dll:1:ERROR_MOD_NOT_FOUND", nullptr, "split_100000_two", outcome::completed},
    {"SplitConsoleWriteLost", operation::split,
     "WriteFile@stdout:20:ERROR_GEN_FAILURE", "write@stdout:20:EIO", "split_100000_two_console_write_lost",
     outcome::completed},
    {"SplitConsoleColour", operation::split,
     "SetConsoleTextAttribute:1+:ERROR_INVALID_HANDLE", "isatty@stdout:1+:ENOTTY", "split_100000_two",
     outcome::completed},
    {"SplitConsoleMode", operation::split,
     "GetConsoleMode:1+:ERROR_INVALID_HANDLE", nullptr, "split_100000_two", outcome::completed},

    // The restore: the members opened and read, the target's name tested,
    // the partial file created and marked, the data read and written, the
    // file synced, unmarked, named, shown, synced again and closed.
    {"RestoreFirstMemberOpen", operation::restore,
     "CreateFileW@{first}:1:ERROR_ACCESS_DENIED", "open@{first}:1:EACCES", "restore_member_cannot_open",
     outcome::nothing},
    {"RestoreSecondMemberOpen", operation::restore,
     "CreateFileW@{second}:1:ERROR_SHARING_VIOLATION", "open@{second}:1:EACCES", "restore_member_cannot_open",
     outcome::nothing},
    {"RestoreMemberType", operation::restore,
     "GetFileType@{first}:1:ERROR_INVALID_HANDLE", "fstat@{first}:1:EIO", "restore_member_cannot_open",
     outcome::nothing},
    {"RestoreMemberSize", operation::restore,
     "GetFileSizeEx@{first}:1:ERROR_IO_DEVICE", "fstat@{first}:2:EIO", "restore_member_cannot_open",
     outcome::nothing},
    {"RestoreLaterMemberTimes", operation::restore,
     "GetFileInformationByHandleEx@{second}:1:ERROR_IO_DEVICE", "fstat@{second}:2:EIO",
     "restore_member_cannot_open", outcome::nothing},
    {"RestoreNameTestFails", operation::restore,
     "GetFileAttributesW@*source*:1+:ERROR_ACCESS_DENIED", "lstat@*source*:1+:EACCES", "restore_100000_two",
     outcome::completed},
    {"RestorePartialMemory", operation::restore,
     "HeapAlloc:2:ERROR_NOT_ENOUGH_MEMORY", "readlink:1:ENOENT,malloc:1:ENOMEM", "restore_create_failure_100000",
     outcome::nothing},
    {"RestoreCreate", operation::restore,
     "CreateFileW@*.partial:1:ERROR_ACCESS_DENIED", "readlink:1:ENOENT,open@.*.partial:1:EACCES",
     "restore_create_failure_100000", outcome::nothing},
    {"RestoreMark", operation::restore,
     "mark@*.partial:1:ERROR_ACCESS_DENIED", "fchmod:1:EIO", "restore_create_failure_100000",
     outcome::nothing},
    {"RestoreFirstRead", operation::restore,
     "ReadFile@{first}:1:ERROR_IO_DEVICE", "pread@{first}:1:EIO", "restore_read_failure_100000", outcome::nothing},
    {"RestoreLaterRead", operation::restore,
     "ReadFile@{second}:2:ERROR_IO_DEVICE", "pread@{second}:2:EIO", "restore_read_failure_at_end_100000",
     outcome::nothing},
    {"RestoreWrite", operation::restore,
     "WriteFile@*.partial:1:ERROR_DISK_FULL", "pwrite:1:ENOSPC", "restore_write_failure", outcome::nothing},
    {"RestoreSync", operation::restore,
     "sync@*.partial:1:ERROR_IO_DEVICE", "sync@*.partial:1:EIO", "restore_write_failure", outcome::nothing},
    {"RestoreUnmark", operation::restore,
     "unmark@*.partial:1:ERROR_ACCESS_DENIED", nullptr, "restore_write_failure",
     outcome::nothing},
    {"RestoreRename", operation::restore,
     "name@*.partial:1:ERROR_ACCESS_DENIED", "name@*.partial:1:EACCES", "restore_write_failure_after_read_back",
     outcome::nothing},
    {"RestoreAttributesRead", operation::restore,
     "GetFileInformationByHandleEx@*source*:3:ERROR_IO_DEVICE", nullptr, "restore_write_failure_after_read_back", outcome::nothing},
    {"RestoreAttributes", operation::restore,
     "attributes@source:1:ERROR_ACCESS_DENIED", nullptr, "restore_write_failure_after_read_back",
     outcome::nothing},
    {"RestoreSyncNamed", operation::restore,
     "sync@source:1:ERROR_IO_DEVICE", "sync@source:1:EIO", "restore_write_failure_after_read_back", outcome::nothing},
    {"RestoreClose", operation::restore,
     "close@source:1:ERROR_IO_DEVICE", "close@source:1:EIO", "restore_write_failure_after_read_back", outcome::nothing},
    {"RestoreMemberClose", operation::restore,
     "CloseHandle@{first}:1:ERROR_IO_DEVICE", "close@{first}:1:EIO", "restore_100000_two", outcome::completed},
    // The restored file read back from the medium while it is still
    // hidden, and named only once it reads back as written. (POSIX's
    // unnamed file is "(unnamed).partial" until it has a name.)
    {"RestoreReadBackDiffers", operation::restore,
     "ReadFile@*.partial:1:flip", "pread@*.partial:1:flip", "restore_write_failure_after_read_back", outcome::nothing},
    {"RestoreReadBackError", operation::restore,
     "ReadFile@*.partial:1:ERROR_IO_DEVICE", "pread@*.partial:1:EIO", "restore_write_failure", outcome::nothing},
    {"RestoreReadBackShort", operation::restore,
     "ReadFile@*.partial:1:end", "pread@*.partial:1:end", "restore_write_failure", outcome::nothing},
    {"RestoreReadBackRefused", operation::restore,
     "ReOpenFile@*.partial:1:ERROR_INVALID_PARAMETER", "mincore:1+:EIO,fcntl@*.partial:1+:EINVAL", "restore_write_failure",
     outcome::nothing},
    {"RestorePagesStay", operation::restore, nullptr, "mincore:1+:EIO", "restore_100000_two", outcome::completed},
    // A file that failed is marked again, or deleted by its name where no
    // mark takes.
    {"RestoreRenameUnmarked", operation::restore,
     "SetFileInformationByHandle@*source*:3+:ERROR_ACCESS_DENIED", nullptr, "restore_write_failure_after_read_back",
     outcome::nothing},
    {"RestoreNoWorkerThread", operation::restore,
     "CreateThread:1+:ERROR_NOT_ENOUGH_MEMORY", "pthread_create:1+:EAGAIN", "restore_100000_two",
     outcome::completed},
    {"RestoreNoMemory", operation::restore,
     "VirtualAlloc:1:ERROR_NOT_ENOUGH_MEMORY", "mmap:1:ENOMEM", "restore_no_memory_100000", outcome::nothing},
    {"RestoreConsoleWriteLost", operation::restore,
     "WriteFile@stdout:20:ERROR_GEN_FAILURE", "write@stdout:20:EIO", "restore_100000_two_console_write_lost",
     outcome::completed},
};
// clang-format on

class SeamRows : public SeamTest, public ::testing::WithParamInterface<seam_row> {
protected:
    // The row's faults for this program, its placeholders filled in.
    std::string faults_for(const seam_row& row, const std::vector<std::string>& members) const;

    void expect_left(const seam_row& row, const std::string& data);
    void expect_no_share_byte_after_draw(const seam_row& row);
    void expect_rerun_completes(const seam_row& row, const std::vector<std::string>& args, const std::string& data);
};

std::string SeamRows::faults_for(const seam_row& row, const std::vector<std::string>& members) const
{
    std::string faults = runner.empty() ? row.posix : row.windows;
    for (const auto& [placeholder, k] : {std::pair<std::string, std::size_t>{"{first}", 0}, {"{second}", 1}})
        for (std::size_t at = faults.find(placeholder); at != std::string::npos; at = faults.find(placeholder))
            faults.replace(at, placeholder.size(), members.at(k));
    return faults;
}

// Only whole files under the names: the members emptied or whole, the
// restored file whole or absent, no partial file.
void SeamRows::expect_left(const seam_row& row, const std::string& data)
{
    EXPECT_TRUE(partial_files("source").empty());
    switch (row.result) {
    case outcome::refused:
        EXPECT_TRUE(share_names("source").empty());
        break;
    case outcome::emptied:
        // As expect_emptied, by size: a member that kept its data would
        // print 100 KB of bytes.
        EXPECT_FALSE(share_names("source").empty());
        for (const auto& name : share_names("source"))
            EXPECT_EQ(std::filesystem::file_size(at(name)), 0U) << name;
        break;
    case outcome::nothing:
        EXPECT_FALSE(exists(at("source")));
        break;
    case outcome::unrestorable:
        expect_restore_refuses("source");
        // The input, which that moved aside, back for the run made again.
        std::filesystem::rename(at("source.kept"), at("source"));
        break;
    case outcome::closed_whole:
    case outcome::completed:
        if (row.what == operation::split) {
            EXPECT_EQ(share_names("source").size(), 2U);
            EXPECT_TRUE(xor_of_members(members("source")) == data);
        } else {
            EXPECT_TRUE(exists(at("source")) && read_file(at("source")) == data);
        }
        break;
    }
}

// Once the random source has failed, no member is written.
void SeamRows::expect_no_share_byte_after_draw(const seam_row& row)
{
    if (!row.draw_fails)
        return;
    const auto lines = log_lines(log_path());
    // The random source's own faults, its draw's or its lookup's, are the
    // row's only ones.
    const std::size_t failed = first_line_starting(lines, "fault ");
    ASSERT_LT(failed, lines.size()) << "the draw never failed";
    EXPECT_EQ(first_line_starting(lines, "write source-s", failed), lines.size());
}

// The run made again without the fault, once the user has removed what the
// failed split left, completes.
void SeamRows::expect_rerun_completes(const seam_row& row, const std::vector<std::string>& args,
                                      const std::string& data)
{
    if (row.result == outcome::completed)
        return;
    if (row.what == operation::split)
        for (const auto& name : share_names("source"))
            std::filesystem::remove(at(name));
    const run_result again = run_with_seam(folder, args, "");
    EXPECT_EQ(again.status, 0);
    if (row.what == operation::split) {
        expect_output(again.output, "split_100000_two");
        EXPECT_TRUE(xor_of_members(members("source")) == data);
    } else {
        expect_output(again.output, "restore_100000_two");
        EXPECT_TRUE(exists(at("source")) && read_file(at("source")) == data);
    }
}

TEST_P(SeamRows, FailsOrSurvivesAsEachSystemMust)
{
    const seam_row& row = GetParam();
    if ((runner.empty() ? row.posix : row.windows) == nullptr)
        GTEST_SKIP() << "no call of this system plays the part";
    const std::string data = pseudo_random_bytes(input_size, 11);
    std::vector<std::string> member_names;
    std::vector<std::string> args = {"source"};
    if (row.what == operation::split) {
        write_file(at("source"), data);
    } else {
        member_names = make_set("source", data);
        ASSERT_EQ(member_names.size(), 2U);
        std::filesystem::remove(at("source.original"));
        args = {member_names.front()};
    }
    const std::string faults = faults_for(row, member_names);
    SCOPED_TRACE(faults);
    const run_result result = run_with_seam(folder, args, faults, log_path());
    expect_output(result.output, row.expected);
    EXPECT_EQ(result.status, row.result == outcome::completed ? 0 : 255);
    const auto lines = log_lines(log_path());
    EXPECT_LT(first_line_starting(lines, "fault "), lines.size()) << "no fault was injected";
    // Each of the row's faults was met: one whose call or step never came
    // (a count past the calls there are) fails the row, not the run.
    for (std::size_t start = 0; start < faults.size();) {
        const std::size_t end = std::min(faults.find(',', start), faults.size());
        const std::string fault = faults.substr(start, end - start);
        const std::string call = fault.substr(0, fault.find_first_of("@>:"));
        EXPECT_LT(first_line_starting(lines, "fault " + call + " "), lines.size()) << fault << " was never met";
        start = end + 1;
    }
    expect_left(row, data);
    expect_no_share_byte_after_draw(row);
    expect_rerun_completes(row, args, data);
}

INSTANTIATE_TEST_SUITE_P(Calls, SeamRows, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<seam_row>& info) { return std::string(info.param.name); });

}  // namespace
