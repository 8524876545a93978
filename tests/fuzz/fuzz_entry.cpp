// Drives the whole entry with arbitrary invocation names and dropped paths,
// and holds the argument rules to their plain statement. Paths stay inside
// the working folder: a '/' in the input becomes '_'.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/entry.h"
#include "fuzz_support.h"

namespace {

bool plain_restore_request(const std::string& path)
{
    const std::size_t n = path.size();
    return n > 7 && path.compare(n - 7, 2, "-s") == 0 && path[n - 5] >= '0' && path[n - 5] <= '9' &&
           path.compare(n - 4, 4, ".dat") == 0;
}

int plain_share_count(const std::string& name)
{
    if (name.size() < 5)
        return 2;
    const char c = name[name.size() - 5];
    return c >= '3' && c <= '9' ? c - '0' : 2;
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

    if (is_restore_request(path.c_str()) != plain_restore_request(path))
        std::abort();
    if (share_count_from_name(name.c_str()) != plain_share_count(name))
        std::abort();

    if (!path.empty() && path.size() < 200 && path != "." && path != "..") {
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(contents.data(), 1, contents.size(), file);
            std::fclose(file);
        }
    }
    reset_process_state();
    char* argv[] = {name.data(), path.data(), nullptr};
    const int status = run_entry(name_end == std::string::npos ? 1 : 2, argv);
    if (status != 0 && status != -1)
        std::abort();
    empty_fuzz_folder();
    return 0;
}
