// The floors the benchmark holds the program against: the least work any
// split or restore of the same files must do, in large blocks.
//
//   bench_floors io      N INPUT STEM      read INPUT, write it to STEM.1 .. STEM.N
//   bench_floors split   N INPUT STEM      the same, with N-1 random pads per byte
//                                          drawn from the secure source and XORed in
//   bench_floors restore OUTPUT MEMBER...  read every member, write their XOR
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t block_size = 1 << 20;

int fail(const char* what)
{
    std::fprintf(stderr, "bench_floors: %s\n", what);
    return 1;
}

int write_copies(int n, const char* input_path, const char* stem, bool with_pads)
{
    std::FILE* input = std::fopen(input_path, "rb");
    if (input == nullptr)
        return fail("cannot open the input");
    std::vector<std::FILE*> outputs;
    for (int k = 1; k <= n; ++k) {
        const std::string name = std::string(stem) + "." + std::to_string(k);
        std::FILE* output = std::fopen(name.c_str(), "wb");
        if (output == nullptr)
            return fail("cannot create an output");
        outputs.push_back(output);
    }
    std::vector<unsigned char> data(block_size);
    std::vector<unsigned char> pads(block_size * static_cast<std::size_t>(n - 1));
    for (;;) {
        const std::size_t got = std::fread(data.data(), 1, block_size, input);
        if (got == 0)
            break;
        if (with_pads) {
            if (RAND_bytes(pads.data(), static_cast<int>(got * static_cast<std::size_t>(n - 1))) != 1)
                return fail("random source failed");
            for (int k = 0; k < n - 1; ++k) {
                const unsigned char* pad = pads.data() + got * static_cast<std::size_t>(k);
                for (std::size_t i = 0; i < got; ++i)
                    data[i] ^= pad[i];
                if (std::fwrite(pad, 1, got, outputs[static_cast<std::size_t>(k)]) != got)
                    return fail("write failed");
            }
            if (std::fwrite(data.data(), 1, got, outputs.back()) != got)
                return fail("write failed");
        } else {
            for (std::FILE* output : outputs)
                if (std::fwrite(data.data(), 1, got, output) != got)
                    return fail("write failed");
        }
    }
    if (std::ferror(input))
        return fail("read failed");
    std::fclose(input);
    for (std::FILE* output : outputs)
        if (std::fclose(output) != 0)
            return fail("close failed");
    return 0;
}

int write_xor(const char* output_path, int count, char** member_paths)
{
    std::vector<std::FILE*> members;
    for (int k = 0; k < count; ++k) {
        std::FILE* member = std::fopen(member_paths[k], "rb");
        if (member == nullptr)
            return fail("cannot open a member");
        members.push_back(member);
    }
    std::FILE* output = std::fopen(output_path, "wb");
    if (output == nullptr)
        return fail("cannot create the output");
    std::vector<unsigned char> combined(block_size);
    std::vector<unsigned char> member(block_size);
    for (;;) {
        const std::size_t got = std::fread(combined.data(), 1, block_size, members[0]);
        if (got == 0)
            break;
        for (std::size_t k = 1; k < members.size(); ++k) {
            if (std::fread(member.data(), 1, got, members[k]) != got)
                return fail("members differ in size");
            for (std::size_t i = 0; i < got; ++i)
                combined[i] ^= member[i];
        }
        if (std::fwrite(combined.data(), 1, got, output) != got)
            return fail("write failed");
    }
    for (std::FILE* m : members)
        std::fclose(m);
    return std::fclose(output) == 0 ? 0 : fail("close failed");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && (std::strcmp(argv[1], "io") == 0 || std::strcmp(argv[1], "split") == 0))
        return write_copies(std::atoi(argv[2]), argv[3], argv[4], std::strcmp(argv[1], "split") == 0);
    if (argc >= 4 && std::strcmp(argv[1], "restore") == 0)
        return write_xor(argv[2], argc - 3, argv + 3);
    return fail("usage: bench_floors io|split N INPUT STEM, or restore OUTPUT MEMBER...");
}
