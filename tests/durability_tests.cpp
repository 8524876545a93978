// What makes a finished run durable: every file and the folder that names
// them synced before the completion text, whichever way the restored file
// reaches its name, even in a folder that cannot be read; and a sync that
// fails is a write failure, never a completed set.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fault_fixtures.h"
#include "seam_fixtures.h"

namespace {

class FailedSyncs : public SeamTest {};
// Through the fault program's table and its log, on both programs: a
// check that one program alone can meet says why.
class SyncOrder : public SeamTest {};

TEST_F(FailedSyncs, FailedSyncOrTrailerWriteIsAWriteFailure)
{
    // Each step that makes the set whole and durable once all the data is
    // written, failing alone: a set shown as completed would then lack its
    // trailers, or its names after a power loss.
    const bool windows = !runner.empty();
    const std::string io_error = windows ? "ERROR_IO_DEVICE" : "EIO";
    const std::string faults[] = {
        "sync@input-s*:1+:" + io_error,  // the members' syncs
        // The folder's sync alone (Windows has no folder to sync).
        windows ? "" : "folder-sync:1+:EIO",
        // The trailer writes alone, just past the data.
        windows ? "WriteFile@input-s*>300000:1+:ERROR_DISK_FULL" : "pwrite@input-s*>300000:1+:ENOSPC",
    };
    const std::string data = pseudo_random_bytes(300000, 7);
    for (const std::string& fault : faults) {
        if (fault.empty())
            continue;
        SCOPED_TRACE(fault);
        write_file(at("input"), data);
        const run_result result = run_with_seam(folder, {"input"}, fault);
        expect_output(result.output, "split_sync_failure");
        EXPECT_EQ(result.status, 255);
        expect_emptied("input");
        empty_folder();
    }

    const auto names = make_set("source", std::string(300000, 'a'));
    const run_result result = run_with_seam(folder, {names.front()}, "sync@*.partial:1+:" + io_error);
    expect_output(result.output, "restore_sync_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(exists(at("source")));
}

TEST_F(FailedSyncs, EachOfTheSyncsDoneAtOnceIsChecked)
{
    // Two members: their data synced at once (syncs 1 and 2), then their
    // trailers (3 and 4). Whichever one fails, the run fails.
    const std::string io_error = runner.empty() ? "EIO" : "ERROR_IO_DEVICE";
    const std::string data = pseudo_random_bytes(300000, 27);
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        write_file(at("input"), data);
        const run_result result =
            run_with_seam(folder, {"input"}, "sync@input-s*:" + std::to_string(k) + ":" + io_error);
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.output.find("?ERROR - Write output file failure."), std::string::npos);
        EXPECT_EQ(result.output.find("completed"), std::string::npos);
        expect_emptied("input");
        empty_folder();
    }
}

// Where in the log the file `name` is first synced; the log's length when
// it never is.
std::size_t first_sync(const std::vector<std::string>& lines, const std::string& name)
{
    return first_line(lines, "sync " + name);
}

