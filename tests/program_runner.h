// Runs the built program the way its end-to-end tests need: in a temporary
// folder, under a chosen invocation name, directly or through a runner
// (Wine for the Windows build), with its output compared against the
// committed expectations in the encoding of that build.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

extern std::string program_path;
extern std::string runner;        // empty: run the program directly
extern std::string planted_dll;   // a fake bcrypt.dll for the Windows program, if given
extern std::string holder;        // the Windows program that holds a file open (hold_open.exe), if given
extern std::string attributes_tool;  // the Windows program that prints a file's attributes (file_attributes.exe)
extern std::string seam_program;  // the fault program of the same build (vastrel2-faults), if given

// A helper built beside this test binary (the engine runner): found
// there, so that a copy of the build runs its own.
std::string beside_tests(const std::string& name);

// The folder the program runs from (under a runner, its copies' folder).
std::string program_folder();

// An absolute path as the program's user would give it: unchanged on POSIX,
// as Explorer passes it ("Z:\...") under Wine.
std::string path_for_program(const std::string& path);

// Runs the program in `folder` with standard input at its end, under the
// invocation name given (what the program sees as its own name).
run_result run_program(const std::string& folder, const std::vector<std::string>& args,
                       const std::string& invocation_name = "vastrel2.exe");

// Where the runner starts `program` (the program, or another program of
// its build) from under the invocation name given; made in the calling
// process, before a child starts it.
std::string program_copy(const std::string& invocation_name, const std::string& program = program_path);

// Starts the program (or the copy of it at `program`) in the calling
// (child) process; returns only on failure.
int exec_program(const std::vector<std::string>& args, const std::string& invocation_name,
                 const std::string& program = program_path);

// Runs the program with standard output on a terminal and returns what the
// terminal received.
std::string run_in_terminal(const std::string& folder, const std::vector<std::string>& args);

// Runs the program with its standard input and output on a terminal, types
// ENTER at once, while it works, and reports whether it was still waiting
// for a key once it had shown its closing prompt. A second ENTER ends it.
bool waits_after_early_key(const std::string& folder, const std::vector<std::string>& args);

// The XOR of the members' data: the source, when the set is whole.
std::string xor_of_members(const std::vector<std::string>& members);

class EndToEnd : public temp_folder_test {
protected:
    // The share files of `base` in this folder, in digit order, 0 included.
    std::vector<std::string> share_names(const std::string& base) const;
    std::vector<std::string> members(const std::string& base) const;
};
