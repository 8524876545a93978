// What the harnesses share: a private working folder and silent output.
// Each input runs on state of its own, as a fresh process would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Makes and enters a fresh folder, and sends standard output to /dev/null.
void enter_fuzz_folder();

// Removes every entry of the working folder.
void empty_fuzz_folder();

// Writes a whole file, replacing it; false if that failed. The bytes of a
// whole file, or nothing when it cannot be read.
bool write_whole(const std::string& path, const std::string& bytes);
std::string read_whole(const std::string& path);

// Reads the input front to back; past its end every read gives 0.
struct fuzz_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
    std::uint8_t byte() { return position < size ? data[position++] : 0; }
    std::string bytes(std::size_t count);
    bool empty() const { return position >= size; }
};