// Replays the fault program's log of a restore of `size` bytes to the file
// named `target` in the folder named `folder` up to every point where the
// power could fail, keeping only what was synced by then: at every point
// the name leads to nothing or to the whole file, and the completion text
// comes only once the name itself is durable (its folder synced after the
// name was made) and the file was synced under it: a server whose folder
// sync does nothing (sshfs) keeps a naming only once the file named is
// synced after it. Files are told apart as the log names them, each name
// made (create, open, name) standing for its file.
void expect_whole_whenever_the_power_fails(const std::vector<std::string>& lines, const std::string& target,
                                           const std::string& folder, std::uint64_t size)
{
    std::map<std::string, int> file_of;  // each name, and the file it names now
    int files = 0;
    std::map<int, std::uint64_t> written;  // bytes given to each file
    std::map<int, std::uint64_t> synced;   // of those, on stable storage
    int named = 0;                         // the file under the name; 0: none
    bool name_durable = false;
    bool synced_since_named = false;
    bool completed = false;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        SCOPED_TRACE(testing::Message() << "log line " << k << ": " << line);
        std::istringstream words(line);
        std::string kind;
        std::string name;
        words >> kind >> name;
        if (kind == "create" || (kind == "open" && file_of.count(name) == 0)) {
            file_of[name] = ++files;
        } else if (kind == "write") {
            std::uint64_t offset = 0;
            std::uint64_t length = 0;
            words >> offset >> length;
            EXPECT_NE(file_of[name], named) << "written once it had the name";
            written[file_of[name]] += length;
        } else if (kind == "sync") {
            synced[file_of[name]] = written[file_of[name]];
            if (named != 0 && file_of[name] == named)
                synced_since_named = true;
        } else if (kind == "folder-sync") {
            if (named != 0 && name == folder)
                name_durable = true;
        } else if (kind == "name") {
            std::string to;
            words >> to;
            if (to == target) {
                EXPECT_EQ(named, 0) << "named twice";
                EXPECT_EQ(written[file_of[name]], size) << "named before it was whole";
                named = file_of[name];
                name_durable = false;
                synced_since_named = false;
            }
            file_of[to] = file_of[name];
        } else if (kind == "unlink") {
            if (name == target) {
                named = 0;
                name_durable = false;
            }
            file_of.erase(name);
        } else if (kind == "out" && line.find("Restore file completed.") != std::string::npos) {
            EXPECT_TRUE(name_durable) << "completed before the name was durable";
            EXPECT_TRUE(synced_since_named) << "completed before the file was synced under its name";
            completed = true;
        }
        // What a power loss here leaves under the name: nothing, or the
        // named file with what of it was synced.
        if (named != 0) {
            EXPECT_EQ(synced[named], size) << "a file under the name that is not whole on the disk";
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(name_durable);
}

TEST_F(SyncOrder, EveryFileAndTheFolderAreSyncedBeforeCompletion)
{
    const bool windows = !runner.empty();
    struct split_case {
        std::string faults;
        const char* input;
        const char* folder;  // the name of the folder that names the members
    };
    const split_case cases[] = {
        {"", "input", "."},
        // No thread can start, for the workers or the members' syncs: each
        // member is then synced in turn, not skipped.
        {windows ? "CreateThread:1+:ERROR_NOT_ENOUGH_MEMORY" : "pthread_create:1+:EAGAIN", "input", "."},
        // The folder that names the members is theirs, not the current one.
        {"", "sub/dir/input", "dir"},
    };
    const std::size_t size = 300000;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.faults << ", " << c.input);
        empty_folder();
        std::filesystem::create_directories(at("sub/dir"));
        write_file(at(c.input), pseudo_random_bytes(size, 24));
        ASSERT_EQ(run_with_seam(folder, {c.input}, c.faults, log_path()).status, 0);
        const auto lines = log_lines(log_path());
        const std::size_t completion = first_line(lines, "out Split file completed.");
        ASSERT_LT(completion, lines.size());
        // Windows has no folder to sync: a name there is made durable with
        // its file's own metadata.
        if (!windows) {
            EXPECT_LT(first_line(lines, std::string("folder-sync ") + c.folder), completion);
        }
        // Every member's data is on the disk before any trailer is written:
        // a crash can then never leave a trailer over data that was lost,
        // which a restore would take for a whole set.
        // (The log names each file by the last part of its path.)
        std::vector<std::string> members;
        for (const auto& name : share_names(c.input))
            members.push_back(std::filesystem::path(name).filename().string());
        std::size_t first_trailer = lines.size();
        for (const auto& name : members)
            first_trailer = std::min(first_trailer, first_line(lines, "write " + name + " " + std::to_string(size) + " 2"));
        ASSERT_LT(first_trailer, completion);
        for (const auto& name : members)
            EXPECT_LT(first_sync(lines, name), first_trailer) << name;
    }

    empty_folder();
    const std::string data = pseudo_random_bytes(size, 24);
    make_set("input", data);
    for (const auto& route : routes()) {
        SCOPED_TRACE(route.name);
        ASSERT_EQ(run_with_seam(folder, {share_names("input").front()}, route.faults, log_path()).status, 0);
        EXPECT_TRUE(read_file(at("input")) == data);
        // Windows has no folder to sync: there the name's durability is
        // RestoredFileIsSyncedBeforeItsNamingAndAgainUnderItsName's.
        if (!windows) {
            expect_whole_whenever_the_power_fails(log_lines(log_path()), "input", ".", data.size());
        }
        std::filesystem::remove(at("input"));
    }
}

