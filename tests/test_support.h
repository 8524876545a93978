// Helpers shared by the test binaries: one temporary-folder fixture, whole
// files, the committed expectations, test bytes, and the program's console
// output captured in this process or from a child.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>

struct run_result {
    std::string output;  // every byte written to standard output
    int status = 0;      // exit status as the shell sees it (-1 is 255)
};

// A fresh empty folder under the system's temporary folder.
std::string make_temp_folder();
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
std::vector<std::string> list_folder(const std::string& path);  // sorted names

// Each test gets a fresh folder.
class temp_folder_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string at(const std::string& name) const { return folder + "/" + name; }
    void empty_folder();
    std::string folder;
};

// The encoding of the Japanese texts in what the program under test writes:
// "utf-8" or "shift_jis".
extern std::string expected_encoding;

// The folder of the committed expectations: the source tree's, unless a
// test binary is told another (a copy that another user can read).
extern std::string expected_folder;

// Every output starts with the banner in tests/expected/frame/banner.txt
// and ends with the closing prompt in tests/expected/frame/closing_prompt.txt
// (from the two empty lines after the case's last line, with no newline at
// its end); tests/expected/<name>.txt holds only what comes between. All in
// UTF-8.
std::string expected_banner_utf8();
std::string expected_utf8(const std::string& name);  // banner, middle, closing

// The committed expectation of that name, in the bytes the program writes.
std::string expected(const std::string& name);

// Checks a whole output against expected(name), the case named in the failure.
//
// With VASTREL2_REWRITE_EXPECTED=1 in the environment it instead writes the
// output's middle into tests/expected/<name>.txt in the source tree, for a
// deliberate change to be reviewed with `git diff tests/expected`. It fails
// when the output's banner or closing prompt differ from the frame (edit those
// by hand: they are in every case), when two outputs of one case disagree
// within the run, and under --encoding=shift_jis: rewrite from the utf-8 run,
// as the code page's bytes do not always decode to the committed characters.
void expect_output(const std::string& actual, const std::string& name);

// Bytes that look random and differ with the seed; the same every run.
std::string pseudo_random_bytes(std::size_t size, unsigned seed);

// Runs `body` in this process with standard output going to a file and
// standard input at its end; returns every byte written to standard output.
std::string capture_output(const std::function<void()>& body);

// Every run in a test ends: a child that has not ended after this long is
// killed with whatever it started, and the test fails.
inline constexpr int run_time_limit_seconds = 120;

// Waits for `pid`, which leads its own process group; kills the group and
// returns false once `seconds` have passed.
bool wait_with_limit(pid_t pid, int* wait_status, int seconds);

// Runs `body` in a forked child whose working folder is `folder`, with
// standard input at its end and standard output captured; the child exits
// with body's result, within run_time_limit_seconds.
run_result run_in_child(const std::string& folder, const std::function<int()>& body);
