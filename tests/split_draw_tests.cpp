// The split and the restore with a scripted random source: the draws land
// where the model puts them, and failures of the source or of
// file creation leave what they must.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/entry.h"
#include "engine_watchdog.h"
#include "wipe_check.h"
#include "scripted_random.h"
#include "split_model.h"
#include "shares/block_run.h"
#include "shares/combine_kernels.h"
#include "shares/share_set.h"
#include "shares/restore.h"
#include "shares/split.h"
#include "test_support.h"

namespace {

// Allows this process `extra` more open files than it holds now.
void limit_open_files(int extra)
{
    // Descriptors are taken lowest first: the limit stands just above the
    // `extra`th free one.
    int fd = 0;
    for (int free_seen = 0;; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && ++free_seen == extra)
            break;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(fd + 1);
    setrlimit(RLIMIT_NOFILE, &limit);
}

class ScriptedSplit : public temp_folder_test {
protected:
    // Runs the whole program on one dropped name in the folder, named so that
    // it splits into n, with `open_file_room` more files allowed open when
    // not 0.
    run_result drop(const std::string& name, int n, const random_script& script, int open_file_room = 0)
    {
        run_result result;
        result.output = capture_output([&]() {
            set_random_script(script);
            rlimit saved{};
            getrlimit(RLIMIT_NOFILE, &saved);
            if (open_file_room > 0)
                limit_open_files(open_file_room);
            std::string invocation_name = "vastrel" + std::to_string(n) + ".exe";
            std::string dropped = at(name);
            char* argv[] = {invocation_name.data(), dropped.data(), nullptr};
            result.status = run_entry(2, argv, watched_settings()) & 0xFF;
            setrlimit(RLIMIT_NOFILE, &saved);
        });
        return result;
    }

    // The share files of `base` by digit.
    std::map<char, std::string> members(const std::string& base) const
    {
        std::map<char, std::string> set;
        for (char digit = '0'; digit <= '9'; ++digit) {
            const std::string name = at(base + "-s" + digit + ".dat");
            if (exists(name))
                set[digit] = read_file(name);
        }
        return set;
    }
};

TEST_F(ScriptedSplit, FirstIndexDrawsOfZeroGiveDigitsOneAndNine)
{
    random_script script;
    script.prefix = {0, 0, 0x10, 0x5A};  // index, index, rotation draw, P1
    write_file(at("one"), "\x41");
    const run_result result = drop("one", 2, script);
    EXPECT_EQ(result.status, 0);
    const auto set = members("one");
    ASSERT_EQ(set.size(), 2U);
    // The first rotation comes before the first write, so the combined byte
    // goes to the share file created for slot 0.
    EXPECT_EQ(set.at('1'), std::string("\x1B\x41\x14"));
    EXPECT_EQ(set.at('9'), std::string("\x5A\x41\x14"));
}

TEST_F(ScriptedSplit, IndexDrawsRejectBytesThatWouldFavourLowDigits)
{
    random_script script;
    script.prefix = {252, 253, 254, 255, 4, 8};  // 252-255 drawn again below 9; 8 is 0 below 8
    write_file(at("data"), "abc");
    drop("data", 2, script);
    const auto set = members("data");
    ASSERT_EQ(set.size(), 2U);
    EXPECT_TRUE(set.count('5') == 1 && set.count('1') == 1);
}

TEST_F(ScriptedSplit, RotationDrawSetsTheDistanceToTheNextRotation)
{
    struct rotation_case {
        std::uint8_t draws;  // every draw after the two index draws
        std::size_t spacing;
        std::uint8_t combined;
    };
    // Data of 0xFF throughout: R equal to it gives 257, R XOR it of 255 gives 512.
    const rotation_case cases[] = {{0xFF, 257, 0x00}, {0x00, 512, 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spacing);
        random_script script;
        script.prefix = {0, 0};
        script.fill = script_fill::constant;
        script.constant = c.draws;
        write_file(at("ones"), std::string(3000, '\xFF'));
        drop("ones", 2, script);
        const auto set = members("ones");
        ASSERT_EQ(set.size(), 2U);
        for (std::size_t i = 0; i < 3000; ++i) {
            const char holder = (i / c.spacing) % 2 == 0 ? '1' : '9';
            ASSERT_EQ(static_cast<std::uint8_t>(set.at(holder)[i]), c.combined) << i;
        }
        empty_folder();
    }
}

TEST_F(ScriptedSplit, BlockwiseSplitWritesWhatTheModelWrites)
{
    for (const int n : {2, 3, 9}) {
        // Within a rotation, around one block and across several.
        // The program's own blocks, for the workers it plans on this machine.
        const std::size_t block = split_block_size(n, planned_workers(0));
        const std::size_t sizes[] = {1, 300, 1000, block - 1, block, block + 1, 2 * block + 1, 3 * block + 7};
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << n << " shares, " << size << " bytes");
            random_script script;
            script.seed = size * 31 + static_cast<unsigned>(n);
            const std::string data = pseudo_random_bytes(size, static_cast<unsigned>(size));
            write_file(at("input"), data);
            const run_result result = drop("input", n, script);
            EXPECT_EQ(result.status, 0);
            const auto set = members("input");
            ASSERT_EQ(set, model_split(data, n, script, block));
            empty_folder();
        }
    }
}

