// Stack samples of another thread of the process, as a watchdog takes them from a thread that may be
// wedged: a signal to that thread makes it walk its own stack (local libunwind) into a static buffer; the
// asking thread waits a bounded time and never stops the other thread, so a sample cannot deadlock. Names
// are looked up afterwards, on the asking thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kStackSampleMaxFrames = 128;

// Loads the unwinder and installs the sampling signal's handler; false when either is not available.
bool platform_stack_sampler_install();
// The current thread's handle for platform_stack_sample.
uintptr_t platform_current_thread();
// Up to max (at most kStackSampleMaxFrames) return addresses of the thread, innermost first; -1 when the
// sampler is not installed or the thread did not answer within timeout_ms.
int platform_stack_sample(uintptr_t thread, uintptr_t* frames, int max, int timeout_ms);

struct PlatformSymbol {
    bool has_symbol = false, has_module = false;
    char name[512] = {};    // demangled where it can be
    uint64_t displacement = 0;
    char module[512] = {};  // the file the address lies in
    uint64_t rva = 0;       // the address's offset from that file's load base
};
// Looks the address up among the loaded modules' dynamic symbols (allocates; not for signal handlers).
PlatformSymbol platform_symbolize(uintptr_t address);
