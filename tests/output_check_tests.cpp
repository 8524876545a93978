// The read-back of the outputs, held to what was written: a byte that the
// medium did not keep, in any block of any file (the first, a middle one,
// the last, shorter one) or in the tail after the data, fails the run;
// files read back as written pass, on one worker or several.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "shares/block_run.h"
#include "shares/output_check.h"
#include "test_support.h"

namespace {

constexpr std::size_t block_size = 4096;
constexpr std::uint64_t data_length = 9 * block_size + 100;
constexpr int file_count = 2;
const std::uint8_t tail_bytes[2] = {0x41, 0x14};

class OutputCheck : public temp_folder_test {
protected:
    void TearDown() override
    {
        reset();
        temp_folder_test::TearDown();
    }

    void reset()
    {
        for (platform_file& file : files)
            (void)file_close(&file);
        release_block_run(run);
        run = block_run{};
        check = output_check{};
        paths.clear();
        empty_folder();
    }

    // Every file written block by block as an engine does, its digests
    // noted, the tail after the data, then synced. Each worker's space holds
    // `read_blocks` blocks, as many as the read-back then reads at once.
    void write_outputs(int workers, std::size_t read_blocks = 1)
    {
        ASSERT_TRUE(take_block_run(run, block_request{data_length, block_size,
                                                      read_back_worker_space(block_size * read_blocks, 2), workers,
                                                      0}));
        for (int f = 0; f < file_count; ++f) {
            const std::string path = at("out" + std::to_string(f));
            paths.push_back(path);
            ASSERT_TRUE(create_exclusive(path.c_str(), &files[f]));
        }
        plan_output_check(check, files, file_count);
        for (int f = 0; f < file_count; ++f) {
            const std::string bytes = pseudo_random_bytes(data_length, 40 + f);
            for (std::uint64_t b = 0; b < run.block_count; ++b) {
                const std::uint64_t start = b * block_size;
                const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, data_length - start));
                const auto* at_block = reinterpret_cast<const std::uint8_t*>(bytes.data()) + start;
                note_written(check, static_cast<int>(b % workers), f, b, at_block, length);
                ASSERT_TRUE(file_write_at(files[f], at_block, length, start));
            }
            ASSERT_TRUE(file_write_at(files[f], tail_bytes, sizeof tail_bytes, data_length));
            ASSERT_TRUE(file_sync(files[f]));
        }
    }

    engine_error read_back()
    {
        progress_meter meter;  // a total of 0 prints nothing
        phase_progress progress{&meter, meter_phase::reading_back, 0};
        return read_back_outputs(check, run, progress, output_tail{data_length, tail_bytes, sizeof tail_bytes});
    }

    // Another program changes one byte of a file where it stands on disk.
    void change_byte(int file, std::uint64_t offset)
    {
        const int fd = open(paths[file].c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::uint8_t byte = 0;
        ASSERT_EQ(pread(fd, &byte, 1, static_cast<off_t>(offset)), 1);
        byte ^= 0x01;
        ASSERT_EQ(pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
        ASSERT_EQ(fsync(fd), 0);
        ASSERT_EQ(close(fd), 0);
    }

    block_run run;
    output_check check;
    platform_file files[file_count];
    std::vector<std::string> paths;
};

TEST_F(OutputCheck, FilesReadBackAsWrittenPass)
{
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        write_outputs(workers);
        EXPECT_EQ(read_back(), engine_error::none);
        EXPECT_EQ(read_back(), engine_error::none) << "a second read-back of the same files";
        reset();
    }
}

TEST_F(OutputCheck, AByteTheMediumDidNotKeepIsFoundWhereverItIs)
{
    struct change_case {
        const char* where;
        int file;
        std::uint64_t offset;
    };
    const change_case cases[] = {
        {"the first byte", 0, 0},
        {"a middle block", 1, block_size + 17},
        {"the last byte of a full block", 0, 3 * block_size - 1},
        {"a block of the second read of several", 0, 6 * block_size + 5},
        {"the last, short block's last byte", 1, data_length - 1},
        {"the tail", 1, data_length + 1},
    };
    // Read back a block at a time, and several blocks at a time.
    for (const std::size_t read_blocks : {1, 4}) {
        SCOPED_TRACE(testing::Message() << read_blocks << " blocks a read");
        write_outputs(2, read_blocks);
        for (const change_case& c : cases) {
            SCOPED_TRACE(c.where);
            change_byte(c.file, c.offset);
            EXPECT_EQ(read_back(), engine_error::write_failed);
            change_byte(c.file, c.offset);
            EXPECT_EQ(read_back(), engine_error::none) << "once the byte is back";
        }
        reset();
    }
}

// A file that ends before the data does: its last block comes up short.
TEST_F(OutputCheck, AFileThatEndsEarlyFails)
{
    write_outputs(2);
    ASSERT_EQ(truncate(paths[1].c_str(), static_cast<off_t>(data_length - 50)), 0);
    EXPECT_EQ(read_back(), engine_error::write_failed);
}

}  // namespace
