#include "app/entry.h"

#include <cstdlib>
#include <cstring>

#include "console/messages.h"
#include "console/progress.h"
#include "platform/console.h"
#include "shares/restore.h"
#include "shares/split.h"

namespace {

constexpr std::size_t share_pattern_length = 7;  // "-s" digit ".dat"

// Restores at the dropped path less its share pattern, in a copy of its
// own: memory taken and checked, never an allocation that could end the run.
operation_status restore_dropped(run_report& report, progress_meter& meter, const char* path)
{
    const std::size_t length = restore_base_length(path);
    char* base = static_cast<char*>(std::malloc(length + 1));
    if (base == nullptr) {
        show_error_pair(report, not_enough_memory_pair);
        return operation_status::failed;
    }
    std::memcpy(base, path, length);
    base[length] = '\0';
    const operation_status status = restore_file(report, meter, base);
    std::free(base);
    return status;
}

// The one operation the single path asks for.
operation_status run_operation(run_report& report, const char* invocation_name, const char* path)
{
    progress_meter meter;
    if (is_restore_request(path))
        return restore_dropped(report, meter, path);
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

std::size_t restore_base_length(const char* path)
{
    return std::strlen(path) - share_pattern_length;
}

std::int32_t share_count_from_name(const char* invocation_name)
{
    const std::size_t n = std::strlen(invocation_name);
    if (n < 5)
        return 2;
    const char digit = invocation_name[n - 5];
    return digit >= '3' && digit <= '9' ? digit - '0' : 2;
}

namespace {

// The run's end, whatever happened: the prompt, the key, the exit status.
int finish_run(const run_report& report, operation_status status)
{
    show_closing_prompt();
    console_wait_for_key();
    // Every failure has shown its pair, so the two always agree.
    return status == operation_status::failed || report.exit_status != 0 ? -1 : 0;
}

}  // namespace

int run_entry(int argc, char** argv)
{
    run_report report;
    show_banner(VASTREL2_VERSION);
    operation_status status = operation_status::failed;
    if (argc < 2)
        show_error_pair(report, no_filename_pair);
    else if (argc > 2)
        show_error_pair(report, unnecessary_argument_pair);
    else
        status = run_operation(report, argv[0], argv[1]);
    return finish_run(report, status);
}

int run_entry_short_of_memory()
{
    run_report report;
    show_banner(VASTREL2_VERSION);
    show_error_pair(report, not_enough_memory_pair);
    return finish_run(report, operation_status::failed);
}
