// The program on a medium that lies (tests/lying_medium), under a real file
// system: a split or a restore whose outputs the medium did not keep is
// never completed, and leaves no set or file that looks whole; on an honest
// medium both complete as anywhere.
//
// The rows where the medium lies (LyingMediaReadBack) hold the read-back of
// the outputs; tests/CMakeLists.txt says how they join the gate.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fault_fixtures.h"
#include "lying_medium_rig.h"

namespace {

struct medium_case {
    layout kind;
    lie mode;
};

void PrintTo(const medium_case& c, std::ostream* out)
{
    *out << layout_name(c.kind) << ", " << lie_name(c.mode);
}

std::string case_name(const testing::TestParamInfo<medium_case>& info)
{
    return std::string(layout_name(info.param.kind)) + "_" + lie_name(info.param.mode);
}

// Sizes that reach the lie on both layouts, whose files are laid from the
// medium's first megabyte up: a split's input that the medium keeps, and
// members past what it keeps; a restore's members that it keeps, and a
// restored file across the end of what it keeps. Both cover the flipped
// byte.
constexpr std::size_t split_size = 10 * mib;
constexpr std::size_t restore_size = 6 * mib;
static_assert(split_size < stored_size && 3 * split_size > stored_size + mib);
static_assert(2 * restore_size + mib < stored_size && 3 * restore_size > stored_size + mib);
static_assert(flip_offset > split_size + mib && flip_offset > 2 * restore_size + mib && flip_offset < 3 * restore_size);

// A fresh medium lying as the case says, with a file system on it, mounted
// at fs/ in the test's folder; taken down after the test however it ends.
class MediumTest : public FaultTest, public testing::WithParamInterface<medium_case> {
protected:
    void SetUp() override
    {
        FaultTest::SetUp();
        if (const std::string why = rig_missing(GetParam().kind); !why.empty())
            GTEST_SKIP() << why;
        // Under Wine the program counts every processor, whatever its
        // affinity (GetSystemInfo), so it cannot be held to one worker.
        if (GetParam().kind == layout::fat_through_fusefat && !runner.empty())
            GTEST_SKIP() << "fusefat refuses the writes past a file's end that the Windows program's workers "
                            "make, and under Wine it cannot be held to one worker";
        std::string why;
        ASSERT_TRUE(set_up_rig(rig, folder, GetParam().kind, GetParam().mode, why)) << why;
    }
    void TearDown() override
    {
        std::string why;
        if (!tear_down_rig(rig, why))
            ADD_FAILURE() << why;
        FaultTest::TearDown();
    }

    // Runs the program in the medium's file system. fusefat refuses a write
    // that starts past a file's end (EPERM), as the program's workers make
    // them when several write one file: there the program runs on one
    // processor, and so with one worker, which writes each file in order
    // (the POSIX program only: SetUp skips these rows under Wine).
    run_result run_on_medium(const std::vector<std::string>& args)
    {
        if (GetParam().kind != layout::fat_through_fusefat)
            return run_program(rig.mounted, args);
        return run_prepared(rig.mounted, args, []() {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
            sched_setaffinity(0, sizeof one, &one);
        });
    }

    // A file of `data` on the medium, as a user's copy puts it there.
    void put_on_medium(const std::string& name, const std::string& data)
    {
        write_file(at(name), data);
        ASSERT_TRUE(copy_with_limit(rig, at(name), at("fs/" + name))) << daemon_log(rig);
        std::filesystem::remove(at(name));
    }

    // A set of `data` split off the medium, its members copied onto it; the
    // names of the copies, in fs/.
    std::vector<std::string> put_set_on_medium(const std::string& name, const std::string& data)
    {
        write_file(at(name), data);
        EXPECT_EQ(run_program(folder, {name}).status, 0);
        std::vector<std::string> names;
        for (const auto& member : share_names(name)) {
            EXPECT_TRUE(copy_with_limit(rig, at(member), at("fs/" + member))) << daemon_log(rig);
            std::filesystem::remove(at(member));
            names.push_back(member);
        }
        std::filesystem::remove(at(name));
        return names;
    }

