// Helpers shared by the test binaries: temporary folders, whole files, and
// running code or the program in a child process with its output captured.
#pragma once

#include <cstdint>
#include <functional>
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

// Runs `body` in a forked child whose working folder is `folder`, with
// standard input at its end and standard output captured; the child exits
// with body's result. The child starts with this process's state, so each
// call sees the program's process-wide values fresh.
run_result run_in_child(const std::string& folder, const std::function<int()>& body);

// The output with every progress meter line taken out, for runs that stop
// at a point that depends on the block size.
std::string without_meter_lines(std::string output);
