// Working memory and threads on Windows: committed virtual memory wiped with
// SecureZeroMemory, and system threads whose stack is only reserved.
#include "platform/memory_threads.h"

#include <windows.h>

#include "platform/windows_calls.h"

namespace {

// Enough for a worker's few frames; reserved, not committed.
constexpr SIZE_T thread_stack_size = 256 * 1024;

// WINAPI gives the calling convention CreateThread expects. The struct is read on the new thread,
// so it has to outlive the start call.
DWORD WINAPI thread_entry(void* started)
{
    platform_thread* thread = static_cast<platform_thread*>(started);
    thread->body(thread->context);
    return 0;
}

}  // namespace

bool thread_start(platform_thread* thread, thread_body body, void* context)
{
    const windows_calls& sys = windows_system();
    thread->body = body;
    thread->context = context;
    // The flag makes the 256 KiB the reserved size; without it, that figure would be the initial
    // commit and the reserve would come from the executable's default.
    const HANDLE handle =
        sys.CreateThread(nullptr, thread_stack_size, thread_entry, thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == nullptr)
        return false;
    thread->handle = reinterpret_cast<std::uintptr_t>(handle);
    return true;
}

void thread_join(platform_thread* thread)
{
    const windows_calls& sys = windows_system();
    const HANDLE handle = reinterpret_cast<HANDLE>(thread->handle);
    // Waiting comes first, since closing a handle neither stops its thread nor waits for it.
    sys.WaitForSingleObject(handle, INFINITE);
    sys.CloseHandle(handle);
}

std::uint8_t* memory_take(std::size_t size)
{
    const windows_calls& sys = windows_system();
    // VirtualAlloc hands out zeroed pages and returns null on failure, so its result passes
    // through unchanged.
    return static_cast<std::uint8_t*>(sys.VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void memory_wipe(void* memory, std::size_t size)
{
    SecureZeroMemory(memory, size);
}

void memory_release(std::uint8_t* memory, std::size_t size)
{
    const windows_calls& sys = windows_system();
    if (memory == nullptr)
        return;
    SecureZeroMemory(memory, size);
    // MEM_RELEASE requires a size of 0 and frees the whole reservation, so size serves only the
    // wipe.
    sys.VirtualFree(memory, 0, MEM_RELEASE);
}
