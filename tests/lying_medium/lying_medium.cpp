// A medium that lies, as counterfeit and failing USB sticks do: one file,
// "medium", that reports V bytes and keeps them, or keeps fewer, or spoils
// one byte. See README.md beside it.
//
//   lying_medium --backing=FILE --size=V --mode=honest|drop|wrap|flip
//                [--stored=S] [--flip-write=N] [--flip-offset=X] MOUNTPOINT [FUSE options]
//
// Served single-threaded, every read and write of the file straight to the
// daemon (direct I/O, no page cache of its own), so that a reader who
// dropped the writer's cache meets what the medium kept.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class lie { honest, drop, wrap, flip };

// What the command line asks for, as fuse_opt_parse fills it.
struct options {
    char* backing = nullptr;
    char* size = nullptr;
    char* mode = nullptr;
    char* stored = nullptr;
    char* flip_write = nullptr;
    char* flip_offset = nullptr;
};

// The one medium that the daemon serves: its run owns it, and FUSE hands it
// to each call as the context's private data.
struct medium {
    int backing = -1;
    std::uint64_t reported = 0;  // V: the size the file shows
    std::uint64_t stored = 0;    // S: the bytes it keeps (drop, wrap)
    lie mode = lie::honest;
    std::uint64_t flip_write = 0;       // flip: the Nth write (from 1), 0 for none
    std::uint64_t flip_offset = 0;      // flip: or the first write that covers this offset
    bool flip_by_offset = false;
    std::uint64_t writes = 0;
    bool flipped = false;
};

constexpr const char* file_path = "/medium";

medium& served()
{
    return *static_cast<medium*>(fuse_get_context()->private_data);
}

bool is_medium(const char* path)
{
    return std::strcmp(path, file_path) == 0;
}

