#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string make_temp_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vastrel2-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void remove_tree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::string& path)
{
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
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> list_folder(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

run_result run_in_child(const std::string& folder, const std::function<int()>& body)
{
    const std::string capture = folder + "/../" + std::filesystem::path(folder).filename().string() + ".out";
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(folder.c_str()) != 0)
            _exit(99);
        close(in);
        close(out);
        const int status = body();
        std::fflush(stdout);
        _exit(status & 0xFF);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    run_result result;
    result.output = read_file(capture);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
    std::remove(capture.c_str());
    return result;
}

std::string without_meter_lines(std::string output)
{
    for (std::size_t at = output.find("  Processing... "); at != std::string::npos;
         at = output.find("  Processing... ", at))
        output.erase(at, 21);
    return output;
}