TEST_F(ScriptedSplit, EveryShareCountAndWorkerCountSplitsAsTheModelAndRestores)
{
    // Small blocks reach every edge cheaply: blocks shorter than a rotation
    // and longer, of a length no vector step divides.
    for (int n = 2; n <= 9; ++n) {
        for (const std::size_t block : {std::size_t{1000}, std::size_t{4099}}) {
            for (const int workers : {1, 2, 4}) {
                const std::size_t wide = block * static_cast<std::size_t>(workers);
                for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, wide - 1,
                                               wide, wide + 1, 3 * wide + 17}) {
                    SCOPED_TRACE(testing::Message() << n << " shares, blocks of " << block << ", " << workers
                                                    << " workers, " << size << " bytes");
                    random_script script;
                    script.seed = size * 7 + static_cast<unsigned>(n * workers) + block;
                    set_random_script(script);
                    const std::string data = pseudo_random_bytes(size, static_cast<unsigned>(size + 1));
                    write_file(at("input"), data);
                    const engine_settings settings = watched_settings(workers, block);
                    operation_status split = operation_status::failed;
                    operation_status restore = operation_status::failed;
                    capture_output([&]() {
                        progress_meter meter;
                        split = split_file(meter, at("input").c_str(), n, settings);
                    });
                    ASSERT_EQ(split, operation_status::completed);
                    ASSERT_EQ(members("input"), model_split(data, n, script, block));
                    std::filesystem::rename(at("input"), at("original"));
                    capture_output([&]() {
                        progress_meter meter;
                        restore = restore_file(meter, at("input").c_str(), settings);
                    });
                    EXPECT_EQ(restore, operation_status::completed);
                    EXPECT_TRUE(read_file(at("input")) == data);
                    empty_folder();
                }
            }
        }
    }
}

// A zero input's members hold the pads themselves, and their exclusive-or:
// a place of a pad that no call of the source filled holds what the block
// before left there, or a zero, and differs from the model's. Calls of
// any size, down to a byte; blocks of the program's own size and smaller.
TEST_F(ScriptedSplit, EveryPadPlaceOfAZeroInputIsDrawnWhateverTheSourcesCallsFill)
{
    for (const int n : {2, 3, 9}) {
        const std::size_t block = split_block_size(n, 2);
        for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65535},
                                       std::size_t{65536}, std::size_t{65537}, SIZE_MAX}) {
            for (const std::size_t block_size : {std::size_t{0}, std::size_t{1000}}) {
                const std::size_t model_block = block_size == 0 ? block : block_size;
                const std::size_t size = most == 1 ? 3 * 1000 + 5 : 2 * model_block + 65536 + 3;
                if (most == 1 && block_size == 0)
                    continue;  // a byte a call over a quarter mebibyte is slow, and shows no more
                SCOPED_TRACE(testing::Message() << n << " shares, " << most << " bytes a call, blocks of "
                                                << model_block << ", " << size << " bytes");
                random_script script;
                script.seed = most + static_cast<unsigned>(n);
                script.draw_most = most;
                set_random_script(script);
                write_file(at("input"), std::string(size, '\0'));
                operation_status split = operation_status::failed;
                capture_output([&]() {
                    progress_meter meter;
                    split = split_file(meter, at("input").c_str(), n, watched_settings(2, block_size));
                });
                ASSERT_EQ(split, operation_status::completed);
                const auto expected = model_split(std::string(size, '\0'), n, script, model_block);
                const auto got = members("input");
                ASSERT_EQ(got.size(), expected.size());
                for (const auto& [digit, bytes] : expected) {
                    ASSERT_EQ(got.count(digit), 1U) << digit;
                    const std::string& member = got.at(digit);
                    ASSERT_EQ(member.size(), bytes.size()) << digit;
                    const auto differs = std::mismatch(bytes.begin(), bytes.end(), member.begin());
                    ASSERT_TRUE(differs.first == bytes.end())
                        << "member " << digit << " differs first at " << (differs.first - bytes.begin());
                }
                empty_folder();
            }
        }
    }
}

