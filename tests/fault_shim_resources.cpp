// The fault shim's scarce resources: threads that cannot start, a secure
// source that fails or marks the places it was asked for, memory that
// cannot be mapped.
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "fault_shim.h"

using namespace fault_shim;

// Each function here stands in for the library's own of the same name: it answers by itself when
// the fault in force applies, and otherwise passes its arguments unchanged to the real one, looked
// up once.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument)
{
    static const auto real_create =
        real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    static std::atomic<long long> calls{0};
    // The error is the return value, as pthread_create reports it; errno is left alone.
    if (past_allowance("threads", calls))
        return EAGAIN;
    return real_create(thread, attributes, body, argument);
}

extern "C" int RAND_bytes(unsigned char* buffer, int length)
{
    static const auto real_rand = real<int (*)(unsigned char*, int)>("RAND_bytes");
    static std::atomic<long long> calls{0};
    // RAND_bytes returns 1 for success, so 0 tells the caller it failed, with the buffer
    // untouched.
    if (past_allowance("rand", calls))
        return 0;
    if (the_fault().kind == "markedrand") {
        for (int i = 0; i < length; ++i)
            buffer[i] = 0x5A;
        return 1;
    }
    return real_rand(buffer, length);
}

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    static const auto real_mmap = real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    const fault& f = the_fault();
    // A positive amount is the largest length still allowed: 4096 passes 4096 bytes and stops
    // 4097. Otherwise 65536 itself is already too large.
    const bool too_large = f.amount > 0 ? length > static_cast<size_t>(f.amount) : length >= 65536;
    if (f.kind == "nomem" && (flags & MAP_ANONYMOUS) && too_large) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real_mmap(address, length, protection, flags, fd, offset);
}
