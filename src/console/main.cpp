/*
 * Lets platform_arguments adjust argc and argv before run_entry reads them.
 */
#include "console/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    platform_arguments(&argc, &argv);
    return run_entry(argc, argv);
}
