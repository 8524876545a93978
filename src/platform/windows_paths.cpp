#include "platform/windows_paths.h"

#include <cstring>

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool is_drive(const char* path)
{
    const char letter = path[0] != '\0' ? static_cast<char>(path[0] | 0x20) : '\0';
    return letter >= 'a' && letter <= 'z' && path[1] == ':';
}

// "\\?\" or "\\.\", with either separator.
bool is_long_or_device(const char* path)
{
    return is_separator(path[0]) && is_separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
           is_separator(path[3]);
}

// The root of a full path: a drive ("C:"), or a network share ("server\share",
// as given), and where the rest begins.
struct path_root {
    const char* drive = nullptr;  // two bytes, or nullptr for a share
    const char* share = nullptr;
    std::size_t share_length = 0;
    const char* rest = "";
};

// The root of "\\server\share\rest", from the server on.
path_root share_root(const char* server)
{
    path_root root;
    root.share = server;
    const char* end = server;
    for (int part = 0; part < 2; ++part) {
        while (*end != '\0' && !is_separator(*end))
            ++end;
        if (part == 0 && *end != '\0')
            ++end;
    }
    root.share_length = static_cast<std::size_t>(end - server);
    root.rest = end;
    return root;
}

// The root of a full path in plain or long form ("\\?\C:\...",
// "\\?\UNC\server\share\...", as a run started from a long path sees its
// current folder).
path_root root_of(const char* full)
{
    if (is_long_or_device(full)) {
        const char* after = full + 4;
        if ((std::strncmp(after, "UNC", 3) == 0 || std::strncmp(after, "unc", 3) == 0) && is_separator(after[3]))
            return share_root(after + 4);
        full = after;
    }
    if (is_separator(full[0]) && is_separator(full[1]))
        return share_root(full + 2);
    path_root root;
    if (is_drive(full)) {
        root.drive = full;
        root.rest = full + 2;
    } else {
        root.rest = full;
    }
    return root;
}

// The full path as it is formed, in the caller's buffer.
struct path_builder {
    char* out;
    std::size_t size;
    std::size_t length = 0;
    std::size_t root_length = 0;
    bool overflow = false;
};

void put(path_builder& b, const char* bytes, std::size_t count)
{
    if (b.overflow || count >= b.size - b.length) {
        b.overflow = true;
        return;
    }
    std::memcpy(b.out + b.length, bytes, count);
    b.length += count;
}

void put_root(path_builder& b, const path_root& root)
{
    if (root.drive != nullptr) {
        put(b, "\\\\?\\", 4);
        put(b, root.drive, 2);
    } else if (root.share != nullptr) {
        put(b, "\\\\?\\UNC\\", 8);
        const std::size_t start = b.length;
        put(b, root.share, root.share_length);
        if (!b.overflow)
            for (std::size_t i = start; i < b.length; ++i)
                if (b.out[i] == '/')
                    b.out[i] = '\\';
    }
    b.root_length = b.length;
}

// Appends the components of `path`, resolving "." and "..": ".." takes the
// last component off again, but never the root.
void add_components(path_builder& b, const char* path)
{
    while (*path != '\0') {
        const char* end = path;
        while (*end != '\0' && !is_separator(*end))
            ++end;
        const std::size_t length = static_cast<std::size_t>(end - path);
        if (length == 2 && path[0] == '.' && path[1] == '.') {
            while (b.length > b.root_length && b.out[b.length - 1] != '\\')
                --b.length;
            if (b.length > b.root_length)
                --b.length;
        } else if (length != 0 && !(length == 1 && path[0] == '.')) {
            put(b, "\\", 1);
            put(b, path, length);
        }
        path = *end != '\0' ? end + 1 : end;
    }
}

}  // namespace

bool windows_long_path(const char* path, const char* current_folder, char* full, std::size_t size)
{
    if (size == 0)
        return false;
    path_builder b{full, size};
    if (is_long_or_device(path)) {
        put(b, path, std::strlen(path));
    } else {
        const path_root current = root_of(current_folder);
        if (is_separator(path[0]) && is_separator(path[1])) {
            const path_root given = root_of(path);
            put_root(b, given);
            add_components(b, given.rest);
        } else if (is_drive(path) && !is_separator(path[2])) {
            // "C:name" is relative to that drive's folder; only the current
            // drive's is known, and the others are taken from their root.
            path_root given;
            given.drive = path;
            put_root(b, given);
            if (current.drive != nullptr && static_cast<char>(path[0] | 0x20) == static_cast<char>(current.drive[0] | 0x20))
                add_components(b, current.rest);
            add_components(b, path + 2);
        } else if (is_drive(path)) {
            const path_root given = root_of(path);
            put_root(b, given);
            add_components(b, given.rest);
        } else {
            // From the current root; a relative path from the current folder.
            put_root(b, current);
            if (!is_separator(path[0]))
                add_components(b, current.rest);
            add_components(b, path);
        }
        if (b.length == b.root_length)
            put(b, "\\", 1);
    }
    if (b.overflow)
        return false;
    full[b.length] = '\0';
    return true;
}
