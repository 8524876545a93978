// Paths as a user's desktop hands them over: absolute, through folders with
// spaces, Japanese and emoji, and names that Windows is apt to rewrite. Each
// run gives that file's own bytes back or refuses cleanly; never another
// file's bytes, never an empty "completed" set.
#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

// Runs the real program on awkward paths and compares bytes, not just exit codes. Both tests split
// a file, move the original aside so that its name is free, restore from one share and read the
// result. path_for_program turns an absolute path into the form the program expects under a
// runner, while the checks themselves keep using the Linux path.
class Paths : public EndToEnd {};

TEST_F(Paths, AbsolutePathsThroughAnyFolderSplitAndRestore)
{
    for (const char* sub : {"with space", "機密 フォルダ", "🔑 keys", "a.b c"}) {
        SCOPED_TRACE(sub);
        const std::string inner = at(sub);
        std::filesystem::create_directory(inner);
        write_file(inner + "/abc.txt", "abc");
        run_result result = run_program(folder, {path_for_program(inner + "/abc.txt")});
        expect_output(result.output, "split_abc_two");
        EXPECT_EQ(result.status, 0);
        // The input is still there and so are its shares, so the same command must now be refused
        // instead of making a second set.
        result = run_program(folder, {path_for_program(inner + "/abc.txt")});
        expect_output(result.output, "split_outputs_exist");

        std::filesystem::rename(inner + "/abc.txt", inner + "/original");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(inner))
            if (entry.path().filename() != "original")
                names.push_back(entry.path().string());
        // With the original set aside, anything in the folder beyond the two shares, such as a
        // leftover file, fails here.
        ASSERT_EQ(names.size(), 2U);
        result = run_program(folder, {path_for_program(names.front())});
        expect_output(result.output, "restore_abc");
        EXPECT_EQ(read_file(inner + "/abc.txt"), "abc");
    }
}

TEST_F(Paths, NamesWindowsRewritesAreTheirOwnFiles)
{
    // Each file's bytes differ, and differ in length, from every other's.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"trail", "plain name"}, {"trail.", "trailing dot!"}, {"trail ", "trailing space!!"},
        {"NUL", "a real file named NUL"}, {"nul.txt", "a file named nul.txt, too"},
    };
    for (const auto& [name, bytes] : files)
        write_file(at(name), bytes);
    for (const bool absolute : {false, true}) {
        for (const auto& [name, bytes] : files) {
            SCOPED_TRACE(testing::Message() << "'" << name << "'" << (absolute ? " absolute" : ""));
            const std::string given = absolute ? path_for_program(at(name)) : name;
            run_result result = run_program(folder, {given});
            const auto names = share_names(name);
            if (result.status == 0) {
                EXPECT_NE(result.output.find("Split file completed."), std::string::npos);
                // With no shares under this exact name, members.at(0) throws and the test fails,
                // so a reported success with no set cannot pass.
                EXPECT_EQ(xor_of_members(members(name)), bytes);
                // Frees the name for the restore; the original comes back from "kept" afterwards,
                // so later rounds start from the same five files.
                std::filesystem::rename(at(name), at("kept"));
                result = run_program(folder, {absolute ? path_for_program(at(names.front())) : names.front()});
                EXPECT_EQ(result.status, 0) << result.output;
                EXPECT_EQ(read_file(at(name)), bytes);
                std::filesystem::remove(at(name));
                std::filesystem::rename(at("kept"), at(name));
            } else {
                EXPECT_EQ(result.output.find("completed."), std::string::npos);
            }
            // Shares go after a refusal too, or leftovers would make the absolute round fail for
            // the wrong reason.
            for (const auto& member : names)
                std::filesystem::remove(at(member));
            // Looks at all five files after each run, since a rewritten name could have damaged a
            // neighbour and not the file under test.
            for (const auto& [other, other_bytes] : files)
                EXPECT_EQ(read_file(at(other)), other_bytes) << other;
        }
    }
}

}  // namespace
