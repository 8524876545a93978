// The release program's table in force: the real calls, and nothing else.
#include "platform/windows_calls.h"

const windows_calls& windows_system()
{
    return windows_real_calls();
}
