#include "platform/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TESSALY_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSALY_FIBER_ASAN 1
#endif
#endif
#ifdef TESSALY_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define TESSALY_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSALY_FIBER_TSAN 1
#endif
#endif
#ifdef TESSALY_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

struct PlatformFiber {
    ucontext_t context;
    void* mapping = nullptr;  // guard page + stack; null for the converted thread
    std::size_t mapping_bytes = 0;
    char* stack_low = nullptr;  // usable stack above the guard page
    std::size_t stack_bytes = 0;
    PlatformFiberEntry entry = nullptr;
    void* param = nullptr;
#ifdef TESSALY_FIBER_ASAN
    // The stack as the address sanitizer knows it; for the converted thread learnt on the first switch away.
    const void* asan_bottom = nullptr;
    std::size_t asan_size = 0;
#endif
#ifdef TESSALY_FIBER_TSAN
    // The thread sanitizer keeps a context per fiber (the converted thread's is the thread's own), told of
    // every switch, or it would take one fiber's stack and accesses for another's.
    void* tsan_fiber = nullptr;
#endif
};

namespace {

thread_local PlatformFiber* t_thread_fiber = nullptr;
thread_local PlatformFiber* t_current = nullptr;

#ifdef TESSALY_FIBER_ASAN
// The address sanitizer tracks one stack per thread: every switch tells it which stack comes next, and the
// fiber that gets control back learns the bounds of the stack it came from.
thread_local PlatformFiber* t_switched_from = nullptr;

void asan_after_switch(void* fake_stack) {
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if (t_switched_from) {
        t_switched_from->asan_bottom = bottom;
        t_switched_from->asan_size = size;
    }
}
#endif

std::size_t page_bytes() {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : 4096;
}

// makecontext passes int arguments only: the fiber pointer travels as two halves.
void fiber_trampoline(unsigned lo, unsigned hi) {
    auto* f = reinterpret_cast<PlatformFiber*>((static_cast<std::uintptr_t>(hi) << 32) | lo);
#ifdef TESSALY_FIBER_ASAN
    asan_after_switch(nullptr);
#endif
    f->entry(f->param);
    // Returning would end the thread on the original platform; here there is nowhere to return to. The
    // entries the machine gives end the run themselves; one that returns is a fault of the program, which
    // the crash handlers report.
    std::fputs("tessaly runtime: FATAL: fiber entry returned\n", stderr);
    std::abort();
}

}  // namespace

PlatformFiber* platform_fiber_convert_thread() {
    if (t_thread_fiber) return t_thread_fiber;
    auto* f = new (std::nothrow) PlatformFiber();
    if (!f) return nullptr;
#ifdef TESSALY_FIBER_TSAN
    f->tsan_fiber = __tsan_get_current_fiber();
#endif
    t_thread_fiber = f;
    t_current = f;
    return f;
}

PlatformFiber* platform_fiber_current() { return t_current; }

PlatformFiber* platform_fiber_create(std::size_t stack_bytes, PlatformFiberEntry entry, void* param) {
    if (!t_current || !entry) return nullptr;
    const std::size_t page = page_bytes();
    const std::size_t stack = (stack_bytes + page - 1) / page * page;
    const std::size_t total = stack + page;
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    // The lowest page stays inaccessible, so that a stack overflow faults instead of corrupting memory.
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, total);
        return nullptr;
    }
    auto* f = new (std::nothrow) PlatformFiber();
    if (!f) {
        munmap(map, total);
        return nullptr;
    }
    f->mapping = map;
    f->mapping_bytes = total;
    f->entry = entry;
    f->param = param;
    if (getcontext(&f->context) != 0) {
        munmap(map, total);
        delete f;
        return nullptr;
    }
    f->context.uc_stack.ss_sp = static_cast<char*>(map) + page;
    f->context.uc_stack.ss_size = stack;
    f->stack_low = static_cast<char*>(map) + page;
    f->stack_bytes = stack;
#ifdef TESSALY_FIBER_ASAN
    f->asan_bottom = f->stack_low;
    f->asan_size = stack;
#endif
#ifdef TESSALY_FIBER_TSAN
    f->tsan_fiber = __tsan_create_fiber(0);
#endif
    f->context.uc_link = nullptr;
    auto bits = reinterpret_cast<std::uintptr_t>(f);
    makecontext(&f->context, reinterpret_cast<void (*)()>(fiber_trampoline), 2,
                static_cast<unsigned>(bits & 0xFFFFFFFFu), static_cast<unsigned>(bits >> 32));
    return f;
}

void platform_fiber_switch(PlatformFiber* fiber) {
    PlatformFiber* from = t_current;
    if (!fiber || !from || fiber == from) return;
    t_current = fiber;
#ifdef TESSALY_FIBER_TSAN
    __tsan_switch_to_fiber(fiber->tsan_fiber, 0);
#endif
#ifdef TESSALY_FIBER_ASAN
    void* fake_stack = nullptr;
    t_switched_from = from;
    __sanitizer_start_switch_fiber(&fake_stack, fiber->asan_bottom, fiber->asan_size);
    swapcontext(&from->context, &fiber->context);
    asan_after_switch(fake_stack);
#else
    swapcontext(&from->context, &fiber->context);
#endif
}

void platform_fiber_destroy(PlatformFiber* fiber) {
    if (!fiber || fiber == t_current) return;
    if (fiber == t_thread_fiber) t_thread_fiber = nullptr;
#ifdef TESSALY_FIBER_TSAN
    if (fiber->mapping && fiber->tsan_fiber) __tsan_destroy_fiber(fiber->tsan_fiber);
#endif
    if (fiber->mapping) munmap(fiber->mapping, fiber->mapping_bytes);
    delete fiber;
}

bool platform_fiber_current_stack(const void** low, const void** high) {
    const PlatformFiber* f = t_current;
    if (!f || !f->mapping) return false;
    if (low) *low = f->stack_low;
    if (high) *high = f->stack_low + f->stack_bytes;
    return true;
}
