// What the restored file's naming leaves when a step of it fails, on each
// route it takes: nothing under the name but an entry of another program's,
// which is kept; no hidden file but one that cannot be removed; a stale
// hidden name passed over, and one that appears just before its creation;
// and on the claim route, a stop that the program sees waits until the
// claim is renamed over or taken back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fault_fixtures.h"
#include "seam/seam_faults.h"
#include "seam_fixtures.h"

namespace {

// Through the fault program's table, on both programs: a case that one
// program alone can meet says why.
class NamingFaults : public SeamTest {};
// Through the fault program's table; POSIX's alone, for the Windows
// program makes no claim.
class ClaimStops : public SeamTest {};

// A fault, the routes it is met on, what the run shows and what stays
// under the name.
struct naming_case {
    std::string fault;
    // Where the claim's own close comes first under the name: the fault
    // there (empty: `fault` on that route too).
    std::string claimed_fault;
    bool every_route;  // else the linked route alone, or the claimed one alone
    bool claimed_only;
    const char* message;
    const char* left;  // under the name afterwards; nullptr: nothing
    const char* windows_lacks;  // why the Windows program cannot meet it; nullptr: it can
};

TEST_F(NamingFaults, FailedNamingLeavesNothingUnderTheName)
{
    const auto names = make_set("source", pseudo_random_bytes(300000, 41));
    const auto before = list_folder(folder);
    const bool windows = !runner.empty();
    const std::string io_error = windows ? "ERROR_IO_DEVICE" : "EIO";
    const naming_case cases[] = {
        // The naming itself fails with the name free: no name was taken, so
        // it is no create failure; on the claim route the claim goes again.
        {"name@*.partial:1+:" + io_error, "", true, false, "?ERROR - Write output file failure.", nullptr, nullptr},
        // A close that reports a lost write once the file has its name.
        {"close@source:1+:" + io_error, "close@source:2+:" + io_error, true, false,
         "?ERROR - Write output file failure.", nullptr, nullptr},
        // The hidden name cannot be removed after the link: the new one goes.
        {"unlink@*.partial:1+:" + io_error, "", false, false, "?ERROR - Write output file failure.", nullptr,
         "the Windows program names its file by a rename alone: it never links it"},
        // Another program's file takes the claim's place before the rename.
        {"close@source:1:swap=source", "", false, true, "?ERROR - Create output file failure.", "appeared",
         "the Windows program's rename never replaces: it makes no claim"},
        // Another program's file takes the name's place, and the folder's
        // sync fails: the name is not taken back from them.
        {"folder-sync:1:swap=source,folder-sync:1:" + io_error, "", true, false,
         "?ERROR - Write output file failure.", "appeared", "Windows has no folder to sync"},
    };
    for (const auto& c : cases) {
        if (windows && c.windows_lacks != nullptr) {
            std::cout << "[  SKIPPED ] " << c.fault << ": " << c.windows_lacks << "\n";
            continue;
        }
        for (const auto& route : routes()) {
            const bool linked = std::string(route.name) == "hidden file, linked";
            if (!c.every_route && (c.claimed_only ? !route.claims : !linked))
                continue;
            const std::string fault = route.claims && !c.claimed_fault.empty() ? c.claimed_fault : c.fault;
            SCOPED_TRACE(testing::Message() << fault << ", " << route.name);
            const run_result result = run_with_seam(folder, {names.front()}, on_route(route, fault), log_path());
            EXPECT_EQ(result.status, 255);
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("completed"), std::string::npos) << result.output;
            const auto lines = log_lines(log_path());
            EXPECT_LT(first_line_starting(lines, "fault " + fault.substr(0, fault.find_first_of("@:"))), lines.size())
                << "the fault was never met";
            if (c.left != nullptr) {
                EXPECT_TRUE(read_file(at("source")) == appeared_bytes);
                std::filesystem::remove(at("source"));
            }
            EXPECT_FALSE(exists(at("source")));
            // Only a hidden file whose removal the fault fails may stay.
            const auto hidden = partial_files("source");
            EXPECT_EQ(hidden.size(), fault.starts_with("unlink@") ? 1U : 0U);
            for (const auto& name : hidden)
                std::filesystem::remove(at(name));
            EXPECT_EQ(list_folder(folder), before);
        }
    }
}

TEST_F(NamingFaults, StaleHiddenNameOfAnEarlierRunIsPassedOver)
{
    if (!runner.empty())
        GTEST_SKIP() << "the Windows program's process number is Wine's, unknown to the child: its taken names are "
                        "HiddenNameTakenJustBeforeItsCreationIsPassedOver";
    const std::string data = pseudo_random_bytes(300000, 42);
    const auto names = make_set("source", data);
    for (const auto& route : routes()) {
        if (!route.leaves_hidden_file)
            continue;
        SCOPED_TRACE(route.name);
        // An earlier run of the same process number left its first name;
        // the child knows the number the program will run under.
        const run_result result = run_prepared(folder, {names.front()}, [&]() {
            const std::string name = ".source." + std::to_string(getpid()) + "-0.partial";
            std::FILE* file = std::fopen(name.c_str(), "wb");
            if (file == nullptr || std::fputs("stale", file) < 0 || std::fclose(file) != 0)
                _exit(97);
            setenv("VASTREL2_SEAM_FAULTS", route.faults, 1);
            unsetenv("VASTREL2_SEAM_LOG");
        }, seam_program);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(read_file(at("source")) == data);
        const auto hidden = partial_files("source");
        ASSERT_EQ(hidden.size(), 1U);
        EXPECT_TRUE(hidden.front().ends_with("-0.partial")) << hidden.front();
        EXPECT_EQ(read_file(at(hidden.front())), "stale");
        std::filesystem::remove(at(hidden.front()));
        std::filesystem::remove(at("source"));
    }
}

