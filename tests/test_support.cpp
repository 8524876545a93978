/*
 * Gives tests their scratch folders, whole-file access, expected outputs and captured runs. An
 * expectation is assembled from banner, middle and closing files as UTF-8 and converted to the
 * program's encoding just before it is compared. Output is captured through a temporary file,
 * either by swapping this process's descriptors or in a forked child under a time limit. The
 * encoding and the expectation folder are globals read at each call, so they must be set before
 * the first comparison.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string expected_encoding = "utf-8";
std::string expected_folder = EXPECTED_DIR;

std::string make_temp_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vastrel2-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern itself becomes the folder's path.
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void remove_tree(const std::string& path)
{
    std::error_code ignored;
    // A folder whose owner access was taken away could not be emptied, so access is added to it
    // first; errors are ignored, as the folder may already be gone.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so callers that care must check for
    // it separately.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path)
{
    struct stat status;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> list_folder(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void temp_folder_test::SetUp()
{
    folder = make_temp_folder();
}

void temp_folder_test::TearDown()
{
    remove_tree(folder);
}

void temp_folder_test::empty_folder()
{
    remove_tree(folder);
    std::filesystem::create_directory(folder);
}

namespace {

// Turns the UTF-8 expectations into the bytes the program writes.
std::string encode(const std::string& utf8)
{
    if (expected_encoding == "utf-8")
        return utf8;
    iconv_t converter = iconv_open("CP932", "UTF-8");
    // CP932 needs at most two bytes a character, so twice the UTF-8 length is ample; the unused
    // tail is cut off after the conversion.
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in_ptr = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    const std::size_t converted = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(converter);
    EXPECT_NE(converted, static_cast<std::size_t>(-1));
    out.resize(out.size() - out_left);
    return out;
}

std::string expected_path(const std::string& name)
{
    return expected_folder + "/" + name + ".txt";
}

std::string expected_part(const std::string& name)
{
    const std::string path = expected_path(name);
    // Without this check a missing expectation would pass for an empty one.
    EXPECT_TRUE(exists(path)) << path;
    return read_file(path);
}

std::string expected_closing_utf8()
{
    return expected_part("frame/closing_prompt");
}

// The middle the output has, or nothing with a failure when the frame differs.
std::optional<std::string> rewritten_middle(const std::string& actual, const std::string& name)
{
    if (expected_encoding != "utf-8") {
        ADD_FAILURE() << "case " << name << ": rewrite the expectations from the utf-8 run";
        return std::nullopt;
    }
    const std::string banner = expected_banner_utf8();
    const std::string closing = expected_closing_utf8();
    // The size test comes first so that banner and closing cannot overlap and the subtractions
    // cannot wrap below zero.
    if (actual.size() < banner.size() + closing.size() || actual.compare(0, banner.size(), banner) != 0 ||
        actual.compare(actual.size() - closing.size(), closing.size(), closing) != 0) {
        // The frame is known to differ here, so this comparison fails and prints both texts.
        EXPECT_EQ(actual, expected(name)) << "case " << name
                                          << ": the frame itself changed; edit tests/expected/frame/ by hand";
        return std::nullopt;
    }
    return actual.substr(banner.size(), actual.size() - banner.size() - closing.size());
}

}  // namespace

std::string expected_banner_utf8()
{
    return expected_part("frame/banner");
}

std::string expected_utf8(const std::string& name)
{
    return expected_banner_utf8() + expected_part(name) + expected_closing_utf8();
}

std::string expected(const std::string& name)
{
    return encode(expected_utf8(name));
}

void expect_output(const std::string& actual, const std::string& name)
{
    const char* rewrite = std::getenv("VASTREL2_REWRITE_EXPECTED");
    if (rewrite == nullptr || std::string(rewrite) != "1") {
        EXPECT_EQ(actual, expected(name)) << "case " << name;
        return;
    }
    const auto middle = rewritten_middle(actual, name);
    if (!middle)
        return;
    // A case compared more than once must not depend on which run wrote last.
    static std::map<std::string, std::string> written;
    // emplace keeps the first middle stored for a name, so a later output is compared with that
    // one and never overwrites the file.
    const auto [earlier, first] = written.emplace(name, *middle);
    if (!first) {
        EXPECT_EQ(*middle, earlier->second) << "case " << name << ": two outputs of it differ in this run";
        return;
    }
    const std::string path = expected_path(name);
    if (read_file(path) != *middle)
        write_file(path, *middle);
    // write_file reports no errors, so reading the file back is what reveals a failed write.
    EXPECT_EQ(read_file(path), *middle) << "case " << name << ": could not write " << path;
}

std::string pseudo_random_bytes(std::size_t size, unsigned seed)
{
    // splitmix64: cheap, and every byte value turns up.
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // Each 64-bit word is emitted low byte first, whatever the host's byte order; for size 10
        // the second word supplies just two bytes.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(z >> (8 * k));
    }
    return bytes;
}

std::string capture_output(const std::function<void()>& body)
{
    char capture[] = "/tmp/vastrel2-capture-XXXXXX";
    const int out = mkstemp(capture);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Text already buffered must reach the real output before descriptor 1 is redirected, or it
    // would end up in the capture.
    std::fflush(stdout);
    const int saved_out = dup(1);
    const int saved_in = dup(0);
    if (out < 0 || in < 0 || saved_out < 0 || saved_in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0)
        std::abort();
    close(out);
    close(in);
    body();
    if (dup2(saved_out, 1) < 0 || dup2(saved_in, 0) < 0)
        std::abort();
    close(saved_out);
    close(saved_in);
    const std::string output = read_file(capture);
    std::remove(capture);
    return output;
}

bool wait_with_limit(pid_t pid, int* wait_status, int seconds)
{
    // Polled, so that no signal handler is needed in a process that gtest
    // and the engines' threads share; short at first, as most runs are.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        const pid_t done = waitpid(pid, wait_status, WNOHANG);
        // An interrupted call is retried; any other error ends the wait, since polling again would
        // not help.
        if (done == pid || (done < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
        // Pauses double from 100 microseconds to 12.8 ms, then stay at 20 ms.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    // The child leads its own group: whatever it started goes with it.
    kill(-pid, SIGKILL);
    // The group kill misses a child that has not yet become its group's leader, so the child is
    // also killed directly.
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, leaving no zombie and filling in its status.
    waitpid(pid, wait_status, 0);
    return false;
}

run_result run_in_child(const std::string& folder, const std::function<int()>& body)
{
    // The capture sits beside the folder, so it never appears in the folder's listing.
    const std::string capture = folder + "/../" + std::filesystem::path(folder).filename().string() + ".out";
    // The child inherits a copy of any unflushed text and would write it into the capture.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // Makes the child its group's leader, which the group kill in wait_with_limit relies on.
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The capture is opened before chdir, so a relative folder path still resolves as it does
        // in the parent.
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(folder.c_str()) != 0)
            _exit(99);
        close(in);
        close(out);
        const int status = body();
        std::fflush(stdout);
        // _exit skips the exit handlers and static destructors inherited from the test process,
        // which is why stdout is flushed by hand; a result of -1 becomes 255.
        _exit(status & 0xFF);
    }
    int wait_status = 0;
    const bool in_time = wait_with_limit(pid, &wait_status, run_time_limit_seconds);
    EXPECT_TRUE(in_time) << "the run did not end within " << run_time_limit_seconds << " s and was killed";
    run_result result;
    result.output = read_file(capture);
    // Death by signal maps above the exit status range of 0 to 255: SIGKILL, signal 9, gives 1009.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
    std::remove(capture.c_str());
    return result;
}
