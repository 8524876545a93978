// Working memory and threads on Windows: committed virtual memory wiped with
// SecureZeroMemory, and system threads whose stack is only reserved.
#include "platform/memory_threads.h"

#include <windows.h>

namespace {

// Enough for a worker's few frames; reserved, not committed.
constexpr SIZE_T thread_stack_size = 256 * 1024;

DWORD WINAPI thread_entry(void* started)
{
    platform_thread* thread = static_cast<platform_thread*>(started);
    thread->body(thread->context);
    return 0;
}

}  // namespace

bool thread_start(platform_thread* thread, thread_body body, void* context)
{
    thread->body = body;
    thread->context = context;
    const HANDLE handle =
        CreateThread(nullptr, thread_stack_size, thread_entry, thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == nullptr)
        return false;
    thread->handle = reinterpret_cast<std::uintptr_t>(handle);
    return true;
}

void thread_join(platform_thread* thread)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(thread->handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

std::uint8_t* memory_take(std::size_t size)
{
    return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void memory_wipe(void* memory, std::size_t size)
{
    SecureZeroMemory(memory, size);
}

void memory_release(std::uint8_t* memory, std::size_t size)
{
    if (memory == nullptr)
        return;
    SecureZeroMemory(memory, size);
    VirtualFree(memory, 0, MEM_RELEASE);
}
