#include "app/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    argument_list arguments;
    platform_start(argc, argv, &arguments);
    return run_entry(static_cast<int>(arguments.strings.size()), arguments.pointers.data());
}
