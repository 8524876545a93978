#include "platform/windows_paths.h"

#include <vector>

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool is_drive(const std::string& path)
{
    const char letter = path.size() >= 2 ? static_cast<char>(path[0] | 0x20) : '\0';
    return letter >= 'a' && letter <= 'z' && path[1] == ':';
}

// A full path split into its root ("\\?\C:" or "\\?\UNC\server\share") and
// the rest after it.
struct rooted_path {
    std::string root;
    std::string rest;
};

rooted_path split_root(const std::string& full)
{
    rooted_path split;
    if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1])) {
        // \\server\share\rest: the server and the share belong to the root.
        std::size_t end = 2;
        for (int part = 0; part < 2; ++part) {
            while (end < full.size() && !is_separator(full[end]))
                ++end;
            if (part == 0 && end < full.size())
                ++end;
        }
        std::string server_share = full.substr(2, end - 2);
        for (char& c : server_share)
            if (c == '/')
                c = '\\';
        split.root = "\\\\?\\UNC\\" + server_share;
        split.rest = full.substr(end);
    } else if (is_drive(full)) {
        split.root = "\\\\?\\" + full.substr(0, 2);
        split.rest = full.substr(2);
    } else {
        split.rest = full;
    }
    return split;
}

// Appends the components of `path` to `components`, resolving "." and "..".
void add_components(const std::string& path, std::vector<std::string>& components)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        const std::string component = path.substr(start, end - start);
        if (component == "..") {
            if (!components.empty())
                components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
}

// A current folder may itself be in "\\?\" form, when the program was
// started from a long path: its plain form is what the rules below read.
std::string plain_folder(const std::string& folder)
{
    const bool long_form = folder.size() >= 4 && is_separator(folder[0]) && is_separator(folder[1]) &&
                           folder[2] == '?' && is_separator(folder[3]);
    if (!long_form)
        return folder;
    const std::string rest = folder.substr(4);
    if (rest.size() >= 4 && (rest.compare(0, 3, "UNC") == 0 || rest.compare(0, 3, "unc") == 0) &&
        is_separator(rest[3])) {
        std::string share = "\\\\";
        share.append(rest, 4, std::string::npos);
        return share;
    }
    return rest;
}

}  // namespace

std::string windows_long_path(const std::string& path, const std::string& given_folder)
{
    const std::string current_folder = plain_folder(given_folder);
    if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
        is_separator(path[3]))
        return path;

    const rooted_path current = split_root(current_folder);
    rooted_path target;
    std::vector<std::string> components;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        target = split_root(path);
    } else if (is_drive(path) && (path.size() == 2 || !is_separator(path[2]))) {
        // "C:name" is relative to that drive's folder; only the current
        // drive's is known, and the others are taken from their root.
        target.root = "\\\\?\\" + path.substr(0, 2);
        if (static_cast<char>(path[0] | 0x20) == static_cast<char>(current_folder[0] | 0x20))
            add_components(current.rest, components);
        target.rest = path.substr(2);
    } else if (is_drive(path)) {
        target = split_root(path);
    } else if (!path.empty() && is_separator(path[0])) {
        target.root = current.root;  // the current drive's root
        target.rest = path;
    } else {
        target.root = current.root;
        add_components(current.rest, components);
        target.rest = path;
    }
    add_components(target.rest, components);

    std::string full = target.root;
    for (const auto& component : components)
        full += "\\" + component;
    if (components.empty())
        full += "\\";
    return full;
}
