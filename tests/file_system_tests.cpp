// File systems that keep less than the program asks of them: no modes, or
// a mode change that fails. A mode the file system does not keep lets the
// run go on; any other failure is a create failure; on FAT the program
// splits and restores as anywhere.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_fixtures.h"
#include "seam_fixtures.h"

namespace {

// Through the fault program's table. Windows keeps no modes, and the
// Windows program changes none: the POSIX program's alone.
class ModesNotKept : public SeamTest {
protected:
    void SetUp() override
    {
        SeamTest::SetUp();
        if (!IsSkipped() && !runner.empty())
            GTEST_SKIP() << "Windows keeps no modes: the Windows program changes none";
    }
};

TEST_F(ModesNotKept, ModeChangesThatTheFileSystemDoesNotKeepLetTheRunGoOn)
{
    // FAT, exFAT and NTFS through FUSE answer ENOSYS or EOPNOTSUPP, the
    // kernel's vfat EPERM.
    for (const int error : {ENOSYS, EOPNOTSUPP, EPERM}) {
        SCOPED_TRACE(testing::Message() << "errno " << error);
        write_file(at("abc"), "abc");
        run_result result = run_with_seam(folder, {"abc"}, "fchmod@abc-s*:1+:" + std::to_string(error));
        expect_output(result.output, "split_abc_two");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(xor_of_members(members("abc")), "abc");

        std::filesystem::rename(at("abc"), at("original"));
        result = run_with_seam(folder, {share_names("abc").front()}, "fchmod@*.partial:1+:" + std::to_string(error));
        expect_output(result.output, "restore_abc");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(at("abc")), "abc");
        empty_folder();
    }
}

TEST_F(ModesNotKept, AnyOtherFailedModeChangeIsACreateFailure)
{
    const std::string failure = std::to_string(EIO);
    write_file(at("abc"), "abc");
    run_result result = run_with_seam(folder, {"abc"}, "fchmod@abc-s*:1+:" + failure);
    expect_output(result.output, "split_create_failure");
    EXPECT_EQ(result.status, 255);
    // Each member was created before its mode failed: it stays, empty, and
    // a rerun is refused until it is deleted.
    EXPECT_EQ(share_names("abc").size(), 2U);
    expect_emptied("abc");

    empty_folder();
    const auto names = make_set("abc", "abc");
    const auto before = list_folder(folder);
    // The restored file is made unnamed or hidden first (".partial"): the
    // file it made goes, and no other name is tried.
    for (const auto& route : routes()) {
        SCOPED_TRACE(route.name);
        result = run_with_seam(folder, {names.front()}, on_route(route, "fchmod@*.partial:1+:" + failure));
        expect_output(result.output, "restore_create_failure");
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(list_folder(folder), before);
    }
}

// A folder on a FAT file system, which keeps no modes, for as long as the
// test runs: the kernel's vfat on a loop device where it has one, or else
// FAT through FUSE.
class FatFolder : public needing<PosixTest, need::root> {
protected:
    void SetUp() override
    {
        needing::SetUp();
        if (IsSkipped())
            return;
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

}  // namespace
