// The file a restore writes before it has its name: where it stands, that
// it is named only whole and never in place of an entry, and that what
// fails leaves nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/partial_file.h"
#include "platform/partial_names.h"
#include "test_support.h"

namespace {

// Runs `hidden_partial_name` with the fixed tag "42-0". A refusal comes back as a marker text no
// expected name equals, so it shows up as a plain mismatch and `out` is never read after a failed
// call.
std::string hidden_name(const std::string& path, bool windows)
{
    char out[4096];
    if (!hidden_partial_name(path.c_str(), "42-0", windows, out, sizeof out))
        return "(does not fit)";
    return out;
}

TEST(PartialNames, TheHiddenFileStandsBesideTheTarget)
{
    struct name_case {
        const char* path;
        bool windows;
        const char* hidden;
    };
    // What counts as a separator depends on the flag. With `windows` set, a backslash, a slash and
    // a drive's colon all end the folder part, and the dot goes right after the last of them.
    // Without it only the slash does, so `a\b` is one whole name and gets its dot in front.
    const name_case cases[] = {
        {"abc", false, ".abc.42-0.partial"},
        {"dir/abc.txt", false, "dir/.abc.txt.42-0.partial"},
        {"/abc", false, "/.abc.42-0.partial"},
        {"a\\b", false, ".a\\b.42-0.partial"},  // a POSIX name may hold a backslash
        {"C:\\Users\\me\\plan.xlsx", true, "C:\\Users\\me\\.plan.xlsx.42-0.partial"},
        {"sub/plan", true, "sub/.plan.42-0.partial"},
        {"C:plan", true, "C:.plan.42-0.partial"},  // relative to that drive's folder
        {"\\\\?\\C:\\x\\plan", true, "\\\\?\\C:\\x\\.plan.42-0.partial"},
        {"機密.txt", false, ".機密.txt.42-0.partial"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hidden_name(c.path, c.windows), c.hidden) << c.path;
}

TEST(PartialNames, LongNamesAreCutToFitOneEntryAndNeverInsideACharacter)
{
    const std::string suffix = ".42-0.partial";
    const std::string longest(longest_entry_name, 'n');
    std::string hidden = hidden_name("dir/" + longest, false);
    // The leading dot and the 13 bytes of the suffix count towards the entry's limit, so the name
    // itself gives up 14 bytes while the suffix stays whole.
    EXPECT_EQ(hidden, "dir/." + std::string(longest_entry_name - 1 - suffix.size(), 'n') + suffix);
    // The 4 bytes taken off are "dir/": the limit holds for the entry alone, not for the path with
    // its folder.
    EXPECT_EQ(hidden.size() - 4, longest_entry_name);

    // Three-byte characters: the cut falls before the one that would not fit.
    std::string japanese;
    // Stops at 84 characters, 252 bytes, since 83 of them make only 249.
    while (japanese.size() < 250)
        japanese += "機";
    hidden = hidden_name(japanese, true);
    // What is left of the name once the leading dot and the suffix are taken off.
    const std::size_t kept = hidden.size() - 1 - suffix.size();
    EXPECT_EQ(kept % 3, 0U);
    EXPECT_LE(hidden.size(), longest_entry_name);
    // Dropping a character that does not fit wastes at most two bytes, so a name shorter than this
    // was cut further than needed.
    EXPECT_GT(hidden.size(), longest_entry_name - 3);
    EXPECT_EQ(hidden.substr(1, kept), japanese.substr(0, kept));

    // The full result is 17 bytes, 4 for ".abc" and 13 for the suffix, plus the terminator. A
    // buffer too small for it must give a refusal, not a shortened name.
    char small[16];
    EXPECT_FALSE(hidden_partial_name("abc", "42-0", false, small, sizeof small));
}

class PartialFile : public temp_folder_test {};

// Writes at offset 0 in one call, so a second call on the same file would overwrite the first
// text, not append to it.
bool write_text(const partial_file& partial, const std::string& text)
{
    return file_write_at(partial.file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0);
}

// What the engine does before naming: the sync, then its read-back.
bool sync_and_read_back(partial_file* partial)
{
    if (!sync_partial(partial))
        return false;
    partial_read_back(partial);
    return true;
}

TEST_F(PartialFile, IsNamedWholeAndOwnerOnlyAndNothingElseStays)
{
    const std::string target = at("restored");
    partial_file partial;
    ASSERT_TRUE(create_partial(target.c_str(), &partial));
    EXPECT_TRUE(list_folder(folder).empty()) << "visible before it is whole";
    ASSERT_TRUE(write_text(partial, "whole"));
    EXPECT_FALSE(exists(target));
    ASSERT_TRUE(sync_and_read_back(&partial));
    // Even synced and read back, the file has no name yet; only `publish_partial` gives it one.
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(publish_partial(&partial), publish_result::published);
    // Discarding after a successful publish must leave the named file alone, and doing it twice
    // must be harmless, so that cleanup can run on every path.
    discard_partial(&partial);
    discard_partial(&partial);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"restored"});
    EXPECT_EQ(read_file(target), "whole");
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits along with the
    // permissions, so the comparison proves that none of those is set either.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
}