// The whole of `length` bytes at `offset` of the backing file.
bool read_backing(int fd, char* into, std::uint64_t length, std::uint64_t offset)
{
    while (length > 0) {
        const ssize_t got = pread(fd, into, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0) {  // past the backing file's end: never written
            std::memset(into, 0, length);
            return true;
        }
        into += got;
        length -= static_cast<std::uint64_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool write_backing(int fd, const char* from, std::uint64_t length, std::uint64_t offset)
{
    while (length > 0) {
        const ssize_t put = pwrite(fd, from, length, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        from += put;
        length -= static_cast<std::uint64_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

// Where the byte at `offset` of the medium is kept under wrap: its address
// bits above S are ignored, for reads and writes alike.
std::uint64_t wrapped(const medium& m, std::uint64_t offset)
{
    return offset % m.stored;
}

// The part of [offset, offset + length) that stays within one stretch of
// the backing file: under wrap, up to the next multiple of S.
std::uint64_t stretch(const medium& m, std::uint64_t offset, std::uint64_t length)
{
    if (m.mode != lie::wrap)
        return length;
    const std::uint64_t room = m.stored - wrapped(m, offset);
    return length < room ? length : room;
}

bool read_medium(const medium& m, char* into, std::uint64_t length, std::uint64_t offset)
{
    if (m.mode == lie::drop && offset + length > m.stored) {
        const std::uint64_t kept = offset < m.stored ? m.stored - offset : 0;
        std::memset(into + kept, 0, length - kept);  // what it never kept reads as zeros
        length = kept;
    }
    while (length > 0) {
        const std::uint64_t part = stretch(m, offset, length);
        const std::uint64_t at = m.mode == lie::wrap ? wrapped(m, offset) : offset;
        if (!read_backing(m.backing, into, part, at))
            return false;
        into += part;
        offset += part;
        length -= part;
    }
    return true;
}

bool write_medium(const medium& m, const char* from, std::uint64_t length, std::uint64_t offset)
{
    if (m.mode == lie::drop && offset + length > m.stored)  // thrown away past S, reported written
        length = offset < m.stored ? m.stored - offset : 0;
    while (length > 0) {
        const std::uint64_t part = stretch(m, offset, length);
        const std::uint64_t at = m.mode == lie::wrap ? wrapped(m, offset) : offset;
        if (!write_backing(m.backing, from, part, at))
            return false;
        from += part;
        offset += part;
        length -= part;
    }
    return true;
}

// Under flip, where in this write (the medium's writes-th) the byte to spoil
// is; `length` when this write is not the one.
std::uint64_t flip_at(medium& m, std::uint64_t length, std::uint64_t offset)
{
    if (m.mode != lie::flip || m.flipped)
        return length;
    if (m.flip_by_offset && m.flip_offset >= offset && m.flip_offset < offset + length)
        return m.flip_offset - offset;
    if (!m.flip_by_offset && m.writes == m.flip_write)
        return length / 2;
    return length;
}

int serve_getattr(const char* path, struct stat* status, fuse_file_info*)
{
    std::memset(status, 0, sizeof *status);
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (!is_medium(path))
        return -ENOENT;
    status->st_mode = S_IFREG | 0600;
    status->st_nlink = 1;
    status->st_size = static_cast<off_t>(served().reported);
    status->st_blocks = static_cast<blkcnt_t>(served().reported / 512);
    return 0;
}

int serve_readdir(const char* path, void* entries, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                  fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(entries, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(entries, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(entries, file_path + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int serve_open(const char* path, fuse_file_info* file)
{
    if (!is_medium(path))
        return -ENOENT;
    // No page cache for the file, and none kept from one open to the next:
    // every read is the daemon's, and so meets the lie.
    file->direct_io = 1;
    file->keep_cache = 0;
    return 0;
}

int serve_read(const char* path, char* into, std::size_t size, off_t at, fuse_file_info*)
{
    if (!is_medium(path))
        return -ENOENT;
    const medium& m = served();
    const auto offset = static_cast<std::uint64_t>(at);
    if (offset >= m.reported)
        return 0;
    const std::uint64_t length = size < m.reported - offset ? size : m.reported - offset;
    return read_medium(m, into, length, offset) ? static_cast<int>(length) : -EIO;
}

int serve_write(const char* path, const char* from, std::size_t size, off_t at, fuse_file_info*)
{
    if (!is_medium(path))
        return -ENOENT;
    medium& m = served();
    const auto offset = static_cast<std::uint64_t>(at);
    if (offset >= m.reported)
        return -ENOSPC;
    const std::uint64_t length = size < m.reported - offset ? size : m.reported - offset;
    ++m.writes;
    const std::uint64_t spoil = flip_at(m, length, offset);
    if (spoil == length)
        return write_medium(m, from, length, offset) ? static_cast<int>(length) : -EIO;
    std::vector<char> spoiled(from, from + length);
    spoiled[spoil] = static_cast<char>(spoiled[spoil] ^ 0x01);
    m.flipped = true;
    std::fprintf(stderr, "lying_medium: flipped the byte at %llu (write %llu)\n",
                 static_cast<unsigned long long>(offset + spoil), static_cast<unsigned long long>(m.writes));
    return write_medium(m, spoiled.data(), length, offset) ? static_cast<int>(length) : -EIO;
}

int serve_truncate(const char* path, off_t size, fuse_file_info*)
{
    if (!is_medium(path))
        return -ENOENT;
    // A medium has the size it has.
    return static_cast<std::uint64_t>(size) == served().reported ? 0 : -EPERM;
}

int serve_fsync(const char* path, int, fuse_file_info*)
{
    if (!is_medium(path))
        return -ENOENT;
    return fdatasync(served().backing) == 0 ? 0 : -EIO;
}

void* serve_init(fuse_conn_info*, fuse_config* config)
{
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->auto_cache = 0;
    return fuse_get_context()->private_data;
}

fuse_operations operations()
{
    fuse_operations ops{};
    ops.init = serve_init;
    ops.getattr = serve_getattr;
    ops.readdir = serve_readdir;
    ops.open = serve_open;
    ops.read = serve_read;
    ops.write = serve_write;
    ops.truncate = serve_truncate;
    ops.fsync = serve_fsync;
    return ops;
}

bool parse_size(const char* text, std::uint64_t& size)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    size = value;
    return errno == 0 && *end == '\0';
}

bool parse_mode(const char* text, lie& mode)
{
    const std::string name = text == nullptr ? "" : text;
    const struct {
        const char* name;
        lie mode;
    } modes[] = {{"honest", lie::honest}, {"drop", lie::drop}, {"wrap", lie::wrap}, {"flip", lie::flip}};
    for (const auto& known : modes)
        if (name == known.name) {
            mode = known.mode;
            return true;
        }
    return false;
}

// The medium the options describe; false, with the reason on standard
// error, when they do not describe one.
bool make_medium(const options& given, medium& m)
{
    if (given.backing == nullptr || !parse_size(given.size, m.reported) || m.reported == 0 ||
        !parse_mode(given.mode, m.mode)) {
        std::fprintf(stderr, "lying_medium: --backing, --size and --mode are needed\n");
        return false;
    }
    const bool stores_less = m.mode == lie::drop || m.mode == lie::wrap;
    if (stores_less && (!parse_size(given.stored, m.stored) || m.stored == 0 || m.stored >= m.reported)) {
        std::fprintf(stderr, "lying_medium: drop and wrap need --stored below --size\n");
        return false;
    }
    m.flip_by_offset = given.flip_offset != nullptr;
    const bool flip_told = m.flip_by_offset ? parse_size(given.flip_offset, m.flip_offset)
                                            : parse_size(given.flip_write, m.flip_write) && m.flip_write > 0;
    if (m.mode == lie::flip && !flip_told) {
        std::fprintf(stderr, "lying_medium: flip needs --flip-write=N (from 1) or --flip-offset=X\n");
        return false;
    }
    m.backing = open(given.backing, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m.backing < 0 || ftruncate(m.backing, static_cast<off_t>(stores_less ? m.stored : m.reported)) != 0) {
        std::perror("lying_medium: the backing file");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const fuse_opt specs[] = {
        {"--backing=%s", offsetof(options, backing), 0},       {"--size=%s", offsetof(options, size), 0},
        {"--mode=%s", offsetof(options, mode), 0},             {"--stored=%s", offsetof(options, stored), 0},
        {"--flip-write=%s", offsetof(options, flip_write), 0}, {"--flip-offset=%s", offsetof(options, flip_offset), 0},
        FUSE_OPT_END,
    };
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    options given;
    if (fuse_opt_parse(&args, &given, specs, nullptr) != 0)
        return 2;
    medium m;
    if (!make_medium(given, m))
        return 2;
    // One thread: the write count and the flip are the daemon's alone.
    fuse_opt_add_arg(&args, "-s");
    const fuse_operations ops = operations();
    const int status = fuse_main(args.argc, args.argv, &ops, &m);
    fuse_opt_free_args(&args);
    for (char* text : {given.backing, given.size, given.mode, given.stored, given.flip_write, given.flip_offset})
        std::free(text);
    if (close(m.backing) != 0) {
        std::perror("lying_medium: closing the backing file");
        return 1;
    }
    return status;
}
