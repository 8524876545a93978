/*
 * Sets up a temporary working directory for a harness, clears it between inputs, and handles whole
 * files and raw input bytes. Entering must come before emptying, because emptying deletes whatever
 * the current directory holds.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Under $TMPDIR, so that the runs' syncs can be kept off a real disk.
std::string fuzz_folder;

void remove_fuzz_folder()
{
    // With an error code a failed removal does not throw, which would terminate the program from
    // an exit handler.
    std::error_code ignored;
    std::filesystem::remove_all(fuzz_folder, ignored);
}

}  // namespace

void enter_fuzz_folder()
{
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                          "/vastrel2-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0)
        std::abort();
    fuzz_folder = pattern;
    std::atexit(remove_fuzz_folder);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "r", stdin) == nullptr)
        std::abort();
}

void empty_fuzz_folder()
{
    for (const auto& entry : std::filesystem::directory_iterator("."))
        std::filesystem::remove_all(entry.path());
}

bool write_whole(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first so that it happens even after a short write; it also reports buffered
    // bytes that fail to flush.
    return std::fclose(file) == 0 && written;
}

std::string read_whole(const std::string& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

std::string fuzz_reader::bytes(std::size_t count)
{
    std::string out;
    // Stops at the input's end: asking for 300 with 5 left returns 5, so callers needing the full
    // length must pad.
    while (count-- > 0 && !empty())
        out += static_cast<char>(byte());
    return out;
}
