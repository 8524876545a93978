// Reading back on Windows: a second handle on the synced file that bypasses
// the system's cache (FILE_FLAG_NO_BUFFERING), read on sector boundaries.
#include "platform/read_back.h"

#include <windows.h>

#include "platform/windows_calls.h"
#include "platform/windows_files.h"

namespace {

// Reads on one boundary after another until `length` bytes or the end.
bool read_span(HANDLE handle, std::uint8_t* buffer, std::size_t length, std::uint64_t offset, std::size_t* got)
{
    const windows_calls& sys = windows_system();
    // Pieces of whole sectors, each well within a DWORD.
    constexpr std::size_t most = 64 * read_back_alignment * 64;
    std::size_t total = 0;
    while (total < length) {
        const std::size_t piece = length - total < most ? length - total : most;
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset + total);
        at.OffsetHigh = static_cast<DWORD>((offset + total) >> 32);
        DWORD n = 0;
        if (!sys.ReadFile(handle, buffer + total, static_cast<DWORD>(piece), &n, &at)) {
            *got = total;
            return GetLastError() == ERROR_HANDLE_EOF;
        }
        total += n;
        // Short: the end of the file, past which the next would start off a
        // boundary.
        if (n < piece)
            break;
    }
    *got = total;
    return true;
}

}  // namespace

std::uint8_t* read_back_buffer(std::uint8_t* space)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(space);
    return space + (read_back_alignment - at % read_back_alignment) % read_back_alignment;
}

bool on_a_medium(const platform_file&)
{
    return true;
}

bool begin_read_back(const platform_file& output, read_back_source* source)
{
    const windows_calls& sys = windows_system();
    // The output's own handle shares reading only; this one must share
    // what that one does (writing, and the rename's delete).
    const HANDLE handle = sys.ReOpenFile(handle_of(output), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         FILE_FLAG_NO_BUFFERING);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    source->file.handle = handle_value(handle);
    source->own_handle = true;
    source->direct = true;
    return true;
}

bool read_back_at(const read_back_source& source, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                  const std::uint8_t** bytes, std::size_t* got)
{
    const std::uint64_t start = offset / read_back_alignment * read_back_alignment;
    const std::size_t lead = static_cast<std::size_t>(offset - start);
    const std::size_t span =
        (lead + length + read_back_alignment - 1) / read_back_alignment * read_back_alignment;
    std::size_t read = 0;
    const bool done = read_span(handle_of(source.file), buffer, span, start, &read);
    *bytes = buffer + lead;
    *got = read <= lead ? 0 : read - lead < length ? read - lead : length;
    return done;
}

void end_read_back(read_back_source* source)
{
    if (source->own_handle)
        (void)file_close(&source->file);
    source->own_handle = false;
    source->direct = false;
    source->file = platform_file{};
}