TEST_F(SyncOrder, FolderThatCannotBeReadStillHasItsNamesSynced)
{
    if (!runner.empty())
        GTEST_SKIP() << "a folder that can be written and not read is POSIX's, by its modes";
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
    const std::string program = as_other_user ? program_for_limited_user(locked, why_not, seam_program) : seam_program;
    if (program.empty())
        GTEST_SKIP() << why_not;
    const std::string log = logs + "/seam.log";
    const auto run = [&](const std::string& argument) {
        std::remove(log.c_str());
        return run_prepared(locked, {argument}, [&]() {
            if (as_other_user && !become_limited_user())
                _exit(96);
            setenv("VASTREL2_SEAM_FAULTS", "", 1);
            setenv("VASTREL2_SEAM_LOG", log.c_str(), 1);
        }, program);
    };

    // The split, then the restore of its set; the copies go afterwards,
    // however the runs end.
    [&]() {
        run_result result = run("input");
        EXPECT_EQ(result.status, 0) << result.output;
        auto lines = log_lines(log);
        const std::size_t completion = first_line(lines, "out Split file completed.");
        ASSERT_LT(completion, lines.size());
        EXPECT_LT(first_line_starting(lines, "folder-sync "), completion);
        std::string member;
        for (char digit = '1'; digit <= '9'; ++digit) {
            const std::string name = "input-s" + std::string(1, digit) + ".dat";
            if (exists(locked + "/" + name)) {
                member = name;
                EXPECT_LT(first_sync(lines, name), completion) << name;
            }
        }
        ASSERT_FALSE(member.empty());

        std::filesystem::rename(locked + "/input", locked + "/original");
        result = run(member);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(read_file(locked + "/input") == data);
        lines = log_lines(log);
        EXPECT_LT(first_line_starting(lines, "folder-sync "), lines.size());
        expect_whole_whenever_the_power_fails(lines, "input", ".", data.size());
    }();
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    if (as_other_user)
        remove_tree(std::filesystem::path(program).parent_path().string());
}

TEST_F(SyncOrder, RestoredFileIsSyncedBeforeItsNamingAndAgainUnderItsName)
{
    // From the fault program's log of a restore, on either program: the
    // file the restore creates is written whole, synced after its last
    // write and before it takes its name, and synced again under that name
    // after every change made to it there (on Windows, the attributes that
    // show it). Without the first sync a power cut can leave the name on a
    // file whose data never reached the disk; without the second, the name
    // and what shows the file can be lost after the run said "completed".
    const std::string data = pseudo_random_bytes(300000, 48);
    const auto names = make_set("source", data);
    const run_result result = run_with_seam(folder, {names.front()}, "", log_path());
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Restore file completed."), std::string::npos) << result.output;
    EXPECT_TRUE(read_file(at("source")) == data);

    const auto lines = log_lines(log_path());
    const std::size_t created = first_line_starting(lines, "create ");
    ASSERT_LT(created, lines.size()) << "the restore created no file";
    const std::string partial = created_name(lines[created]);
    const std::size_t named = first_line(lines, "name " + partial + " source");
    ASSERT_LT(named, lines.size()) << "the file created (" << partial << ") was never named";
    std::uint64_t written = 0;
    std::size_t last_write = created;
    for (std::size_t k = created; k < named; ++k) {
        std::istringstream words(lines[k]);
        std::string kind;
        std::string name;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        if (words >> kind >> name >> offset >> length && kind == "write" && name == partial) {
            written += length;
            last_write = k;
        }
    }
    EXPECT_EQ(written, data.size()) << "the file was not written whole before its naming";
    const std::size_t synced = first_line_starting(lines, "sync " + partial, last_write);
    EXPECT_LT(synced, named) << "no sync of " << partial << " between its last write and its naming";

    // Under its name: every change, then a sync, before the run ends.
    std::size_t last_change = named;
    std::size_t last_sync = lines.size();
    for (std::size_t k = named + 1; k < lines.size(); ++k) {
        if (lines[k].starts_with("write source ") || lines[k].starts_with("attributes source "))
            last_change = k;
        if (lines[k] == "sync source")
            last_sync = k;
    }
    ASSERT_LT(last_sync, lines.size()) << "the file was never synced under its name";
    EXPECT_GT(last_sync, last_change) << lines[last_change] << " after the last sync under the name";
}

}  // namespace

