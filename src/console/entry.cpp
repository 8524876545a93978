/*
 * Turns the argument count and the ending of a single path into one action: an error pair, a
 * restore or a split. Both name rules look at places counted back from the end of the string, so
 * they check its length first. Whatever the branch, the closing prompt, one read from standard
 * input and the return of exit_status follow.
 */
#include "console/entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/messages.h"
#include "platform/platform.h"
#include "shares/restore.h"
#include "shares/share_set.h"
#include "shares/split.h"

namespace {

constexpr std::size_t share_pattern_length = 7;  // "-s" digit ".dat"

void print_banner()
{
    // Each banner row is 98 columns: the border is 3 + 92 + 3, the title 95 + 3.
    const std::string blank(98, ' ');
    const std::string border = "  +" + std::string(92, '-') + "+  ";
    std::string title = "  | Vastrel2 Version 0.90";
    title.resize(95, ' ');
    title += "|  ";
    std::printf("%s\n%s\n%s\n%s\n%s\n\n", blank.c_str(), border.c_str(), title.c_str(),
                border.c_str(), blank.c_str());
}

void print_closing_prompt()
{
    static const char english[] = "\n\nHit ENTER key or Click Window's [x] button to exit:";
    static const char japanese[] = "\n\nENTERキーを押すかウインドウの×ボタンをクリックして終了してください";
    console_write(english, sizeof english - 1);
    console_write(japanese, sizeof japanese - 1);
    std::fflush(stdout);
}

}  // namespace

bool is_restore_request(const char* path)
{
    const std::size_t n = std::strlen(path);
    // A path that is nothing but the suffix would leave an empty base name, so it goes to the
    // split instead.
    if (n <= share_pattern_length)
        return false;
    const char* tail = path + n - share_pattern_length;
    return tail[0] == '-' && tail[1] == 's' && tail[2] >= '0' && tail[2] <= '9' &&
           std::strcmp(tail + 3, ".dat") == 0;
}

std::int32_t share_count_from_name(const char* invocation_name)
{
    const std::size_t n = std::strlen(invocation_name);
    if (n < 5)
        return 2;
    // In "tool5.exe" this is '5'; in "tool.exe" it is 'l', which gives 2.
    const char digit = invocation_name[n - 5];
    return digit >= '3' && digit <= '9' ? digit - '0' : 2;
}

int run_entry(int argc, char** argv)
{
    console_set_colour(banner_colour);
    print_banner();
    reset_colour();

    if (argc < 2) {
        show_error_pair(no_filename_pair);
    } else if (argc > 2) {
        show_error_pair(unnecessary_argument_pair);
    } else if (is_restore_request(argv[1])) {
        // "a-s3.dat" is restored under the base "a".
        const std::string base(argv[1], std::strlen(argv[1]) - share_pattern_length);
        restore_file(base.c_str());
    } else {
        // split_file takes only the path, so the count must be set before the call.
        share_count = share_count_from_name(argv[0]);
        split_file(argv[1]);
    }

    reset_colour();
    print_closing_prompt();
    std::getchar();
    return exit_status;
}
