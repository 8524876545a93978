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
};

// Where in the log's lines a line of the kind begins, from `from` on; the
// log's length when none does.
std::size_t first_line_starting(const std::vector<std::string>& lines, const std::string& start, std::size_t from = 0);

// The name that a log's `create` line gives (the Windows log adds the
// attributes asked for after it).
std::string created_name(const std::string& line);
// Where in the log's lines the file of that name was created; the log's
// length when it never was.
std::size_t created_line(const std::vector<std::string>& lines, const std::string& name);