TEST_F(NamingFaults, HiddenNameTakenJustBeforeItsCreationIsPassedOver)
{
    // The hidden name is made of the process number and a count: files
    // that another program (or an earlier run with the same number) holds
    // under the first names, found only by the exclusive creation, are
    // kept, and the restore takes the next free name. The POSIX program
    // meets it on its routes of hidden files.
    const std::string data = pseudo_random_bytes(300000, 49);
    const auto names = make_set("source", data);
    const auto before = list_folder(folder);
    for (const auto& route : routes()) {
        if (!route.leaves_hidden_file)
            continue;
        for (int taken = 1; taken <= 2; ++taken) {
            SCOPED_TRACE(testing::Message() << route.name << ", " << taken << " names taken");
            std::string faults = "create@*.partial:1:appear";
            if (taken == 2)
                faults += ",create@*.partial:2:appear";
            const run_result result = run_with_seam(folder, {names.front()}, on_route(route, faults));
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_NE(result.output.find("Restore file completed."), std::string::npos) << result.output;
            EXPECT_TRUE(read_file(at("source")) == data);
            // The other program's files alone beside the restored one:
            // nothing is left under the name the run took.
            const auto hidden = partial_files("source");
            ASSERT_EQ(hidden.size(), static_cast<std::size_t>(taken));
            const char* const endings[] = {"-0.partial", "-1.partial"};
            for (std::size_t k = 0; k < hidden.size(); ++k) {
                EXPECT_TRUE(hidden[k].ends_with(endings[k])) << hidden[k];
                EXPECT_EQ(read_file(at(hidden[k])), appeared_bytes);
            }
            auto expected_listing = before;
            expected_listing.push_back("source");
            expected_listing.insert(expected_listing.end(), hidden.begin(), hidden.end());
            std::sort(expected_listing.begin(), expected_listing.end());
            EXPECT_EQ(list_folder(folder), expected_listing);
            for (const auto& name : hidden)
                std::filesystem::remove(at(name));
            std::filesystem::remove(at("source"));
        }
    }
}

TEST_F(NamingFaults, PartialFileIsCreatedHiddenAndShownOnceNamed)
{
    if (runner.empty())
        GTEST_SKIP() << "a hidden attribute is Windows's: the POSIX program's hidden file is hidden by its name";
    // The file a restore writes is hidden from its creation, so that no
    // folder view shows a file that is not whole, and shown once it has its
    // name. Under Wine a dot-file always reads as hidden, whatever was
    // asked: the fault program's log holds the attributes asked for.
    constexpr unsigned long hidden = 0x2;  // FILE_ATTRIBUTE_HIDDEN
    const std::string data = pseudo_random_bytes(100000, 51);
    const auto names = make_set("source", data);
    const run_result result = run_with_seam(folder, {names.front()}, "", log_path());
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(read_file(at("source")) == data);
    const auto lines = log_lines(log_path());
    const std::size_t created = first_line_starting(lines, "create ");
    ASSERT_LT(created, lines.size()) << "the restore created no file";
    ASSERT_TRUE(created_name(lines[created]).ends_with(".partial")) << lines[created];
    std::istringstream created_words(lines[created].substr(lines[created].rfind(' ')));
    unsigned long asked = 0;
    ASSERT_TRUE(created_words >> std::hex >> asked) << lines[created];
    EXPECT_NE(asked & hidden, 0U) << "the partial file was created without its hidden attribute: " << lines[created];
    const std::size_t shown = first_line_starting(lines, "attributes source ");
    ASSERT_LT(shown, lines.size()) << "the restored file's attributes were never set";
    EXPECT_EQ(std::stoul(lines[shown].substr(lines[shown].rfind(' ')), nullptr, 16) & hidden, 0U) << lines[shown];
}

// Starts a restore on the claim route whose rename over the claim takes
// half a second, and sends it `signal` once that rename has begun; the
// status the run ended with.
int stop_in_the_rename(const std::string& folder, const std::vector<std::string>& args, int signal)
{
    held_run run = start_held_on_seam(folder, args, on_route(claimed_seam_route, "name@*.partial:1:slow=500"));
    return stop_when_held(run, signal);
}

TEST_F(ClaimStops, StopThatTheProgramSeesNeverLeavesTheClaim)
{
    if (!runner.empty())
        GTEST_SKIP() << "the Windows program's rename never replaces: it makes no claim";
    const std::string data = pseudo_random_bytes(300000, 43);
    const auto names = make_set("source", data);
    const auto before = list_folder(folder);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal);
        const int status = stop_in_the_rename(folder, {names.front()}, signal);
        // The stop waits for the rename, then ends the run as it would have.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the run was not stopped by the signal";
        EXPECT_TRUE(read_file(at("source")) == data);
        EXPECT_TRUE(partial_files("source").empty());
        std::filesystem::remove(at("source"));
        EXPECT_EQ(list_folder(folder), before);
    }

    // A kill cannot be held back: the empty claim stays under the name and
    // the whole hidden file beside it, as the README says.
    const int status = stop_in_the_rename(folder, {names.front()}, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(read_file(at("source")), "");
    const auto hidden = partial_files("source");
    ASSERT_EQ(hidden.size(), 1U);
    EXPECT_TRUE(read_file(at(hidden.front())) == data);
}

}  // namespace
