// The floors the benchmark holds the program against: the least work any
// split or restore of the same files must do, with page-aligned buffers and
// one raw positional read or write per block.
//
//   bench_floors split  N INPUT STEM        one thread: read INPUT, draw N-1 pad
//                                           blocks per block, write STEM.1 .. STEM.N
//   bench_floors splitmt N INPUT STEM       the same on up to 8 threads, each taking
//                                           every 8th block
//   bench_floors restore OUTPUT MEMBER...   one thread: read every member, write
//                                           their XOR
//   bench_floors restoremt OUTPUT MEMBER... the same on up to 8 threads
//
// The threaded floors take a way to make their files durable from
// FLOOR_SYNC (none when unset): serial (fsync one file after another),
// parallel (fsync every file on its own thread), early (each thread
// starts the write-back of every block it wrote, then the files are synced
// in parallel) or early4m (each thread starts the write-back of the whole
// file after every 4 MiB it wrote, then the same). Every durable floor then
// syncs the folder, as the program does. With FLOOR_READ_BACK=1 a durable
// floor then reads its outputs back from the disk, as the program does
// before it completes: each output's cached pages dropped, then every block
// of every output read by the threads and folded (a 64-bit exclusive-or of
// its words, the least a comparison can do). FLOOR_BLOCK is the block size
// in KiB (256 when unset).
#include <fcntl.h>
#include <libgen.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::size_t floor_block()
{
    const char* kib = std::getenv("FLOOR_BLOCK");
    return kib == nullptr ? 256 * 1024 : static_cast<std::size_t>(std::atol(kib)) * 1024;
}
const std::size_t block_size = floor_block();
constexpr std::size_t random_call = 64 * 1024;  // what RAND_bytes serves fastest

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bench_floors: %s\n", what);
    std::exit(1);
}

unsigned char* aligned(std::size_t size)
{
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        fail("no memory");
    return static_cast<unsigned char*>(memory);
}

void draw(unsigned char* buffer, std::size_t length)
{
    for (std::size_t at = 0; at < length; at += random_call) {
        const std::size_t piece = length - at < random_call ? length - at : random_call;
        if (RAND_bytes(buffer + at, static_cast<int>(piece)) != 1)
            fail("random source failed");
    }
}

void xor_into(unsigned char* __restrict target, const unsigned char* __restrict source, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        target[i] ^= source[i];
}

