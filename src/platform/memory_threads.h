// Working memory and threads: the memory that holds data, pads and
// restored bytes, wiped before it is given back, and the threads the
// workers run on.
#pragma once

#include <cstddef>
#include <cstdint>

// Page-aligned working memory of `size` bytes (more than zero) for data,
// pads and restored bytes, zeroed, and kept out of core dumps where the
// platform can; nullptr when there is not enough. Give it back with
// memory_release and the same size.
std::uint8_t* memory_take(std::size_t size);

// Wipes the memory, so that no data, pad or restored byte outlives its use,
// and gives it back. Null memory is ignored.
void memory_release(std::uint8_t* memory, std::size_t size);

// Wipes memory of the caller's in a way the compiler cannot leave out.
void memory_wipe(void* memory, std::size_t size);

// A thread running body(context), with a small stack (256 KiB): the workers
// keep their blocks in working memory, not on the stack. The caller keeps
// the struct in place from thread_start until thread_join.
using thread_body = void (*)(void* context);
struct platform_thread {
    std::uintptr_t handle = 0;
    thread_body body = nullptr;
    void* context = nullptr;
};

// Starts the thread; false, with nothing started, when the system has no
// thread to give (a process limit, or no memory for its stack).
bool thread_start(platform_thread* thread, thread_body body, void* context);

// Waits for a started thread to end and gives back what the system kept
// for it; call it exactly once for each thread that thread_start started.
void thread_join(platform_thread* thread);
