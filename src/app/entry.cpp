#include "app/entry.h"

#include <cstring>
#include <string>

#include "console/messages.h"
#include "console/progress.h"
#include "platform/platform.h"
#include "shares/restore.h"
#include "shares/split.h"

namespace {

constexpr std::size_t share_pattern_length = 7;  // "-s" digit ".dat"

void print_banner()
{
    const std::string blank(98, ' ');
    const std::string border = "  +" + std::string(92, '-') + "+  ";
    std::string title = "  | Vastrel2 Version " VASTREL2_VERSION;
    title.resize(95, ' ');
    title += "|  ";
    const std::string banner = blank + "\n" + border + "\n" + title + "\n" + border + "\n" + blank + "\n\n";
    console_write(banner.data(), banner.size());
}

void print_closing_prompt()
{
    static const char prompt[] = "\n\nHit ENTER key or Click Window's [x] button to exit:"
                                 "\n\nENTERキーを押すかウインドウの×ボタンをクリックして終了してください";
    console_write(prompt, sizeof prompt - 1);
}

// The one operation the single path asks for.
operation_status run_operation(run_report& report, const char* invocation_name, const char* path)
{
    progress_meter meter;
    if (is_restore_request(path))
        return restore_file(report, meter, restore_base_name(path).c_str());
    return split_file(report, meter, path, share_count_from_name(invocation_name));
}

}  // namespace

bool is_restore_request(const char* path)
{
    const std::size_t n = std::strlen(path);
    if (n <= share_pattern_length)
        return false;
    const char* tail = path + n - share_pattern_length;
    return tail[0] == '-' && tail[1] == 's' && tail[2] >= '0' && tail[2] <= '9' &&
           std::strcmp(tail + 3, ".dat") == 0;
}

std::string restore_base_name(const char* path)
{
    return std::string(path, std::strlen(path) - share_pattern_length);
}

std::int32_t share_count_from_name(const char* invocation_name)
{
    const std::size_t n = std::strlen(invocation_name);
    if (n < 5)
        return 2;
    const char digit = invocation_name[n - 5];
    return digit >= '3' && digit <= '9' ? digit - '0' : 2;
}

int run_entry(int argc, char** argv)
{
    run_report report;
    console_set_colour(banner_colour);
    print_banner();
    reset_colour();

    operation_status status = operation_status::failed;
    if (argc < 2)
        show_error_pair(report, no_filename_pair);
    else if (argc > 2)
        show_error_pair(report, unnecessary_argument_pair);
    else
        status = run_operation(report, argv[0], argv[1]);

    reset_colour();
    print_closing_prompt();
    console_wait_for_key();
    // Every failure has shown its pair, so the two always agree.
    return status == operation_status::failed || report.exit_status != 0 ? -1 : 0;
}
