// The restore: the XOR of all members' data bytes at one offset is the
// source byte there; the trailers alone judge whether the set was whole.
#include "shares/restore.h"

#include <cstdio>
#include <vector>

#include "console/messages.h"
#include "console/progress.h"
#include "platform/platform.h"
#include "shares/share_set.h"

namespace {

constexpr std::size_t block_size = 512 * 1024;

struct share_streams {
    int count = 0;
    std::FILE* files[max_share_count] = {};
    std::uint8_t trailers[max_share_count][2] = {};
};

void close_shares(share_streams& shares)
{
    for (int k = 0; k < shares.count; ++k)
        std::fclose(shares.files[k]);
    shares.count = 0;
}

// Opens every share name that exists, in digit order, and compares each
// size with the first one found. Returns the number of mismatches.
int probe_shares(const char* base, share_streams& shares, std::uint64_t* reference_size)
{
    int mismatches = 0;
    for (char digit = '1'; digit <= '9'; ++digit) {
        const std::string name = share_name(base, digit);
        std::FILE* file = open_for_reading(name.c_str());
        if (file == nullptr)
            continue;
        shares.files[shares.count++] = file;
        const std::uint64_t size = report_file_size(name.c_str());
        if (shares.count == 1) {
            *reference_size = size;
        } else if (size != *reference_size) {
            show_error_pair(incompatible_size_pair);
            ++mismatches;
        }
    }
    share_count = shares.count;
    return mismatches;
}

bool read_exactly(std::FILE* file, std::uint8_t* buffer, std::size_t length)
{
    return std::fread(buffer, 1, length, file) == length;
}

enum class restore_status { done, read_failed, write_failed };

// XORs the members' data into the restored file block by block, then reads
// every member's trailer. A read failure, or a member that does not end
// where the probe said, ends the restore; a write failure is remembered,
// since the verdict lines still tell what the set held.
restore_status restore_data(share_streams& shares, std::FILE* restored, std::uint64_t data_length)
{
    std::vector<std::uint8_t> combined(block_size);
    std::vector<std::uint8_t> member(block_size);
    bool written = true;
    std::uint64_t remaining = data_length;
    while (remaining > 0) {
        const std::size_t length = remaining < block_size ? static_cast<std::size_t>(remaining) : block_size;
        if (!read_exactly(shares.files[0], combined.data(), length))
            return restore_status::read_failed;
        advance_progress(length);
        for (int k = 1; k < shares.count; ++k) {
            if (!read_exactly(shares.files[k], member.data(), length))
                return restore_status::read_failed;
            for (std::size_t i = 0; i < length; ++i)
                combined[i] ^= member[i];
        }
        if (written && std::fwrite(combined.data(), 1, length, restored) != length)
            written = false;
        update_checksums(combined.data(), length);
        remaining -= length;
    }
    // A member that has grown since the probe no longer ends in the trailer
    // that was read: the set changed under the restore.
    for (int k = 0; k < shares.count; ++k)
        if (!read_exactly(shares.files[k], shares.trailers[k], 2) || std::fgetc(shares.files[k]) != EOF)
            return restore_status::read_failed;
    return written ? restore_status::done : restore_status::write_failed;
}

// One verdict line per member; returns the number of trailer bytes that
// differ from the checksums.
int print_verdicts(const share_streams& shares)
{
    int wrong = 0;
    for (int k = 0; k < shares.count; ++k) {
        const std::uint8_t first = shares.trailers[k][0];
        const std::uint8_t second = shares.trailers[k][1];
        std::printf("File[%d]:  ", k + 1);
        std::printf("0x%02X%s", first, first == sum_check ? "-OK" : "-NG");
        std::printf(", 0x%02X%s\n", second, second == xor_check ? "-OK" : "-NG");
        wrong += (first != sum_check) + (second != xor_check);
    }
    return wrong;
}

void restore_set(const char* base, share_streams& shares, std::uint64_t data_length)
{
    std::FILE* restored = create_exclusive(base);
    if (restored == nullptr) {
        show_error_pair(create_output_failure_pair);
        return;
    }
    std::printf("Restore from %d files.\n\n", static_cast<int>(shares.count));
    progress_total = data_length;
    restore_status status = restore_data(shares, restored, data_length);
    if (status == restore_status::read_failed) {
        std::fclose(restored);
        std::printf("\n\n");
        show_error_pair(read_input_failure_pair);
        return;
    }
    std::printf("Checksum: 0x%02X   , 0x%02X\n", sum_check, xor_check);
    const int wrong = print_verdicts(shares);
    if (std::fflush(restored) != 0)
        status = restore_status::write_failed;
    if (std::fclose(restored) != 0)
        status = restore_status::write_failed;
    std::printf("\n");
    if (status == restore_status::write_failed)
        show_error_pair(write_output_failure_pair);
    else if (wrong != 0)
        show_error_pair(restore_failed_pair);
    else
        show_info_pair(restore_completed_pair);
}

}  // namespace

void restore_file(const char* base)
{
    if (path_exists(base)) {
        show_error_pair(output_exists_pair);
        return;
    }
    share_streams shares;
    std::uint64_t reference_size = 0;
    const int mismatches = probe_shares(base, shares, &reference_size);
    if (mismatches != 0) {
        // each mismatch has shown its pair already
    } else if (shares.count < 2) {
        show_error_pair(too_few_files_pair);
    } else if (reference_size < 2) {
        show_error_pair(input_too_small_pair);  // no room for a trailer
    } else {
        restore_set(base, shares, reference_size - 2);
    }
    close_shares(shares);
}
