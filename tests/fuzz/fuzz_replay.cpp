// Runs a harness on every file of the folders (or files) given, as libFuzzer
// would on its corpus, without libFuzzer: so that ctest replays the
// committed seeds with the ordinary compiler.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    // The inputs are read before the harness enters its own folder.
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
                inputs.push_back(read_whole(entry.path().string()));
        } else {
            inputs.push_back(read_whole(argv[i]));
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string& input : inputs)
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return 0;
}
