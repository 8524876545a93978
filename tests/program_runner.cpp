#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

std::string program_path;
std::string runner;
std::string planted_dll;
std::string holder;
std::string attributes_tool;
std::string seam_program;

namespace {

// A copy of the program under the last part of the invocation name, for a
// runner that takes the program's name from the file it starts.
std::string copies_folder;

// The folder of this test binary.
std::string tests_folder;

// Before a run is made once more because Wine did not start the program.
void start_wine_server_again()
{
    std::fprintf(stderr, "Wine did not start the program; once more on a new Wine server\n");
    (void)!std::system("wineserver -p </dev/null >/dev/null 2>&1");
}

}  // namespace

std::string program_copy(const std::string& invocation_name, const std::string& program)
{
    if (copies_folder.empty())
        copies_folder = make_temp_folder();
    // The runner hands the program its full path, so a name shorter than
    // five bytes shows the folder's last byte to the share-count rule: that
    // byte must never be a random digit. Each program of the build has a
    // folder of its own, so that each runs under the same names.
    const std::string bin = copies_folder + (program == program_path ? "/bin" : "/seam-bin");
    std::filesystem::create_directories(bin);
    const std::size_t cut = invocation_name.find_last_of("/\\");
    const std::string copy = bin + "/" + (cut == std::string::npos ? invocation_name : invocation_name.substr(cut + 1));
    if (!exists(copy))
        std::filesystem::copy_file(program, copy);
    return copy;
}

std::string beside_tests(const std::string& name)
{
    return tests_folder + "/" + name;
}

std::string program_folder()
{
    const std::string copy = program_copy("vastrel2.exe");
    return copy.substr(0, copy.find_last_of('/'));
}

std::string path_for_program(const std::string& path)
{
    if (runner.empty())
        return path;
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}

int exec_program(const std::vector<std::string>& args, const std::string& invocation_name,
                 const std::string& program)
{
    std::vector<std::string> words;
    if (runner.empty()) {
        words.push_back(invocation_name);
    } else {
        words.push_back(runner);
        words.push_back(program_copy(invocation_name, program));
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    if (runner.empty())
        execv(program.c_str(), argv.data());
    else
        execvp(runner.c_str(), argv.data());
    return 98;
}

run_result run_program(const std::string& folder, const std::vector<std::string>& args,
                       const std::string& invocation_name)
{
    const auto run = [&]() { return run_in_child(folder, [&]() { return exec_program(args, invocation_name); }); };
    if (runner.empty())
        return run();
    program_copy(invocation_name);  // made here, not in the child
    run_result result = run();
    // The program exits with 0 or 255 and always writes its banner first:
    // status 1 with no output is Wine failing before the program started
    // (its server gone: "recvmsg: Connection reset by peer"). Such a run
    // did nothing, so it is made once more on a new server.
    if (result.status == 1 && result.output.empty()) {
        start_wine_server_again();
        result = run();
    }
    return result;
}

std::string xor_of_members(const std::vector<std::string>& members)
{
    std::string data = members.at(0).substr(0, members[0].size() - 2);
    for (std::size_t k = 1; k < members.size(); ++k)
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(data[i] ^ members[k][i]);
    return data;
}

namespace {

// What the terminal shows until the program has ended and the terminal
// has been quiet for a moment. Not until the terminal closes: processes
// that the runner starts (Wine's services) may hold it open for good.
std::string read_terminal(int master, pid_t pid)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(run_time_limit_seconds);
    bool ended = false;
    int quiet_polls = 0;
    std::string output;
    char buffer[4096];
    while (clock::now() < deadline && quiet_polls < 10) {
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            output.append(buffer, static_cast<std::size_t>(got));
            quiet_polls = 0;
            continue;
        }
        int status = 0;
        if (!ended)
            ended = waitpid(pid, &status, WNOHANG) == pid;
        if (ended)
            ++quiet_polls;
    }
    if (!ended) {
        // The terminal closed (every holder gone) or the time ran out.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - clock::now()).count();
        int status = 0;
        ended = wait_with_limit(pid, &status, static_cast<int>(std::max<long long>(left, 1)));
    }
    EXPECT_TRUE(ended) << "the run on a terminal did not end within " << run_time_limit_seconds << " s";
    // Whatever the runner started on this terminal goes with it.
    kill(-pid, SIGKILL);
    return output;
}