std::size_t read_block_at(int fd, unsigned char* buffer, long block)
{
    std::size_t total = 0;
    const off_t start = static_cast<off_t>(block) * static_cast<off_t>(block_size);
    while (total < block_size) {
        const ssize_t got = pread(fd, buffer + total, block_size - total, start + static_cast<off_t>(total));
        if (got < 0)
            fail("read failed");
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

enum class sync_mode { none, serial, parallel, early, early4m };

sync_mode sync_mode_asked()
{
    const char* mode = std::getenv("FLOOR_SYNC");
    if (mode == nullptr || std::strcmp(mode, "none") == 0)
        return sync_mode::none;
    if (std::strcmp(mode, "serial") == 0)
        return sync_mode::serial;
    if (std::strcmp(mode, "parallel") == 0)
        return sync_mode::parallel;
    if (std::strcmp(mode, "early") == 0)
        return sync_mode::early;
    if (std::strcmp(mode, "early4m") == 0)
        return sync_mode::early4m;
    fail("FLOOR_SYNC is none, serial, parallel, early or early4m");
}

void write_block_at(int fd, const unsigned char* buffer, std::size_t length, long block)
{
    const off_t start = static_cast<off_t>(block) * static_cast<off_t>(block_size);
    const off_t whole = static_cast<off_t>(length);
    off_t at = start;
    while (length > 0) {
        const ssize_t put = pwrite(fd, buffer, length, at);
        if (put <= 0)
            fail("write failed");
        buffer += put;
        at += put;
        length -= static_cast<std::size_t>(put);
    }
    const sync_mode mode = sync_mode_asked();
    if (mode == sync_mode::early) {
        sync_file_range(fd, start, whole, SYNC_FILE_RANGE_WRITE);
    } else if (mode == sync_mode::early4m) {
        // What this thread wrote since its last start of the write-back.
        thread_local std::size_t written = 0;
        written += static_cast<std::size_t>(whole);
        if (written >= 4 * 1024 * 1024) {
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            written = 0;
        }
    }
}

int open_input(const char* path)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        fail("cannot open an input");
    return fd;
}

std::vector<int> create_outputs(int n, const char* stem)
{
    std::vector<int> outputs;
    for (int k = 1; k <= n; ++k) {
        const std::string name = std::string(stem) + "." + std::to_string(k);
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            fail("cannot create an output");
        outputs.push_back(fd);
    }
    return outputs;
}

int create_output(const char* path)
{
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        fail("cannot create the output");
    return fd;
}

void close_all(const std::vector<int>& fds)
{
    for (const int fd : fds)
        if (close(fd) != 0)
            fail("close failed");
}

int split_one_thread(int n, const char* input_path, const char* stem)
{
    const int input = open_input(input_path);
    const std::vector<int> outputs = create_outputs(n, stem);
    unsigned char* data = aligned(block_size);
    unsigned char* pad = aligned(block_size);
    std::size_t got;
    for (long b = 0; (got = read_block_at(input, data, b)) > 0; ++b) {
        for (int k = 0; k < n - 1; ++k) {
            draw(pad, got);
            xor_into(data, pad, got);
            write_block_at(outputs[static_cast<std::size_t>(k)], pad, got, b);
        }
        write_block_at(outputs.back(), data, got, b);
    }
    close(input);
    close_all(outputs);
    return 0;
}

void sync_or_fail(int fd)
{
    if (fsync(fd) != 0)
        fail("sync failed");
}

// Makes the outputs durable as FLOOR_SYNC asks, and the folder that names
// them.
void make_durable(const std::vector<int>& outputs, const char* some_output)
{
    const sync_mode mode = sync_mode_asked();
    if (mode == sync_mode::none)
        return;
    if (mode == sync_mode::serial) {
        for (const int fd : outputs)
            sync_or_fail(fd);
    } else {
        std::vector<std::thread> threads;
        for (const int fd : outputs)
            threads.emplace_back(sync_or_fail, fd);
        for (auto& thread : threads)
            thread.join();
    }
    std::string copy = some_output;
    const int folder = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        fail("cannot open the folder");
    sync_or_fail(folder);
    close(folder);
}

// The threaded floors: T threads, thread t taking blocks t, t + T, ....
int thread_count()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : (cores > 8 ? 8 : static_cast<int>(cores));
}

void run_threads(int count, const std::function<void(int)>& work)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(work, t);
    for (auto& thread : threads)
        thread.join();
}

bool read_back_asked()
{
    const char* asked = std::getenv("FLOOR_READ_BACK");
    return asked != nullptr && std::strcmp(asked, "1") == 0;
}

std::uint64_t fold(const unsigned char* bytes, std::size_t length)
{
    std::uint64_t folded = 0;
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        folded ^= word;
    }
    for (; at < length; ++at)
        folded ^= bytes[at];
    return folded;
}

