// Working memory and threads on POSIX: anonymous mappings wiped with
// OpenSSL's cleanse, and POSIX threads.
#include "platform/memory_threads.h"

#include <pthread.h>
#include <sys/mman.h>

#include <openssl/crypto.h>

#include "platform/posix_calls.h"

namespace {

// Enough for a worker's few frames, also under the sanitizers.
constexpr std::size_t thread_stack_size = 256 * 1024;

// Adapts the pthread signature to thread_body. It reads body and context from the caller's struct
// on the new thread, so that struct must not move or go away before the join.
void* thread_entry(void* started)
{
    platform_thread* thread = static_cast<platform_thread*>(started);
    thread->body(thread->context);
    return nullptr;
}

}  // namespace

bool thread_start(platform_thread* thread, thread_body body, void* context)
{
    const posix_calls& sys = posix_system();
    static_assert(sizeof(pthread_t) <= sizeof thread->handle, "a thread id fits the handle");
    // Filled in before pthread_create, because the new thread may read both fields before that
    // call returns.
    thread->body = body;
    thread->context = context;
    pthread_attr_t attributes;
    if (sys.pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t id{};
    // A refused stack size skips the creation, so no thread ever runs on a default stack; the
    // attributes are destroyed either way.
    const bool started = sys.pthread_attr_setstacksize(&attributes, thread_stack_size) == 0 &&
                         sys.pthread_create(&id, &attributes, thread_entry, thread) == 0;
    sys.pthread_attr_destroy(&attributes);
    if (started)
        thread->handle = static_cast<std::uintptr_t>(id);
    return started;
}

void thread_join(platform_thread* thread)
{
    const posix_calls& sys = posix_system();
    sys.pthread_join(static_cast<pthread_t>(thread->handle), nullptr);
}

std::uint8_t* memory_take(std::size_t size)
{
    const posix_calls& sys = posix_system();
    // Anonymous pages arrive zero-filled and page-aligned, so no clearing is needed here.
    void* memory = sys.mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers.
    if (memory == MAP_FAILED)
        return nullptr;
#if defined(MADV_DONTDUMP)
    sys.madvise(memory, size, MADV_DONTDUMP);
#endif
    return static_cast<std::uint8_t*>(memory);
}

void memory_wipe(void* memory, std::size_t size)
{
    OPENSSL_cleanse(memory, size);
}

void memory_release(std::uint8_t* memory, std::size_t size)
{
    const posix_calls& sys = posix_system();
    if (memory == nullptr)
        return;
    // The wipe must precede munmap, after which touching the pages would fault.
    OPENSSL_cleanse(memory, size);
    sys.munmap(memory, size);
}
