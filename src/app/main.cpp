/*
 * Hands the arguments to run_entry, or to run_entry_short_of_memory if platform_start fails.
 */
#include "app/entry.h"
#include "platform/process.h"

int main(int argc, char** argv)
{
    argument_list arguments;
    if (!platform_start(argc, argv, &arguments))
        return run_entry_short_of_memory();
    return run_entry(arguments.count, arguments.vector);
}