TEST_F(PartialFile, NeverTakesTheNameOfAnEntry)
{
    write_file(at("file"), "keep");
    std::filesystem::create_directory(at("folder"));
    // A link to nothing still occupies its name, though a check that follows links would report
    // the name as free.
    std::filesystem::create_symlink("missing", at("dangling"));
    const auto before = list_folder(folder);
    for (const char* name : {"file", "folder", "dangling"}) {
        SCOPED_TRACE(name);
        partial_file partial;
        // The refusal comes at creation, before any data is written. The discard that follows
        // shows that a partial file whose creation failed can still be passed to it.
        EXPECT_FALSE(create_partial(at(name).c_str(), &partial));
        discard_partial(&partial);
        EXPECT_EQ(list_folder(folder), before);
    }

    // A name that appears while the file is written.
    const std::string target = at("late");
    partial_file partial;
    ASSERT_TRUE(create_partial(target.c_str(), &partial));
    ASSERT_TRUE(write_text(partial, "mine"));
    // The name was free at creation, so this clash can only be noticed by the publish itself. It
    // must report `name_taken`, distinct from `failed`, and leave the other file's content as it
    // is.
    write_file(target, "theirs");
    ASSERT_TRUE(sync_and_read_back(&partial));
    EXPECT_EQ(publish_partial(&partial), publish_result::name_taken);
    discard_partial(&partial);
    EXPECT_EQ(read_file(target), "theirs");
    // The one additional entry is "late" itself; the partial file added nothing beside it.
    EXPECT_EQ(list_folder(folder).size(), before.size() + 1);
    EXPECT_EQ(read_file(at("file")), "keep");
}

// A file is named only once it was read back: one merely synced, or not
// even that, is refused the name and leaves nothing.
TEST_F(PartialFile, IsNeverNamedBeforeItWasReadBack)
{
    const std::string target = at("restored");
    for (const bool synced : {false, true}) {
        SCOPED_TRACE(synced ? "synced" : "written");
        partial_file partial;
        ASSERT_TRUE(create_partial(target.c_str(), &partial));
        ASSERT_TRUE(write_text(partial, "not read back"));
        if (synced) {
            ASSERT_TRUE(sync_partial(&partial));
        }
        // The target name is free here, so the refusal can only come from the skipped steps.
        EXPECT_EQ(publish_partial(&partial), publish_result::failed);
        discard_partial(&partial);
        EXPECT_TRUE(list_folder(folder).empty());
    }
}

TEST_F(PartialFile, DiscardedFileLeavesNothing)
{
    partial_file partial;
    ASSERT_TRUE(create_partial(at("gone").c_str(), &partial));
    ASSERT_TRUE(write_text(partial, "never named"));
    discard_partial(&partial);
    // Discarding also closes the handle, so the caller has no separate close to make.
    EXPECT_FALSE(is_open(partial.file));
    EXPECT_TRUE(list_folder(folder).empty());
}

}  // namespace
