/*
 * Finds where the path's last component starts, cuts that name to the room an entry leaves, and
 * writes to `out` only once the whole length is known to fit.
 */
#include "platform/partial_names.h"

#include <cstring>

namespace {

bool is_separator(char c, bool windows)
{
    return c == '/' || (windows && c == '\\');
}

// Where the last component of the path begins.
std::size_t name_start(const char* path, bool windows)
{
    // Stays 0 for a path without a separator, so the folder part is empty.
    std::size_t start = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i)
        if (is_separator(path[i], windows) || (windows && i == 1 && path[1] == ':'))
            start = i + 1;
    return start;
}

}  // namespace

bool hidden_partial_name(const char* path, const char* unique, bool windows, char* out, std::size_t size)
{
    const std::size_t folder_length = name_start(path, windows);
    const char* name = path + folder_length;
    const std::size_t unique_length = std::strlen(unique);
    constexpr char ending[] = ".partial";
    // Two dots, `unique` and the ending: "12-0" gives 1 + 1 + 4 + 8 = 14, leaving 241 bytes for
    // the name.
    const std::size_t fixed = 1 + 1 + unique_length + (sizeof ending - 1);
    if (fixed >= longest_entry_name)
        return false;
    std::size_t name_length = std::strlen(name);
    if (name_length > longest_entry_name - fixed) {
        name_length = longest_entry_name - fixed;
        // A character cut in two would make a name Windows cannot spell.
        while (name_length > 0 && (static_cast<unsigned char>(name[name_length]) & 0xC0) == 0x80)
            --name_length;
    }
    const std::size_t total = folder_length + name_length + fixed;
    // Equality fails too, as `total` leaves out the terminator.
    if (total >= size)
        return false;
    char* p = out;
    std::memcpy(p, path, folder_length);
    p += folder_length;
    *p++ = '.';
    std::memcpy(p, name, name_length);
    p += name_length;
    *p++ = '.';
    std::memcpy(p, unique, unique_length);
    p += unique_length;
    // `sizeof ending` counts the null, so this copy also terminates `out`.
    std::memcpy(p, ending, sizeof ending);
    return true;
}