    // Whether the medium spoiled the file system under the run: a wrap can
    // write the data over the folder's own blocks (ext4 then answers
    // EBADMSG), and no program can keep names on such a medium; then only
    // the run's end is held.
    bool spoiled_by_wrap() const
    {
        if (GetParam().mode != lie::wrap)
            return false;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(rig.mounted, error), end; !error && entry != end;
             entry.increment(error)) {
        }
        return static_cast<bool>(error);
    }

    // The hidden files a restore of `base` writes before it names one.
    std::vector<std::string> partial_files_on_medium(const std::string& base) const
    {
        std::vector<std::string> found;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(rig.mounted, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (name.starts_with("." + base + ".") && name.ends_with(".partial"))
                found.push_back(name);
        }
        if (error)
            found.push_back("(the folder could not be listed: " + error.message() + ")");
        return found;
    }

    // Unmounts and mounts the file system again, every cache between it and
    // the medium dropped; empty when it mounted, else what happened.
    std::string again_from_medium()
    {
        std::string why;
        return remount(rig, why) ? "" : "the file system did not mount again (the medium spoiled it): " + why;
    }

    // The file at `name`, read through a copy made within a time limit.
    std::string read_with_limit(const std::string& name)
    {
        const std::string copy = at(std::filesystem::path(name).filename().string() + ".kept");
        return copy_with_limit(rig, at(name), copy) ? read_file(copy) : "";
    }

    // What the members of `base` in the medium's folder restore: empty when
    // they are not two of one size.
    std::string set_from_medium(const std::string& base)
    {
        std::vector<std::string> set;
        for (const auto& name : share_names(base))
            set.push_back(read_with_limit(name));
        if (set.size() != 2 || set[0].size() != set[1].size() || set[0].size() < 2)
            return "";
        return xor_of_members(set);
    }

    lying_rig rig;
};

// How many of the 64 KiB blocks of `expected` differ in `kept` (a missing
// tail counts as differing).
std::size_t blocks_wrong(const std::string& expected, const std::string& kept)
{
    constexpr std::size_t block = 64 << 10;
    std::size_t wrong = 0;
    for (std::size_t at = 0; at < expected.size(); at += block)
        if (kept.size() < at || expected.compare(at, block, kept, at, std::min(block, kept.size() - at)) != 0)
            ++wrong;
    return wrong;
}

// The write-failure pair and the closing prompt that end `expectation`: what
// follows its meter, whose percents the read-back moves.
std::string failure_tail(const std::string& expectation)
{
    const std::string whole = expected(expectation);
    return whole.substr(whole.rfind('%') + 1);
}

// Whether the medium kept what the file system was given: a file across
// the end of what it keeps and over the flipped byte, written, synced and
// read again after a remount.
class LyingMedia : public MediumTest {};

TEST_P(LyingMedia, KeepWhatTheyAreGivenOnlyWhenHonest)
{
    if (!runner.empty())
        GTEST_SKIP() << "the medium itself: checked once, on the POSIX program's run";
    const std::string data = pseudo_random_bytes(3 * split_size, 1);
    // On FAT through fusefat a wrap spoils the file system's own tables as
    // the copy goes: the copy may fail, and then nothing was kept.
    write_file(at("probe"), data);
    const bool copied = copy_with_limit(rig, at("probe"), at("fs/probe"));
    const std::string why = again_from_medium();
    const std::string kept = copied && why.empty() ? read_with_limit("fs/probe") : "";
    if (GetParam().mode == lie::honest)
        EXPECT_TRUE(kept == data) << why << blocks_wrong(data, kept) << " blocks differ";
    else
        EXPECT_FALSE(kept == data) << "the medium kept every byte: it does not lie";
}