// The durable outputs read back past the cache by `count` threads, each
// taking every count-th block of every output; the folds kept where the
// compiler cannot drop them.
void read_back(const std::vector<int>& outputs, int count)
{
    for (const int fd : outputs)
        if (posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
            fail("cannot drop the cached pages");
    std::vector<std::uint64_t> folds(static_cast<std::size_t>(count));
    run_threads(count, [&](int t) {
        unsigned char* buffer = aligned(block_size);
        for (const int fd : outputs)
            for (long b = t;; b += count) {
                const std::size_t got = read_block_at(fd, buffer, b);
                if (got == 0)
                    break;
                folds[static_cast<std::size_t>(t)] ^= fold(buffer, got);
            }
    });
    std::uint64_t all = 0;
    for (const std::uint64_t f : folds)
        all ^= f;
    if (all == 0x5A5A5A5A5A5A5A5AULL)
        std::fputs("", stderr);
}

int split_threads(int n, const char* input_path, const char* stem)
{
    const int input = open_input(input_path);
    const std::vector<int> outputs = create_outputs(n, stem);
    const int count = thread_count();
    run_threads(count, [&](int t) {
        unsigned char* data = aligned(block_size);
        unsigned char* pad = aligned(block_size);
        for (long b = t;; b += count) {
            const std::size_t got = read_block_at(input, data, b);
            if (got == 0)
                return;
            for (int k = 0; k < n - 1; ++k) {
                draw(pad, got);
                xor_into(data, pad, got);
                write_block_at(outputs[static_cast<std::size_t>(k)], pad, got, b);
            }
            write_block_at(outputs.back(), data, got, b);
        }
    });
    make_durable(outputs, stem);
    if (read_back_asked())
        read_back(outputs, count);
    close(input);
    close_all(outputs);
    return 0;
}

int restore_one_thread(const char* output_path, int count, char** member_paths)
{
    std::vector<int> members;
    for (int k = 0; k < count; ++k)
        members.push_back(open_input(member_paths[k]));
    const int output = create_output(output_path);
    unsigned char* combined = aligned(block_size);
    unsigned char* member = aligned(block_size);
    std::size_t got;
    for (long b = 0; (got = read_block_at(members[0], combined, b)) > 0; ++b) {
        for (std::size_t k = 1; k < members.size(); ++k) {
            if (read_block_at(members[k], member, b) != got)
                fail("members differ in size");
            xor_into(combined, member, got);
        }
        write_block_at(output, combined, got, b);
    }
    close_all(members);
    close_all({output});
    return 0;
}

int restore_threads(const char* output_path, int count, char** member_paths)
{
    std::vector<int> members;
    for (int k = 0; k < count; ++k)
        members.push_back(open_input(member_paths[k]));
    const int output = create_output(output_path);
    const int threads = thread_count();
    run_threads(threads, [&](int t) {
        unsigned char* combined = aligned(block_size);
        unsigned char* member = aligned(block_size);
        for (long b = t;; b += threads) {
            const std::size_t got = read_block_at(members[0], combined, b);
            if (got == 0)
                return;
            for (std::size_t k = 1; k < members.size(); ++k) {
                if (read_block_at(members[k], member, b) != got)
                    fail("members differ in size");
                xor_into(combined, member, got);
            }
            write_block_at(output, combined, got, b);
        }
    });
    make_durable({output}, output_path);
    if (read_back_asked())
        read_back({output}, threads);
    close_all(members);
    close_all({output});
    return 0;
}

double seconds_of(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// GNU time gives hundredths of a second, which at 256 MiB in memory is
// several percent of a run.
int time_command(const char* out, char** command)
{
    timespec begin{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    const pid_t child = fork();
    if (child < 0)
        fail("cannot fork");
    if (child == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        fail("cannot wait");
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = static_cast<double>(end.tv_sec - begin.tv_sec) +
                        static_cast<double>(end.tv_nsec - begin.tv_nsec) / 1e9;
    FILE* file = std::fopen(out, "w");
    if (file == nullptr)
        fail("cannot write the times");
    std::fprintf(file, "%.6f %.6f %.6f %ld\n", wall, seconds_of(usage.ru_utime), seconds_of(usage.ru_stime),
                 usage.ru_maxrss);
    if (std::fclose(file) != 0)
        fail("cannot write the times");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "time") == 0)
        return time_command(argv[2], argv + 3);
    if (argc >= 5 && std::strcmp(argv[1], "split") == 0)
        return split_one_thread(std::atoi(argv[2]), argv[3], argv[4]);
    if (argc >= 5 && std::strcmp(argv[1], "splitmt") == 0)
        return split_threads(std::atoi(argv[2]), argv[3], argv[4]);
    if (argc >= 4 && std::strcmp(argv[1], "restore") == 0)
        return restore_one_thread(argv[2], argc - 3, argv + 3);
    if (argc >= 4 && std::strcmp(argv[1], "restoremt") == 0)
        return restore_threads(argv[2], argc - 3, argv + 3);
    fail("usage: bench_floors split|splitmt N INPUT STEM, or restore|restoremt OUTPUT MEMBER...");
}