std::string run_in_terminal_once(const std::string& folder, const std::vector<std::string>& args)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "";
    termios raw{};
    tcgetattr(slave, &raw);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // keep line feeds as they are written
    tcsetattr(slave, TCSANOW, &raw);
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(slave, 1) < 0 || chdir(folder.c_str()) != 0)
            _exit(99);
        _exit(exec_program(args, "vastrel2.exe"));
    }
    close(slave);
    std::string output = read_terminal(master, pid);
    close(master);
    return output;
}

}  // namespace

std::string run_in_terminal(const std::string& folder, const std::vector<std::string>& args)
{
    if (runner.empty())
        return run_in_terminal_once(folder, args);
    program_copy("vastrel2.exe");
    std::string output = run_in_terminal_once(folder, args);
    // As in run_program: no output at all is Wine failing before the
    // program started, and that run is made once more on a new server.
    if (output.empty()) {
        start_wine_server_again();
        output = run_in_terminal_once(folder, args);
    }
    return output;
}

bool waits_after_early_key(const std::string& folder, const std::vector<std::string>& args)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || chdir(folder.c_str()) != 0)
            _exit(99);
        alarm(60);
        _exit(exec_program(args, "vastrel2.exe"));
    }
    close(slave);
    (void)!write(master, "\n", 1);  // long before the prompt
    const std::string prompt_end = "終了してください";
    std::string output;
    char buffer[4096];
    while (output.find(prompt_end) == std::string::npos) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    usleep(300000);
    int status = 0;
    const bool waiting = waitpid(pid, &status, WNOHANG) == 0;
    (void)!write(master, "\n", 1);
    waitpid(pid, &status, 0);
    close(master);
    return waiting;
}

std::vector<std::string> EndToEnd::share_names(const std::string& base) const
{
    std::vector<std::string> names;
    for (char digit = '0'; digit <= '9'; ++digit) {
        const std::string name = base + "-s" + digit + ".dat";
        if (exists(at(name)))
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> EndToEnd::members(const std::string& base) const
{
    std::vector<std::string> contents;
    for (const auto& name : share_names(base))
        contents.push_back(read_file(at(name)));
    return contents;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--program=", 0) == 0)
            program_path = std::filesystem::absolute(arg.substr(10)).string();
        else if (arg.rfind("--planted-dll=", 0) == 0)
            planted_dll = std::filesystem::absolute(arg.substr(14)).string();
        else if (arg.rfind("--holder=", 0) == 0)
            holder = std::filesystem::absolute(arg.substr(9)).string();
        else if (arg.rfind("--attributes=", 0) == 0)
            attributes_tool = std::filesystem::absolute(arg.substr(13)).string();
        else if (arg.rfind("--seam-program=", 0) == 0)
            seam_program = std::filesystem::absolute(arg.substr(15)).string();
        else if (arg.rfind("--runner=", 0) == 0)
            runner = arg.substr(9);
        else if (arg.rfind("--encoding=", 0) == 0)
            expected_encoding = arg.substr(11);
        else if (arg.rfind("--expected=", 0) == 0)
            expected_folder = std::filesystem::absolute(arg.substr(11)).string();
    }
    if (program_path.empty()) {
        std::fprintf(stderr, "usage: end_to_end_tests --program=PATH [--encoding=utf-8|shift_jis] [--runner=wine] [--planted-dll=PATH] [--expected=DIR] [--holder=PATH] [--attributes=PATH] [--seam-program=PATH]\n");
        return 2;
    }
    tests_folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    if (!runner.empty()) {
        // The Windows program's file names and its console text reach Linux
        // through Wine in the locale's character set: UTF-8 here, whatever
        // the environment that started the tests says (often nothing).
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("LANGUAGE");
        // The prefix first, so that the server below has one to serve, then
        // one Wine server for the whole suite, kept until the suite ends: one
        // that exits between two runs (a timed persistence running out)
        // resets the next run's connection ("recvmsg: Connection reset by
        // peer"), and that run fails before the program starts.
        const char* start = "timeout 300 wineboot --init </dev/null >/dev/null 2>&1; wineserver -k 2>/dev/null;"
                            " wineserver -p </dev/null >/dev/null 2>&1";
        if (std::system(start) != 0)
            std::fprintf(stderr, "could not start a lasting Wine server; runs may fail at start-up\n");
    }
    const int status = RUN_ALL_TESTS();
    if (!runner.empty())
        (void)!std::system("wineserver -k 2>/dev/null");
    if (!copies_folder.empty())
        remove_tree(copies_folder);
    return status;
}

