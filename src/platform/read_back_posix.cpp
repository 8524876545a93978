// Reading back on POSIX: through a second descriptor on the synced file,
// opened anew (a FUSE driver may answer the writer's own handle from state
// of its own: fusefat reads zeros there until the file is closed), its
// cached pages dropped so that the next reads come from the device, and
// checked gone; where some stay (pages another program holds mapped, a file
// system that keeps its own), the reads bypass the cache instead.
#include "platform/read_back.h"

#include <cerrno>
#include <cstdio>

#include "platform/posix_calls.h"
#include "platform/posix_files.h"

namespace {

// The file is looked at in windows of this size, so that the residency
// vector stays on the stack (a byte per 4 KiB page) whatever its size.
constexpr std::size_t residency_window = 64 * 1024 * 1024;
constexpr std::size_t smallest_page = 4096;

bool on_memory_file_system(int fd)
{
    const posix_calls& sys = posix_system();
    struct statfs status;
    if (sys.fstatfs(fd, &status) != 0)
        return false;
    const long type = static_cast<long>(status.f_type);
    return type == posix_memory_file_system || type == posix_ram_file_system;
}

// Whether any page of the window at `offset` is in the cache; false also
// when its pages cannot be looked at (a file system that cannot map
// files keeps none of them mapped either), true when that is not known.
bool window_resident(int fd, std::uint64_t offset, std::size_t length)
{
    const posix_calls& sys = posix_system();
    void* at = sys.mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (at == MAP_FAILED)
        return errno != ENODEV && errno != EACCES;
    unsigned char resident[residency_window / smallest_page];
    const bool known = sys.mincore(at, length, resident) == 0;
    (void)sys.munmap(at, length);
    if (!known)
        return true;
    const std::size_t pages = (length + smallest_page - 1) / smallest_page;
    for (std::size_t page = 0; page < pages; ++page)
        if ((resident[page] & 1U) != 0)
            return true;
    return false;
}

bool pages_resident(int fd)
{
    const posix_calls& sys = posix_system();
    struct stat status;
    if (sys.fstat(fd, &status) != 0)
        return true;
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    for (std::uint64_t offset = 0; offset < size; offset += residency_window) {
        const std::uint64_t left = size - offset;
        const std::size_t length = left < residency_window ? static_cast<std::size_t>(left) : residency_window;
        if (window_resident(fd, offset, length))
            return true;
    }
    return false;
}

// The file's reads made direct, where the system and the file system
// take it; its flags before, for end_read_back.
bool make_direct(int fd, read_back_source* source)
{
    const posix_calls& sys = posix_system();
    if (posix_direct_io == 0)
        return false;
    const int flags = sys.fcntl(fd, F_GETFL, 0);
    if (flags == -1 || sys.fcntl(fd, F_SETFL, flags | posix_direct_io) != 0)
        return false;
    source->restore_flags = flags;
    source->direct = true;
    return true;
}

// The output opened again for reading, through its name under /proc,
// which reaches a file without a name too; where there is no /proc, its
// own descriptor.
void open_reader(const platform_file& output, read_back_source* source)
{
    const posix_calls& sys = posix_system();
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", descriptor(output));
    const int fd = sys.open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
    source->file.handle = fd >= 0 ? fd : output.handle;
    source->own_handle = fd >= 0;
}

}  // namespace

std::uint8_t* read_back_buffer(std::uint8_t* space)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(space);
    return space + (read_back_alignment - at % read_back_alignment) % read_back_alignment;
}

bool on_a_medium(const platform_file& output)
{
    return !on_memory_file_system(descriptor(output));
}

bool begin_read_back(const platform_file& output, read_back_source* source)
{
    const posix_calls& sys = posix_system();
    if (on_memory_file_system(descriptor(output))) {
        source->file = output;
        source->reach = read_back_reach::memory;
        return true;
    }
    open_reader(output, source);
    const int fd = descriptor(source->file);
    // A drop that the system refuses, or that leaves pages behind, is
    // found by the check; then only direct reads reach the device.
    (void)sys.posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return !pages_resident(fd) || make_direct(fd, source);
}

bool read_back_at(const read_back_source& source, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  const std::uint8_t** bytes, std::size_t* got)
{
    if (!source.direct) {
        *bytes = buffer;
        return file_read_at(source.file, buffer, length, offset, got);
    }
    // Direct reads start and end on boundaries: the stretch around the
    // bytes asked for, of which they are a part. A read that comes up short
    // there has met the end of the file, and the next one, at the end, reads
    // nothing (an offset off a boundary is refused only before the end).
    const std::uint64_t start = offset / read_back_alignment * read_back_alignment;
    const std::size_t lead = static_cast<std::size_t>(offset - start);
    const std::size_t span =
        (lead + length + read_back_alignment - 1) / read_back_alignment * read_back_alignment;
    std::size_t read = 0;
    const bool done = file_read_at(source.file, buffer, span, start, &read);
    *bytes = buffer + lead;
    *got = read <= lead ? 0 : read - lead < length ? read - lead : length;
    return done;
}

void end_read_back(read_back_source* source)
{
    const posix_calls& sys = posix_system();
    if (source->own_handle)
        (void)file_close(&source->file);
    else if (source->restore_flags != -1)
        (void)sys.fcntl(descriptor(source->file), F_SETFL, source->restore_flags);
    source->own_handle = false;
    source->restore_flags = -1;
    source->direct = false;
    source->file = platform_file{};
}