// What the medium's file itself keeps, read right after it was written,
// with no cache dropped: the daemon serves it with no page cache, so the
// lie shows at once.
class LyingMediumFile : public MediumTest {
protected:
    // Writes `data` at `offset` of the medium's file, unless it is to be
    // read alone, and reads it again through the same open file, as a loop
    // device or fusefat holds it.
    std::string write_and_read(const std::string& data, std::uint64_t offset, bool read_alone = false)
    {
        const int fd = open((rig.served + "/medium").c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        const auto at = static_cast<off_t>(offset);
        const auto size = static_cast<ssize_t>(data.size());
        if (!read_alone) {
            EXPECT_EQ(pwrite(fd, data.data(), data.size(), at), size);
        }
        std::string back(data.size(), '\0');
        EXPECT_EQ(pread(fd, back.data(), back.size(), at), size);
        EXPECT_EQ(close(fd), 0);
        return back;
    }
};

TEST_P(LyingMediumFile, LiesAtOnceAsItsModeSays)
{
    if (!runner.empty())
        GTEST_SKIP() << "the medium itself: checked once, on the POSIX program's run";
    const std::string data = pseudo_random_bytes(64 << 10, 8);
    const lie mode = GetParam().mode;
    // Below what it keeps, away from the flipped byte: kept by every mode.
    EXPECT_TRUE(write_and_read(data, mib) == data);
    // Past what it keeps: lost on drop (zeros), and on wrap written over
    // what lay S below.
    const std::string past = write_and_read(data, stored_size + 2 * mib);
    if (mode == lie::drop)
        EXPECT_TRUE(past == std::string(data.size(), '\0'));
    else
        EXPECT_TRUE(past == data);
    EXPECT_EQ(write_and_read(data, 2 * mib, true) == data, mode == lie::wrap);
    // Over the flipped byte: one bit of that byte, once.
    std::string flipped = data;
    if (mode == lie::flip)
        flipped[4097] = static_cast<char>(flipped[4097] ^ 0x01);
    EXPECT_TRUE(write_and_read(data, flip_offset - 4097) == flipped);
    EXPECT_TRUE(write_and_read(data, flip_offset - 4097) == data) << "flipped more than once";
}

const medium_case every_medium_file[] = {
    {layout::medium_alone, lie::honest}, {layout::medium_alone, lie::drop},
    {layout::medium_alone, lie::wrap},   {layout::medium_alone, lie::flip},
};
INSTANTIATE_TEST_SUITE_P(Media, LyingMediumFile, testing::ValuesIn(every_medium_file), case_name);

const medium_case every_medium[] = {
    {layout::ext4_on_loop, lie::honest},        {layout::ext4_on_loop, lie::drop},
    {layout::ext4_on_loop, lie::wrap},          {layout::ext4_on_loop, lie::flip},
    {layout::fat_through_fusefat, lie::honest}, {layout::fat_through_fusefat, lie::drop},
    {layout::fat_through_fusefat, lie::wrap},   {layout::fat_through_fusefat, lie::flip},
};
INSTANTIATE_TEST_SUITE_P(Media, LyingMedia, testing::ValuesIn(every_medium), case_name);

class HonestMedia : public MediumTest {};

TEST_P(HonestMedia, SplitAndRestoreCompleteAsAnywhere)
{
    const std::string data = pseudo_random_bytes(split_size, 2);
    put_on_medium("input", data);
    const run_result split = run_on_medium({"input"});
    expect_output(split.output, "split_10485760_two");
    EXPECT_EQ(split.status, 0);
    ASSERT_EQ(again_from_medium(), "");
    EXPECT_EQ(set_from_medium("fs/input"), data);

    const std::string restored = pseudo_random_bytes(restore_size, 3);
    const auto names = put_set_on_medium("source", restored);
    ASSERT_FALSE(names.empty());
    const run_result restore = run_on_medium({names.front()});
    expect_output(restore.output, "restore_6291458_two");
    EXPECT_EQ(restore.status, 0);
    ASSERT_EQ(again_from_medium(), "");
    EXPECT_TRUE(read_with_limit("fs/source") == restored);
}

// Not FAT through fusefat: it refuses a write that starts past a file's
// end (EPERM), which two workers make whenever the later block is written
// first, even on one processor, so a whole run there fails now and then
// (honestly: "?ERROR - Write output file failure."). The kernel's FAT
// takes such writes; small files on fusefat are held by FatFolder.
const medium_case honest_media[] = {
    {layout::ext4_on_loop, lie::honest},
};
INSTANTIATE_TEST_SUITE_P(Media, HonestMedia, testing::ValuesIn(honest_media), case_name);

// Where the medium lies: the outputs, read back from it, are not what was
// written, and the run must say so.
// Wine opens a file asked for without buffering through Linux's cache
// (Wine 8, as strace shows), so there the Windows program's read-back reads
// what the cache holds: its read-back is held by the seam's rows instead.
class LyingMediaReadBack : public MediumTest {
protected:
    void SetUp() override
    {
        if (!runner.empty())
            GTEST_SKIP() << "under Wine, FILE_FLAG_NO_BUFFERING reads Linux's cache: the seam rows hold this";
        MediumTest::SetUp();
    }
};

TEST_P(LyingMediaReadBack, SplitIsAWriteFailureAndLeavesTheMembersEmpty)
{
    const std::string data = pseudo_random_bytes(split_size, 4);
    put_on_medium("input", data);
    const run_result split = run_on_medium({"input"});
    EXPECT_EQ(split.status, 255);
    EXPECT_TRUE(split.output.ends_with(failure_tail("split_write_failure"))) << split.output;
    EXPECT_EQ(split.output.find("Split file completed."), std::string::npos);
    if (!spoiled_by_wrap())
        expect_emptied("fs/input");
    if (split.status == 0) {
        const std::string why = again_from_medium();
        ADD_FAILURE() << "completed on a medium that lies; after a remount " << why << "the set restores wrong in "
                      << blocks_wrong(data, set_from_medium("fs/input")) << " of " << data.size() / (64 << 10)
                      << " blocks of 64 KiB";
    }
}

TEST_P(LyingMediaReadBack, RestoreIsAWriteFailureAndLeavesNoFile)
{
    const std::string data = pseudo_random_bytes(restore_size, 5);
    const auto names = put_set_on_medium("source", data);
    ASSERT_FALSE(names.empty());
    const run_result restore = run_on_medium({names.front()});
    EXPECT_EQ(restore.status, 255);
    EXPECT_TRUE(restore.output.ends_with(failure_tail("restore_write_failure"))) << restore.output;
    EXPECT_EQ(restore.output.find("Restore file completed."), std::string::npos);
    EXPECT_FALSE(exists(at("fs/source")));
    if (!spoiled_by_wrap()) {
        EXPECT_EQ(partial_files_on_medium("source"), std::vector<std::string>{});
    }
    if (restore.status == 0) {
        const std::string why = again_from_medium();
        const std::string kept = read_with_limit("fs/source");
        ADD_FAILURE() << "completed on a medium that lies; after a remount " << why << "the file is wrong in "
                      << blocks_wrong(data, kept) << " of " << data.size() / (64 << 10) << " blocks of 64 KiB";
    }
}

// FAT through fusefat with a wrap is not among them: fusefat keeps no
// cache of its file table and reads it from the medium as it allocates, so
// the wrapped writes spoil the table under it and the run fails before its
// outputs are whole (SpoiledTables).
const medium_case lying_media[] = {
    {layout::ext4_on_loop, lie::drop},        {layout::ext4_on_loop, lie::wrap},
    {layout::ext4_on_loop, lie::flip},        {layout::fat_through_fusefat, lie::drop},
    {layout::fat_through_fusefat, lie::flip},
};
INSTANTIATE_TEST_SUITE_P(Media, LyingMediaReadBack, testing::ValuesIn(lying_media), case_name);

// A medium that spoils the file system's own tables while the program
// writes: whatever the driver then answers, the run is no completion.
class SpoiledTables : public MediumTest {};

TEST_P(SpoiledTables, NeitherSplitNorRestoreIsCompleted)
{
    put_on_medium("input", pseudo_random_bytes(split_size, 6));
    const run_result split = run_on_medium({"input"});
    EXPECT_EQ(split.status, 255);
    EXPECT_EQ(split.output.find("completed"), std::string::npos) << split.output;

    // A new medium for the restore: the split left the old one spoiled.
    std::string why;
    ASSERT_TRUE(tear_down_rig(rig, why)) << why;
    ASSERT_TRUE(set_up_rig(rig, folder, GetParam().kind, GetParam().mode, why)) << why;
    const auto names = put_set_on_medium("source", pseudo_random_bytes(restore_size, 7));
    ASSERT_FALSE(names.empty());
    const run_result restore = run_on_medium({names.front()});
    EXPECT_EQ(restore.status, 255);
    EXPECT_EQ(restore.output.find("completed"), std::string::npos) << restore.output;
}

const medium_case spoiled_tables[] = {{layout::fat_through_fusefat, lie::wrap}};
INSTANTIATE_TEST_SUITE_P(Media, SpoiledTables, testing::ValuesIn(spoiled_tables), case_name);

}  // namespace
