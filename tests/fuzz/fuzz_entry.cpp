// Drives the whole entry with arbitrary invocation names and dropped paths,
// and holds the argument rules to properties a user relies on. Paths stay
// inside the working folder: a '/' in the input becomes '_'.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/entry.h"
#include "fuzz_support.h"
#include "shares/share_set.h"

namespace {

void require(bool property)
{
    if (!property)
        std::abort();
}

// The share name of `base` for `digit`, as the engines form it.
std::string share_name(const std::string& base, char digit)
{
    share_names names;
    require(take_share_names(names, base.c_str()));
    std::string name = share_name_of(names, digit);
    release_share_names(names);
    return name;
}

// A restore request is exactly a share name: its base name with the same
// digit gives the path back, and nothing shorter than a share name is one.
void check_restore_rule(const std::string& path)
{
    if (!is_restore_request(path.c_str())) {
        for (char digit = '0'; digit <= '9'; ++digit)
            require(path.size() <= 7 || share_name(path.substr(0, path.size() - 7), digit) != path);
        return;
    }
    const std::string base = path.substr(0, restore_base_length(path.c_str()));
    require(!base.empty());
    require(share_name(base, path[path.size() - 5]) == path);
}

// The share count is 2 unless the name's fifth byte from the end names it.
void check_share_count_rule(const std::string& name)
{
    const std::int32_t count = share_count_from_name(name.c_str());
    require(count >= 2 && count <= 9);
    if (count != 2)
        require(name.size() >= 5 && name[name.size() - 5] == '0' + count);
    if (name.size() >= 5 && name[name.size() - 5] >= '3' && name[name.size() - 5] <= '9')
        require(count == name[name.size() - 5] - '0');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_fuzz_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // invocation name, NUL, path, NUL, the dropped file's bytes
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t name_end = input.find('\0');
    std::string name = input.substr(0, name_end);
    std::string path;
    std::string contents;
    if (name_end != std::string::npos) {
        const std::size_t path_end = input.find('\0', name_end + 1);
        path = input.substr(name_end + 1, path_end == std::string::npos ? std::string::npos : path_end - name_end - 1);
        if (path_end != std::string::npos)
            contents = input.substr(path_end + 1, 4096);
    }
    for (char& c : path)
        if (c == '/')
            c = '_';

    check_restore_rule(path);
    check_share_count_rule(name);

    if (!path.empty() && path.size() < 200 && path != "." && path != "..") {
        (void)write_whole(path, contents);
    }
    char* argv[] = {name.data(), path.data(), nullptr};
    const int status = run_entry(name_end == std::string::npos ? 1 : 2, argv);
    require(status == 0 || status == -1);
    empty_fuzz_folder();
    return 0;
}
