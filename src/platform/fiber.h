// Cooperative fibers on one host thread: the platform layer behind the guest-thread fiber mode. A fiber
// has its own stack and runs until it switches to another fiber; only one runs at a time.
#pragma once

#include <cstddef>

struct PlatformFiber;
using PlatformFiberEntry = void (*)(void* param);

// Turns the calling thread into a fiber (once); later calls return the same fiber. Null on failure.
PlatformFiber* platform_fiber_convert_thread();
// The running fiber, or null while the thread was never converted.
PlatformFiber* platform_fiber_current();
// A new fiber with a stack of stack_bytes (rounded up to whole pages, plus a guard page) that will run
// entry(param) when first switched to. The entry must never return: it switches away instead. Null on
// failure (the thread must have been converted first).
PlatformFiber* platform_fiber_create(std::size_t stack_bytes, PlatformFiberEntry entry, void* param);
// Saves the running fiber and continues the given one.
void platform_fiber_switch(PlatformFiber* fiber);
// The usable stack of the running fiber as [*low, *high): false while the thread runs on its own stack
// (never converted, or on the converted thread's fiber).
bool platform_fiber_current_stack(const void** low, const void** high);
// Frees a fiber that is not running; null is ignored.
void platform_fiber_destroy(PlatformFiber* fiber);
