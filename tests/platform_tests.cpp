// The platform layer's promises that the rest of the program builds on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "test_support.h"

namespace {

// Exercises the file layer directly on real directory entries: exclusive creation, opening for
// reading, and reads at given offsets. Each test sets up its entries in a temporary folder, makes
// the calls, and checks both the returned status and whether the handle counts as open, because
// callers rely on the two agreeing.
class Platform : public temp_folder_test {};

TEST_F(Platform, ExclusiveCreationRefusesEveryExistingEntry)
{
    write_file(at("file"), "keep");
    write_file(at("target"), "keep");
    std::filesystem::create_directory(at("folder"));
    std::filesystem::create_symlink("target", at("link"));
    std::filesystem::create_symlink("missing", at("dangling"));
    for (const char* name : {"file", "folder", "link", "dangling"}) {
        platform_file file;
        EXPECT_FALSE(create_exclusive(at(name).c_str(), &file)) << name;
        EXPECT_FALSE(is_open(file)) << name;
        // path_exists has to see the link itself: for "dangling", a check that follows links would
        // say that nothing is there.
        EXPECT_TRUE(path_exists(at(name).c_str())) << name;
    }
    EXPECT_EQ(read_file(at("file")), "keep");
    EXPECT_EQ(read_file(at("target")), "keep");
    // Creating through the dangling link would have made its target, so this name must still be
    // absent.
    EXPECT_FALSE(std::filesystem::exists(at("missing")));

    platform_file fresh;
    ASSERT_TRUE(create_exclusive(at("fresh").c_str(), &fresh));
    EXPECT_TRUE(file_close(&fresh));
    EXPECT_FALSE(is_open(fresh));
    // Closing an already closed file succeeds, so cleanup code may close without asking first.
    EXPECT_TRUE(file_close(&fresh));
    EXPECT_FALSE(path_exists(at("never made").c_str()));
}

TEST_F(Platform, OnlyRegularFilesAreOpenedAndAllElseIsAbsent)
{
    write_file(at("file"), "keep");
    std::filesystem::create_directory(at("folder"));
    std::filesystem::create_symlink("file", at("link"));
    std::filesystem::create_symlink("missing", at("dangling"));
    std::filesystem::create_symlink("/dev/null", at("device"));
    // A plain blocking open of a pipe for reading waits until a writer comes, and none does here,
    // so a wrong approach would hang rather than fail.
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    write_file(at("plain"), "x");
    // Links are followed and judged by what they lead to. "plain/below" runs through a regular
    // file as if it were a folder, an error distinct from a missing name, yet it must count as
    // absent too.
    const std::pair<const char*, open_status> cases[] = {
        {"file", open_status::opened},     {"link", open_status::opened},
        {"folder", open_status::absent},   {"missing", open_status::absent},
        {"dangling", open_status::absent}, {"device", open_status::absent},
        {"pipe", open_status::absent},     {"plain/below", open_status::absent},
    };
    for (const auto& [name, status] : cases) {
        platform_file file;
        EXPECT_EQ(open_for_reading(at(name).c_str(), &file), status) << name;
        EXPECT_EQ(is_open(file), status == open_status::opened) << name;
        // Runs for the refused entries as well: closing a file that was never opened reports
        // success.
        EXPECT_TRUE(file_close(&file));
    }
}

TEST_F(Platform, ReadsFillTheBufferUntilTheEnd)
{
    write_file(at("data"), std::string(100000, 'd'));
    platform_file file;
    ASSERT_EQ(open_for_reading(at("data").c_str(), &file), open_status::opened);
    file_identity identity;
    EXPECT_TRUE(file_identity_of(file, &identity));
    EXPECT_EQ(identity.size, 100000U);
    std::string buffer(65536, '\0');
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    EXPECT_TRUE(file_read_at(file, bytes, buffer.size(), 0, &got));
    EXPECT_EQ(got, 65536U);
    // Only 34464 of the 100000 bytes lie beyond offset 65536, so a short count marks the end of
    // the file and is not an error.
    EXPECT_TRUE(file_read_at(file, bytes, buffer.size(), 65536, &got));
    EXPECT_EQ(got, 100000U - 65536U);
    // Reading exactly at the end succeeds with a count of 0, which lets a caller tell the end from
    // a failed read.
    EXPECT_TRUE(file_read_at(file, bytes, buffer.size(), 100000, &got));
    EXPECT_EQ(got, 0U);
    EXPECT_TRUE(file_close(&file));
}

}  // namespace
