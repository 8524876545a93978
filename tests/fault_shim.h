// What the parts of the fault shim (one preloaded library, fault_shim)
// share: the fault in force, the real calls it wraps, what it knows of each
// open descriptor, and its log. The faults, the refusals and the log's
// lines are described in fault_shim_table.cpp.
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace fault_shim {

struct fault {
    std::string kind;
    std::string part;
    long long amount = 0;
};

// The fault of VASTREL2_TEST_FAULT, once the environment can be seen.
const fault& the_fault();

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether VASTREL2_TEST_REFUSE lists the call.
bool refused(const std::string& call);

// Counts the calls of a kind and tells whether this one is past the
// fault's allowance.
bool past_allowance(const char* kind, std::atomic<long long>& calls);

// What the shim knows of a descriptor: whether it was opened on a path that
// the fault names, whether that file was rewritten under its reader, and
// the path.
struct descriptor {
    bool faulty = false;
    bool rewritten = false;
    std::string path;
};

// The descriptor's entry; nullptr past the table's end.
descriptor* descriptor_at(int fd);
bool is_faulty(int fd);

// Notes a descriptor just opened on `path` (-1 when the open failed);
// returns `fd`.
int opened(const std::string& path, int fd);

// Another program creates a file at `path`, unless an entry is there;
// false when there was one.
bool appear_at(const char* path);

// Another program puts a file of its own in place of the entry at `path`.
void replace_at(const char* path);

// The log of VASTREL2_TEST_LOG: whether one is kept, and its lines.
bool logging();
void log_line(const char* kind, const char* text, std::size_t length);
void log_text(const char* kind, const std::string& text);
void log_write(int fd, off_t offset, ssize_t length);

// A file's inode number, as the log names files.
std::string inode_at(const std::string& path);

// A path as the program gave it (from its working folder or `folder`),
// made absolute.
std::string absolute(int folder, const char* path);

}  // namespace fault_shim
