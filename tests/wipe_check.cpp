#include "wipe_check.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

struct wipe_log {
    std::mutex lock;
    wipe_record record;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> wiped;  // [start, end) of each wipe
};

wipe_log& log_of_wipes()
{
    static wipe_log log;
    return log;
}

// The next definition: the C library's, or a sanitizer's that stands before
// it. (Looked up at the first release, long after start-up: a stand-in for
// mmap too, which the sanitizers' start-up calls, broke ThreadSanitizer's.)
template <class Function>
Function next_definition(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The first byte left in the memory, or `length` when none.
std::size_t first_left(const unsigned char* memory, std::size_t length)
{
    return static_cast<std::size_t>(std::find_if(memory, memory + length, [](unsigned char b) { return b != 0; }) -
                                    memory);
}

// Whether the memory at `address` is a view of a file (its inode in
// /proc/self/maps is not 0): the read-back maps an output to see which of
// its pages the cache holds. Those are the file's own bytes, on disk
// anyway, and no working memory.
bool maps_a_file(const void* address)
{
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    char line[512];
    bool file = false;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %lu", &start, &end, &inode) == 3 && at >= start && at < end) {
            file = inode != 0;
            break;
        }
    }
    std::fclose(maps);
    return file;
}

}  // namespace

extern "C" int munmap(void* address, std::size_t length)
{
    using munmap_function = int (*)(void*, std::size_t);
    static const auto real_munmap = next_definition<munmap_function>("munmap");
    if (maps_a_file(address))
        return real_munmap(address, length);
    const std::size_t left = first_left(static_cast<const unsigned char*>(address), length);
    {
        wipe_log& log = log_of_wipes();
        const std::lock_guard<std::mutex> hold(log.lock);
        ++log.record.released;
        if (left != length) {
            ++log.record.unwiped;
            ADD_FAILURE() << "memory of " << length << " bytes given back unwiped: byte " << left << " is "
                          << static_cast<int>(static_cast<const unsigned char*>(address)[left]);
        }
    }
    return real_munmap(address, length);
}

// The wipe itself, as the library's: every byte set to zero through a
// pointer the compiler must write through.
extern "C" void OPENSSL_cleanse(void* memory, std::size_t length)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(memory);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = 0;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    wipe_log& log = log_of_wipes();
    const std::lock_guard<std::mutex> hold(log.lock);
    log.wiped.emplace_back(start, start + length);
}

void reset_wipe_record()
{
    wipe_log& log = log_of_wipes();
    const std::lock_guard<std::mutex> hold(log.lock);
    log.record = wipe_record{};
    log.wiped.clear();
}

wipe_record wipe_record_now()
{
    wipe_log& log = log_of_wipes();
    const std::lock_guard<std::mutex> hold(log.lock);
    return log.record;
}

bool was_wiped(const void* address, std::size_t length)
{
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const auto end = start + length;
    wipe_log& log = log_of_wipes();
    const std::lock_guard<std::mutex> hold(log.lock);
    return std::any_of(log.wiped.begin(), log.wiped.end(),
                       [&](const auto& wipe) { return wipe.first <= start && end <= wipe.second; });
}
