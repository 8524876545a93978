// The restore: the XOR of all members' data bytes at one offset is the
// source byte there; the trailers alone judge whether the set was whole.
#include "shares/restore.h"

#include "platform/platform.h"

namespace {

// The members found, in probe order, and what the restore learns of them.
struct share_streams {
    std::int32_t share_count = 0;
    platform_file files[max_share_count];
    std::uint8_t trailers[max_share_count][trailer_size] = {};
    checksums sums;
};

void close_shares(share_streams& shares)
{
    for (int k = 0; k < shares.share_count; ++k)
        (void)file_close(&shares.files[k]);
}

// Opens every share name that exists, in digit order, and compares each
// size with the first one found. Returns the number of mismatches.
int probe_shares(run_report& report, progress_meter& meter, const char* base, share_streams& shares,
                 std::uint64_t* reference_size)
{
    int mismatches = 0;
    for (char digit = '1'; digit <= '9'; ++digit) {
        platform_file file;
        if (!open_for_reading(share_name(base, digit).c_str(), &file))
            continue;
        shares.files[shares.share_count++] = file;
        file_identity identity;
        (void)file_identity_of(file, &identity);
        const std::uint64_t size = report_file_size(meter, identity.size);
        if (shares.share_count == 1) {
            *reference_size = size;
        } else if (size != *reference_size) {
            show_error_pair(report, incompatible_size_pair);
            ++mismatches;
        }
    }
    return mismatches;
}

bool read_exactly(const platform_file& file, std::uint8_t* buffer, std::size_t length, std::size_t* got)
{
    return file_read(file, buffer, length, got) && *got == length;
}

bool read_exactly(const platform_file& file, std::uint8_t* buffer, std::size_t length)
{
    std::size_t got = 0;
    return read_exactly(file, buffer, length, &got);
}

// Whether the member has nothing left to read.
bool at_end(const platform_file& file)
{
    std::uint8_t byte = 0;
    std::size_t got = 0;
    return file_read(file, &byte, 1, &got) && got == 0;
}

enum class data_status { done, read_failed, write_failed };

// The restore's working memory: the combined block, then one member's block.
// It holds restored bytes and pads alike.
struct restore_memory {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 2 * restore_block_size;
};

// XORs the members' data into the restored file block by block, then reads
// every member's trailer. A read failure, or a member that does not end
// where the probe said, ends the restore; a write failure is remembered,
// since the verdict lines still tell what the set held.
data_status restore_data(progress_meter& meter, share_streams& shares, const platform_file& restored,
                         std::uint64_t data_length, const restore_memory& memory)
{
    std::uint8_t* combined = memory.bytes;
    std::uint8_t* member = memory.bytes + restore_block_size;
    bool written = true;
    std::uint64_t remaining = data_length;
    while (remaining > 0) {
        const std::size_t length =
            remaining < restore_block_size ? static_cast<std::size_t>(remaining) : restore_block_size;
        // On a failed read the meter shows what counting byte by byte would
        // have counted: each position as its byte of the first member is in.
        std::size_t got = 0;
        if (!read_exactly(shares.files[0], combined, length, &got)) {
            advance_progress(meter, got);
            return data_status::read_failed;
        }
        for (int k = 1; k < shares.share_count; ++k) {
            if (!read_exactly(shares.files[k], member, length, &got)) {
                advance_progress(meter, got + 1);
                return data_status::read_failed;
            }
            for (std::size_t i = 0; i < length; ++i)
                combined[i] ^= member[i];
        }
        // Counted once every member's bytes of the block are in.
        advance_progress(meter, length);
        if (written && !file_write(restored, combined, length))
            written = false;
        update_checksums(shares.sums, combined, length);
        remaining -= length;
    }
    // A member that has grown since the probe no longer ends in the trailer
    // that was read: the set changed under the restore.
    for (int k = 0; k < shares.share_count; ++k)
        if (!read_exactly(shares.files[k], shares.trailers[k], trailer_size) || !at_end(shares.files[k]))
            return data_status::read_failed;
    return written ? data_status::done : data_status::write_failed;
}

// The restored file on stable storage, closed, and its name in the folder
// made durable too: the user deletes the share files on the verdict.
bool finish_restored(const char* base, platform_file& restored)
{
    const bool synced = file_sync(restored);
    const bool closed = file_close(&restored);
    return folder_sync(base) && synced && closed;
}

// One verdict line per member; returns the number of trailer bytes that
// differ from the checksums.
int print_verdicts(const share_streams& shares)
{
    const checksums& sums = shares.sums;
    int wrong = 0;
    for (int k = 0; k < shares.share_count; ++k) {
        const std::uint8_t first = shares.trailers[k][0];
        const std::uint8_t second = shares.trailers[k][1];
        print_text("File[%d]:  ", k + 1);
        print_text("0x%02X%s", first, first == sums.sum_check ? "-OK" : "-NG");
        print_text(", 0x%02X%s\n", second, second == sums.xor_check ? "-OK" : "-NG");
        wrong += (first != sums.sum_check) + (second != sums.xor_check);
    }
    return wrong;
}

operation_status restore_set(run_report& report, progress_meter& meter, const char* base, share_streams& shares,
                             std::uint64_t data_length, const restore_memory& memory)
{
    platform_file restored;
    if (!create_exclusive(base, &restored)) {
        show_error_pair(report, create_output_failure_pair);
        return operation_status::failed;
    }
    print_text("Restore from %d files.\n\n", static_cast<int>(shares.share_count));
    meter.progress_total = data_length;
    data_status status = restore_data(meter, shares, restored, data_length, memory);
    if (status == data_status::read_failed) {
        (void)file_close(&restored);
        print_text("\n\n");
        show_error_pair(report, read_input_failure_pair);
        return operation_status::failed;
    }
    if (!finish_restored(base, restored))
        status = data_status::write_failed;
    print_text("Checksum: 0x%02X   , 0x%02X\n", shares.sums.sum_check, shares.sums.xor_check);
    const int wrong = print_verdicts(shares);
    print_text("\n");
    if (status == data_status::write_failed) {
        show_error_pair(report, write_output_failure_pair);
        return operation_status::failed;
    }
    if (wrong != 0) {
        show_error_pair(report, restore_failed_pair);
        return operation_status::failed;
    }
    show_info_pair(restore_completed_pair);
    return operation_status::completed;
}

}  // namespace

operation_status restore_file(run_report& report, progress_meter& meter, const char* base)
{
    if (path_exists(base)) {
        show_error_pair(report, output_exists_pair);
        return operation_status::failed;
    }
    share_streams shares;
    std::uint64_t reference_size = 0;
    const int mismatches = probe_shares(report, meter, base, shares, &reference_size);
    operation_status status = operation_status::failed;
    if (mismatches != 0) {
        // each mismatch has shown its pair already
    } else if (shares.share_count < 2) {
        show_error_pair(report, too_few_files_pair);
    } else if (reference_size < trailer_size) {
        show_error_pair(report, input_too_small_pair);  // no room for a trailer
    } else {
        // Taken before the restored file is created, so that a lack of
        // memory leaves nothing behind.
        restore_memory memory;
        memory.bytes = memory_take(memory.size);
        if (memory.bytes == nullptr)
            show_error_pair(report, not_enough_memory_pair);
        else
            status = restore_set(report, meter, base, shares, reference_size - trailer_size, memory);
        memory_release(memory.bytes, memory.size);
    }
    close_shares(shares);
    return status;
}