// Kernels that count their calls by the number of drawn members and do
// what the reference does: a split that took any other set for some share
// count (the widest the build holds, say) leaves their counts short.
std::atomic<std::uint64_t> counted_calls[max_share_count];

template <int pad_count>
void counted_combine(const std::uint8_t* data, std::size_t length, std::uint8_t* const* drawn, int taker,
                     std::uint8_t* spare, checksums& sums)
{
    ++counted_calls[pad_count];
    combine_reference(pad_count, data, length, drawn, taker, spare, sums);
}

constexpr kernel_set counted_kernels = {
    "counted",
    {nullptr, counted_combine<1>, counted_combine<2>, counted_combine<3>, counted_combine<4>, counted_combine<5>,
     counted_combine<6>, counted_combine<7>, counted_combine<8>},
    xor_into_reference,
    xor_into_checked_reference,
    digest_lanes_portable,
};

TEST_F(ScriptedSplit, EveryShareCountCombinesWithTheKernelsItIsGivenAlone)
{
    constexpr std::size_t block = 4099;
    for (int n = 2; n <= 9; ++n) {
        SCOPED_TRACE(testing::Message() << n << " shares");
        for (auto& calls : counted_calls)
            calls = 0;
        random_script script;
        script.seed = static_cast<unsigned>(n);
        set_random_script(script);
        const std::string data = pseudo_random_bytes(3 * block + 17, static_cast<unsigned>(n));
        write_file(at("input"), data);
        engine_settings settings = watched_settings(2, block);
        settings.kernels = &counted_kernels;
        operation_status split = operation_status::failed;
        capture_output([&]() {
            progress_meter meter;
            split = split_file(meter, at("input").c_str(), n, settings);
        });
        ASSERT_EQ(split, operation_status::completed);
        ASSERT_EQ(members("input"), model_split(data, n, script, block));
        // Every rotation stretch in one call at least: 257 to 512 bytes each.
        EXPECT_GE(counted_calls[n - 1].load(), data.size() / 512);
        for (int pads = 1; pads < max_share_count; ++pads) {
            if (pads == n - 1)
                continue;
            EXPECT_EQ(counted_calls[pads].load(), 0U) << pads << " drawn";
        }
        empty_folder();
    }
}

// The working memory of a split and of a restore, of a whole run and of
// one that failed, is wiped before it is given back (the test build checks
// every mapping given back), and the split's reserve of single draws, on
// its stack, before the split returns.
TEST_F(ScriptedSplit, WorkingMemoryAndTheReserveOfDrawsAreWipedBeforeTheyAreGivenBack)
{
    const std::string data = pseudo_random_bytes(3 * 4099 + 17, 5);
    write_file(at("input"), data);
    for (const std::uint64_t fail_after : {UINT64_MAX, std::uint64_t{5000}}) {
        SCOPED_TRACE(testing::Message() << "the source fails at " << fail_after);
        random_script script;
        script.fail_after = fail_after;
        set_random_script(script);
        reset_wipe_record();
        operation_status split = operation_status::failed;
        capture_output([&]() {
            progress_meter meter;
            split = split_file(meter, at("input").c_str(), 3, watched_settings(2, 4099));
        });
        EXPECT_EQ(split, fail_after == UINT64_MAX ? operation_status::completed : operation_status::failed);
        const wipe_record after_split = wipe_record_now();
        EXPECT_GE(after_split.released, 1U);
        EXPECT_EQ(after_split.unwiped, 0U);
        const random_reserve* reserve = reserve_drawn_from();
        ASSERT_NE(reserve, nullptr);
        EXPECT_TRUE(was_wiped(reserve->bytes, sizeof reserve->bytes)) << "the reserve of single draws";
        if (split == operation_status::failed)
            continue;
        std::filesystem::rename(at("input"), at("original"));
        reset_wipe_record();
        operation_status restore = operation_status::failed;
        capture_output([&]() {
            progress_meter meter;
            restore = restore_file(meter, at("input").c_str(), watched_settings(2, 4099));
        });
        EXPECT_EQ(restore, operation_status::completed);
        const wipe_record after_restore = wipe_record_now();
        EXPECT_GE(after_restore.released, 1U);
        EXPECT_EQ(after_restore.unwiped, 0U);
        empty_folder();
        write_file(at("input"), data);
    }
}

