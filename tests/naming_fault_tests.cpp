// What the restored file's naming leaves when a step of it fails, on each
// route it takes: nothing under the name but an entry of another program's,
// which is kept; no hidden file but one that cannot be removed; a stale
// hidden name passed over (on Windows, one that appears just before its
// creation); and on the claim route, a stop that the program
// sees waits until the claim is renamed over or taken back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fault_fixtures.h"
#include "seam/seam_faults.h"
#include "seam_fixtures.h"

namespace {

class NamingFaults : public ShimTest {};
class ClaimStops : public ShimTest {};
class SeamNamingFaults : public needing<SeamTest, need::windows_program> {};

// A fault, the routes it is met on, what the run shows and what stays
// under the name.
struct naming_case {
    std::string fault;
    std::vector<naming_route> routes;
    const char* message;
    const char* left;  // under the name afterwards; nullptr: nothing
};

std::vector<naming_route> every_route()
{
    return std::vector<naming_route>(std::begin(naming_routes), std::end(naming_routes));
}

TEST_F(NamingFaults, FailedNamingLeavesNothingUnderTheName)
{
    const auto names = make_set("source", pseudo_random_bytes(300000, 41));
    const auto before = list_folder(folder);
    const std::string io_error = std::to_string(EIO);
    const naming_case cases[] = {
        // The naming itself fails with the name free: no name was taken, so
        // it is no create failure; on the claim route the claim goes again.
        {"name:.partial:" + io_error, every_route(), "?ERROR - Write output file failure.", nullptr},
        // A close that reports a lost write once the file has its name.
        {"close:.partial:" + io_error, every_route(), "?ERROR - Write output file failure.", nullptr},
        // The hidden name cannot be removed after the link: the new one goes.
        {"unlink:.partial:" + io_error, {linked_route}, "?ERROR - Write output file failure.", nullptr},
        // Another program's file takes the claim's place before the rename.
        {"claimswap:" + at("source"), {claimed_route}, "?ERROR - Create output file failure.", "appeared"},
        // Another program's file takes the name's place, and the folder's
        // sync fails: the name is not taken back from them.
        {"syncswap:" + at("source"), every_route(), "?ERROR - Write output file failure.", "appeared"},
    };
    for (const auto& c : cases) {
        for (const auto& route : c.routes) {
            SCOPED_TRACE(testing::Message() << c.fault << ", " << route.name);
            const run_result result = run_on_route(folder, {names.front()}, c.fault, route.refused);
            EXPECT_EQ(result.status, 255);
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
            EXPECT_EQ(result.output.find("completed"), std::string::npos) << result.output;
            if (c.left != nullptr) {
                EXPECT_TRUE(read_file(at("source")) == c.left);
                std::filesystem::remove(at("source"));
            }
            EXPECT_FALSE(exists(at("source")));
            // Only a hidden file whose removal the fault fails may stay.
            const auto hidden = partial_files("source");
            EXPECT_EQ(hidden.size(), c.fault.starts_with("unlink:") ? 1U : 0U);
            for (const auto& name : hidden)
                std::filesystem::remove(at(name));
            EXPECT_EQ(list_folder(folder), before);
        }
    }
}

TEST_F(NamingFaults, StaleHiddenNameOfAnEarlierRunIsPassedOver)
{
    const std::string data = pseudo_random_bytes(300000, 42);
    const auto names = make_set("source", data);
    for (const auto& route : naming_routes) {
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
            preload_fault("none");
            setenv("VASTREL2_TEST_REFUSE", route.refused, 1);
        });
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

TEST_F(SeamNamingFaults, HiddenNameTakenJustBeforeItsCreationIsPassedOver)
{
    // The Windows program's hidden name is made of its process number and a
    // count: files that another program (or an earlier run with the same
    // number) holds under the first names, found only by the exclusive
    // creation, are kept, and the restore takes the next free name. The
    // POSIX program's hidden names are NamingFaults' (through the shim).
    const std::string data = pseudo_random_bytes(300000, 49);
    const auto names = make_set("source", data);
    const auto before = list_folder(folder);
    for (int taken = 1; taken <= 2; ++taken) {
        SCOPED_TRACE(testing::Message() << taken << " names taken");
        std::string faults = "CreateFileW@*.partial:1:appear";
        if (taken == 2)
            faults += ",CreateFileW@*.partial:2:appear";
        const run_result result = run_with_seam(folder, {names.front()}, faults);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("Restore file completed."), std::string::npos) << result.output;
        EXPECT_TRUE(read_file(at("source")) == data);
        // The other program's files alone beside the restored one: nothing
        // is left under the name the run took.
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

TEST_F(SeamNamingFaults, PartialFileIsCreatedHiddenAndShownOnceNamed)
{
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
    held_run run = start_held(folder, args, "slowrename:.partial:500", claimed_route.refused);
    return stop_when_held(run, signal);
}

TEST_F(ClaimStops, StopThatTheProgramSeesNeverLeavesTheClaim)
{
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