namespace {

// Where a read-back of the file `name` past the cache begins in a log: on
// POSIX its cached pages dropped, on Windows a second handle opened on it
// without buffering.
std::size_t read_back_of(const std::vector<std::string>& lines, const std::string& name, bool windows)
{
    constexpr unsigned long no_buffering = 0x20000000UL;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!windows && lines[k] == "drop " + name)
            return k;
        const std::string reopen = "reopen " + name + " ";
        if (windows && lines[k].starts_with(reopen) &&
            (std::stoul(lines[k].substr(reopen.size()), nullptr, 16) & no_buffering) != 0)
            return k;
    }
    return lines.size();
}

// The last line of the log that is `line`, or lines.size().
std::size_t last_line(const std::vector<std::string>& lines, const std::string& line)
{
    for (std::size_t k = lines.size(); k > 0; --k)
        if (lines[k - 1] == line)
            return k - 1;
    return lines.size();
}

TEST_F(SyncOrder, EveryMemberIsReadBackPastTheCacheOnlyOnceTheWholeSetIsSynced)
{
    // A stick that wraps spoils a block only when a later one is written:
    // the read-back of any member begins after the last sync of every
    // member, and before the last member is closed and the run completes.
    const bool windows = !runner.empty();
    write_file(at("source"), pseudo_random_bytes(600000, 49));
    const run_result result = run_with_seam(folder, {"source"}, "", log_path());
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = log_lines(log_path());
    const auto names = share_names("source");
    ASSERT_EQ(names.size(), 2U);
    std::size_t last_sync = 0;
    for (const auto& name : names) {
        const std::size_t synced = last_line(lines, "sync " + name);
        ASSERT_LT(synced, lines.size()) << name << " was never synced";
        last_sync = std::max(last_sync, synced);
    }
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::size_t read_back = read_back_of(lines, name, windows);
        ASSERT_LT(read_back, lines.size()) << "never read back past the cache";
        EXPECT_GT(read_back, last_sync) << "read back before the whole set was synced";
        EXPECT_LT(read_back, last_line(lines, "close " + name)) << "read back after it was closed";
    }
}

TEST_F(SyncOrder, RestoredFileIsReadBackPastTheCacheAfterItsSyncAndBeforeItsNaming)
{
    const bool windows = !runner.empty();
    const std::string data = pseudo_random_bytes(300000, 50);
    const auto names = make_set("source", data);
    const run_result result = run_with_seam(folder, {names.front()}, "", log_path());
    ASSERT_EQ(result.status, 0) << result.output;
    const auto lines = log_lines(log_path());
    const std::size_t created = first_line_starting(lines, "create ");
    ASSERT_LT(created, lines.size()) << "the restore created no file";
    const std::string partial = created_name(lines[created]);
    const std::size_t named = first_line(lines, "name " + partial + " source");
    ASSERT_LT(named, lines.size());
    const std::size_t read_back = read_back_of(lines, partial, windows);
    ASSERT_LT(read_back, lines.size()) << partial << " was never read back past the cache";
    EXPECT_GT(read_back, first_line(lines, "sync " + partial)) << "read back before it was synced";
    EXPECT_LT(read_back, named) << "named before it was read back";
}

}  // namespace
