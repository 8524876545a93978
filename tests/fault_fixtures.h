// What the end-to-end suites of faults share: the needs a suite states once
// (its fixture skips every test, with the reason, where the run lacks one),
// the runs with a fault or a prepared child, and what a failed run leaves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "program_runner.h"

// What a suite needs of the run.
enum class need {
    posix_program,    // the POSIX program's own calls, signals and modes
    windows_program,  // the Windows program, under its runner
    root,             // the powers to mount and to become another user
};

// Why the run lacks `what`; empty when it has it.
std::string missing(need what);

// The fixture `Base` for a suite whose every test needs `what`: its SetUp
// skips them, with the reason, where the run lacks it.
template <typename Base, need what>
class needing : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (::testing::Test::IsSkipped())
            return;
        if (const std::string why = missing(what); !why.empty())
            GTEST_SKIP() << why;
    }
};

class FaultTest : public EndToEnd {
protected:
    // Runs the program with `prepare` applied to the child just before it
    // starts, and a time limit: a run that hangs is killed and fails.
    run_result run_prepared(const std::string& where, const std::vector<std::string>& args,
                            const std::function<void()>& prepare, const std::string& program = program_path);

    // The hidden files of `base` that a restore writes before naming one.
    std::vector<std::string> partial_files(const std::string& base) const;

    // Whether a partial file of `base` has been written past its first MiB.
    bool partial_file_begun(const std::string& base) const;

    // Splits `data` at `name` into two and moves the input aside, so that
    // the set can be restored; returns the share names.
    std::vector<std::string> make_set(const std::string& name, const std::string& data);

    // A failed split leaves every member it created, cut back to nothing.
    void expect_emptied(const std::string& base);

    // What a restore of whatever set `base` left says: it must not pass.
    void expect_restore_refuses(const std::string& base);
};

using PosixTest = needing<FaultTest, need::posix_program>;
using WindowsTest = needing<FaultTest, need::windows_program>;

// Starts the program and kills it once `far_enough` holds.
void kill_part_way(const std::string& folder, const std::vector<std::string>& args,
                   const std::function<bool()>& far_enough);

// A run held by a fault of the seam that holds it or slows it (hold,
// slow=), which creates `ready` once the run is held there.
struct held_run {
    pid_t pid = -1;
    std::string ready;
    bool ended = false;  // reaped: `status` is how it ended
    int status = 0;
};

// Starts the fault program of the build (--seam-program) in `folder` with
// `faults` (VASTREL2_SEAM_FAULTS), and its stop signals at their default
// action, as a terminal's Ctrl+C or a closed window meets them.
held_run start_held_on_seam(const std::string& folder, const std::vector<std::string>& args,
                            const std::string& faults);

// Waits, for at most 60 seconds, until the run is held; false when it
// ended first or never got there.
bool wait_until_held(held_run& run);

// Waits until the run is held, sends it `signal` unless it has ended
// already, and returns the status it ended with.
int stop_when_held(held_run& run, int signal);

bool larger_than(const std::string& path, std::uintmax_t size);

// Sparse files: large enough to be caught part-way, cheap to make.
void make_sparse(const std::string& path, std::uintmax_t size);

// The lines of a log (the seam's), in order.
std::vector<std::string> log_lines(const std::string& path);

// Where in the log a line first reads `line`; the log's length when none
// does.
std::size_t first_line(const std::vector<std::string>& lines, const std::string& line);

// The user that a process limit binds when the tests run as root.
inline constexpr uid_t limited_user = 65534;

// In a child about to run the program: from root to that user, for good.
bool become_limited_user();

// A copy of the program that `limited_user` can run, in a folder of its
// own: the build may lie under a folder that
// only its owner can enter (a 0700 home, a mktemp -d). Empty, with the
// reason in `why`, when that user cannot reach the copies or `work` (a
// temporary folder that is not open to all).
std::string program_for_limited_user(const std::string& work, std::string& why);
// The same for `program` (the fault program, say), copied as "vastrel2".
std::string program_for_limited_user(const std::string& work, std::string& why, const std::string& program);
