// The platform layer's promises that the rest of the program builds on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace {

class Platform : public ::testing::Test {
protected:
    void SetUp() override { folder = make_temp_folder(); }
    void TearDown() override { remove_tree(folder); }
    std::string at(const std::string& name) const { return folder + "/" + name; }
    std::string folder;
};

TEST_F(Platform, ExclusiveCreationRefusesEveryExistingEntry)
{
    write_file(at("file"), "keep");
    write_file(at("target"), "keep");
    std::filesystem::create_directory(at("folder"));
    std::filesystem::create_symlink("target", at("link"));
    std::filesystem::create_symlink("missing", at("dangling"));
    for (const char* name : {"file", "folder", "link", "dangling"}) {
        EXPECT_EQ(create_exclusive(at(name).c_str()), nullptr) << name;
        EXPECT_TRUE(path_exists(at(name).c_str())) << name;
    }
    EXPECT_EQ(read_file(at("file")), "keep");
    EXPECT_EQ(read_file(at("target")), "keep");
    EXPECT_FALSE(std::filesystem::exists(at("missing")));

    std::FILE* fresh = create_exclusive(at("fresh").c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::fclose(fresh), 0);
    EXPECT_FALSE(path_exists(at("never made").c_str()));
}

TEST_F(Platform, FoldersAreNotOpenedAsInput)
{
    std::filesystem::create_directory(at("folder"));
    EXPECT_EQ(open_for_reading(at("folder").c_str()), nullptr);
    EXPECT_EQ(open_for_reading(at("missing").c_str()), nullptr);
}

}  // namespace
