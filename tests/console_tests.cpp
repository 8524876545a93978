// The message facility and its catalogue.
#include <gtest/gtest.h>

#include <string>

#include "console/messages.h"
#include "shares/operation.h"
#include "test_support.h"

namespace {

// The widths are literals, so rewording a message in the catalogue means updating its row here
// too. An ASCII character counts as one column and a kana or kanji as two: the Japanese split
// completion has 14 wide characters and a full stop, 14 * 2 + 1 = 29.
TEST(Catalogue, EveryTextIsAsWideAsItsShiftJisBytes)
{
    struct width_case {
        const message_pair* pair;
        std::size_t english;
        std::size_t japanese;
    };
    // Widths are the Shift_JIS byte lengths of the texts.
    const width_case cases[] = {
        {&no_filename_pair, 101, 110},       {&unnecessary_argument_pair, 110, 110},
        {&input_open_failure_pair, 33, 44},  {&outputs_exist_pair, 89, 106},
        {&create_output_failure_pair, 36, 46}, {&split_completed_pair, 21, 29},
        {&output_exists_pair, 76, 106},      {&incompatible_size_pair, 73, 88},
        {&too_few_files_pair, 52, 55},       {&restore_failed_pair, 62, 78},
        {&restore_completed_pair, 23, 29},   {&read_input_failure_pair, 33, 50},
        {&write_output_failure_pair, 35, 52}, {&random_failure_pair, 42, 34},
        {&input_too_small_pair, 60, 68},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_width(c.pair->english), c.english) << c.pair->english;
        EXPECT_EQ(display_width(c.pair->japanese), c.japanese) << c.pair->japanese;
    }
}

TEST(Messages, BlockFramesTheTextTwoColumnsInOnEverySide)
{
    const std::string output = capture_output([]() {
        // A null text must print nothing, not even an empty frame: the expected output starts
        // directly with the English block.
        show_block(nullptr);
        show_info_pair(split_completed_pair);
    });
    // Text width plus two columns on each side: 21 + 4 = 25 for the English, 29 + 4 = 33 for the
    // Japanese.
    const std::string blank25(25, ' ');
    const std::string blank33(33, ' ');
    EXPECT_EQ(output, blank25 + "\n  Split file completed.  \n" + blank25 + "\n" + blank33 +
                          "\n  ファイルの分割が完了しました.  \n" + blank33 + "\n");
}

TEST(Messages, AFailureShowsEveryPairInOrderAndNeverTheCompletion)
{
    operation_failure failure;
    add_failure(failure, incompatible_size_pair);
    // The same pair goes in twice on purpose: repeated failures are neither merged nor dropped,
    // and each gets its own block.
    add_failure(failure, incompatible_size_pair);
    add_failure(failure, random_failure_pair);
    // Starts as the opposite of the expected result, so the check below passes only if show_end
    // really returned failed.
    operation_status status = operation_status::completed;
    const std::string shown = capture_output([&]() { status = show_end(failure, &restore_completed_pair); });
    const std::string expected = capture_output([]() {
        show_error_pair(incompatible_size_pair);
        show_error_pair(incompatible_size_pair);
        show_error_pair(random_failure_pair);
    });
    EXPECT_EQ(status, operation_status::failed);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(shown.find(restore_completed_pair.english), std::string::npos);
}

TEST(Messages, NoFailureShowsTheCompletionAlone)
{
    operation_status status = operation_status::failed;
    // The empty failure list is what makes show_end print the completion pair it is given and
    // return completed.
    const std::string shown =
        capture_output([&]() { status = show_end(operation_failure{}, &restore_completed_pair); });
    EXPECT_EQ(status, operation_status::completed);
    EXPECT_EQ(shown, capture_output([]() { show_info_pair(restore_completed_pair); }));
}

}  // namespace
