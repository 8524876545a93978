// The release program's table in force: the real calls, and nothing else.
#include "platform/posix_calls.h"

const posix_calls& posix_system()
{
    return posix_real_calls();
}
