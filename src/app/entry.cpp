#include "app/entry.h"

#include <cstdlib>
#include <cstring>

#include "console/messages.h"
#include "console/progress.h"
#include "platform/console.h"
#include "shares/operation.h"
#include "shares/restore.h"
#include "shares/share_set.h"
#include "shares/split.h"

namespace {

// Restores at the dropped path less its member's part, in a copy of its
// own: memory taken and checked, never an allocation that could end the run.
operation_status restore_dropped(progress_meter& meter, const char* path, const engine_settings& settings)
{
    const std::size_t length = restore_base_length(path);
    char* base = static_cast<char*>(std::malloc(length + 1));
    if (base == nullptr)
        return show_end(failure_of(not_enough_memory_pair), nullptr);
    std::memcpy(base, path, length);
    base[length] = '\0';
    const operation_status status = restore_file(meter, base, settings);
    std::free(base);
    return status;
}

// The one operation the single path asks for.
operation_status run_operation(const char* invocation_name, const char* path, const engine_settings& settings)
{
    progress_meter meter;
    if (is_restore_request(path))
        return restore_dropped(meter, path, settings);
    return split_file(meter, path, share_count_from_name(invocation_name), settings);
}

// The run's end, whatever happened: the prompt, the key, the exit status.
int finish_run(operation_status status)
{
    show_closing_prompt();
    console_wait_for_key();
    return status == operation_status::completed ? 0 : -1;
}

}  // namespace

std::int32_t share_count_from_name(const char* invocation_name)
{
    const std::size_t n = std::strlen(invocation_name);
    if (n < 5)
        return 2;
    const char digit = invocation_name[n - 5];
    return digit >= '3' && digit <= '9' ? digit - '0' : 2;
}

int run_entry(int argc, char** argv, const engine_settings& settings)
{
    show_banner(VASTREL2_VERSION);
    if (argc != 2)
        return finish_run(show_end(failure_of(argc < 2 ? no_filename_pair : unnecessary_argument_pair), nullptr));
    return finish_run(run_operation(argv[0], argv[1], settings));
}

int run_entry_short_of_memory()
{
    show_banner(VASTREL2_VERSION);
    return finish_run(show_end(failure_of(not_enough_memory_pair), nullptr));
}
