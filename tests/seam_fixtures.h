// The end-to-end suites that meet faults through the seam: the fault
// program of the build under test (vastrel2-faults, --seam-program), which
// fails the calls of its table of system calls that VASTREL2_SEAM_FAULTS
// names and logs what it did in VASTREL2_SEAM_LOG (tests/seam/seam_faults.h
// describes both). The same faults and the same checks run against the
// POSIX and the Windows program.
#pragma once

#include <string>
#include <vector>

#include "fault_fixtures.h"

// The ways a restored file reaches its name: on POSIX an unnamed file
// linked to it; a hidden file renamed without replacing, where the file
// system has no unnamed files; a hidden file linked and unlinked, where the
// system refuses that rename too; and, without hard links as well (FAT),
// the name claimed with an empty file and the hidden file renamed over the
// claim. The file system's refusals are faults of the calls it refuses.
// The Windows program has one way, a rename that never replaces.
struct seam_route {
    const char* name;
    const char* faults;  // VASTREL2_SEAM_FAULTS, before any of the test's own
    bool leaves_hidden_file;  // when the run is stopped
    bool claims;  // the name claimed with an empty file, the hidden file renamed over it
};
inline constexpr seam_route posix_seam_routes[] = {
    {"unnamed file", "", false, false},
    {"hidden file, renamed", "open@(unnamed).partial:1+:EOPNOTSUPP", true, false},
    {"hidden file, linked", "open@(unnamed).partial:1+:EOPNOTSUPP,renameat2:1+:EINVAL", true, false},
    {"hidden file, claimed", "open@(unnamed).partial:1+:EOPNOTSUPP,renameat2:1+:EINVAL,link:1+:EPERM", true, true},
};
inline constexpr const seam_route& claimed_seam_route = posix_seam_routes[3];
inline constexpr seam_route windows_seam_route = {"hidden file, renamed", "", true, false};

class SeamTest : public FaultTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the fault program in `where` with `faults` (empty: none), within
    // the time limit; its log goes to `log` (empty: none kept), which is
    // cleared first.
    run_result run_with_seam(const std::string& where, const std::vector<std::string>& args, const std::string& faults,
                             const std::string& log = "");

    // A log's path beside the test's folder, out of its listing, removed
    // when the test ends.
    std::string log_path() const { return folder + ".seam-log"; }

    // The routes to its name that the program under test can take.
    std::vector<seam_route> routes() const;
};

// The faults of a route followed by `faults`.
std::string on_route(const seam_route& route, const std::string& faults);

// Where in the log's lines a line of the kind begins, from `from` on; the
// log's length when none does.
std::size_t first_line_starting(const std::vector<std::string>& lines, const std::string& start, std::size_t from = 0);

// The name that a log's `create` line gives (the Windows log adds the
// attributes asked for after it).
std::string created_name(const std::string& line);
// Where in the log's lines the file of that name was created; the log's
// length when it never was.
std::size_t created_line(const std::vector<std::string>& lines, const std::string& name);