TEST_F(ScriptedSplit, FailingSourceWritesNoShareByte)
{
    // Larger than any data block, so the failure comes before the meter ends.
    write_file(at("input"), pseudo_random_bytes(1000000, 3));
    random_script at_digits;
    at_digits.fail_after = 0;
    run_result result = drop("input", 2, at_digits);
    expect_output(result.output, "split_random_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"input"});

    // The digits and the first block draw, the second block's pads fail: the
    // meter shows the first block and the byte that found no pads.
    random_script in_data;
    in_data.fail_after = 300000;
    result = drop("input", 2, in_data);
    expect_output(result.output, "split_random_failure_in_data");
    EXPECT_EQ(result.status, 255);
    const auto set = members("input");
    ASSERT_EQ(set.size(), 2U);
    for (const auto& [digit, bytes] : set)
        EXPECT_EQ(bytes, "") << digit;
}

TEST_F(ScriptedSplit, CreateFailureLeavesTheCreatedMembersEmpty)
{
    struct create_case {
        int share_count;
        int created;
    };
    // Room for the input and `created` share files, and no more.
    const create_case cases[] = {{2, 1}, {3, 1}, {3, 2}, {9, 2}, {9, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.share_count << " shares, " << c.created << " created");
        write_file(at("input"), "abc");
        random_script script;
        run_result result = drop("input", c.share_count, script, 1 + c.created);
        expect_output(result.output, "split_create_failure");
        EXPECT_EQ(result.status, 255);
        const auto set = members("input");
        ASSERT_EQ(set.size(), static_cast<std::size_t>(c.created));
        for (const auto& [digit, bytes] : set)
            EXPECT_EQ(bytes, "") << digit;
        EXPECT_EQ(read_file(at("input")), "abc");

        // Until they are deleted a new split is refused, and no restore of
        // what was left passes.
        result = drop("input", c.share_count, script);
        expect_output(result.output, "split_outputs_exist");
        std::filesystem::rename(at("input"), at("original"));
        result = drop(std::string("input-s") + set.begin()->first + ".dat", 2, script);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.output.find("Restore file completed."), std::string::npos);
        EXPECT_FALSE(exists(at("input")));
        empty_folder();
    }
}

TEST_F(ScriptedSplit, ShareNameThatAppearsAfterTheTestIsNotOverwritten)
{
    write_file(at("input"), "abc");
    random_script script;
    script.prefix = {0, 0};  // digits 1 and 9
    // The first draw comes after the existence test, before the creations.
    script.on_first_fill = [this]() { write_file(at("input-s1.dat"), "someone else's"); };
    const run_result result = drop("input", 2, script);
    expect_output(result.output, "split_create_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(at("input-s1.dat")), "someone else's");
    EXPECT_EQ(read_file(at("input-s9.dat")), "");
}

TEST_F(ScriptedSplit, RestoreCreateFailureLeavesNoRestoredFile)
{
    write_file(at("abc-s2.dat"), std::string("\x01\x02\x03\x26\x35", 5));
    write_file(at("abc-s7.dat"), std::string("\x60\x60\x60\x26\x35", 5));
    random_script script;
    // Room for the two share files only.
    const run_result result = drop("abc-s2.dat", 2, script, 2);
    expect_output(result.output, "restore_create_failure");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(exists(at("abc")));
}

}  // namespace
