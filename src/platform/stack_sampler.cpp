/*
 * Captures another thread's call stack by sending it a signal whose handler unwinds the code it
 * interrupted, and turns addresses into module and symbol names. Installation must succeed before
 * sampling. Each sample takes a new ticket, signals the thread and polls until the handler
 * publishes that ticket as answered. Frames pass through one static buffer, so samples must be
 * taken one at a time.
 */
#include "platform/stack_sampler.h"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <dlfcn.h>
#include <libunwind.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The unwinder is loaded with its symbols kept local, so that its exception-unwinding entry points never
// stand in for the C++ runtime's own.
using InitLocal2 = int (*)(unw_cursor_t*, unw_context_t*, int);
using Step = int (*)(unw_cursor_t*);
using GetReg = int (*)(unw_cursor_t*, unw_regnum_t, unw_word_t*);

struct Sampler {
    InitLocal2 init_local2 = nullptr;
    Step step = nullptr;
    GetReg get_reg = nullptr;
    // Zero until installation has fully succeeded; sampling refuses to run before that.
    int signal = 0;
    std::atomic<uint64_t> requested{0};
    std::atomic<uint64_t> answered{0};
    uintptr_t frames[kStackSampleMaxFrames] = {};
    std::atomic<int> count{0};
};
Sampler s_sampler;

// The unwinder may set errno on its way; the interrupted code must find its own value again.
struct KeepErrno {
    const int saved = errno;
    ~KeepErrno() { errno = saved; }
};

void sample_handler(int, siginfo_t*, void* context) {
    const KeepErrno keep;
    const uint64_t serving = s_sampler.requested.load(std::memory_order_acquire);
    // Real-time signals queue. If ticket 1 times out and ticket 2 is sent, the first signal
    // delivered may already answer 2, and the second then finds nothing left to do.
    if (s_sampler.answered.load(std::memory_order_acquire) == serving) return;  // a queued repeat
    unw_cursor_t cursor;
    int n = 0;
    // The flag marks the context as coming from a signal, so the first address is the interrupted
    // instruction and not a return address. If this fails, an empty sample is still answered and
    // the waiter need not time out.
    if (s_sampler.init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) == 0) {
        do {
            unw_word_t ip = 0;
            if (s_sampler.get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
            s_sampler.frames[n++] = static_cast<uintptr_t>(ip);
        } while (n < kStackSampleMaxFrames && s_sampler.step(&cursor) > 0);
    }
    s_sampler.count.store(n, std::memory_order_relaxed);
    // Must come last: the release store makes the frames and count visible to the thread that
    // reads this ticket with acquire.
    s_sampler.answered.store(serving, std::memory_order_release);
}

}  // namespace

bool platform_stack_sampler_install() {
    if (s_sampler.signal) return true;
    void* lib = ::dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    s_sampler.init_local2 = reinterpret_cast<InitLocal2>(::dlsym(lib, "_ULx86_64_init_local2"));
    s_sampler.step = reinterpret_cast<Step>(::dlsym(lib, "_ULx86_64_step"));
    s_sampler.get_reg = reinterpret_cast<GetReg>(::dlsym(lib, "_ULx86_64_get_reg"));
    if (!s_sampler.init_local2 || !s_sampler.step || !s_sampler.get_reg) return false;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sa.sa_sigaction = sample_handler;
    // SIGRTMIN is a run-time value in glibc, so the number is worked out here and kept for
    // pthread_kill.
    const int sig = SIGRTMIN + 4;
    if (::sigaction(sig, &sa, nullptr) != 0) return false;
    s_sampler.signal = sig;
    return true;
}

uintptr_t platform_current_thread() { return static_cast<uintptr_t>(::pthread_self()); }

int platform_stack_sample(uintptr_t thread, uintptr_t* frames, int max, int timeout_ms) {
    if (!s_sampler.signal || thread == platform_current_thread()) return -1;
    // fetch_add returns the old value, so the first ticket is 1 and cannot match the initial
    // answered value of 0.
    const uint64_t ticket = s_sampler.requested.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (::pthread_kill(static_cast<pthread_t>(thread), s_sampler.signal) != 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (s_sampler.answered.load(std::memory_order_acquire) != ticket) {
        // The signal may still be pending at the deadline; a late answer carries a ticket that
        // this call no longer waits for.
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int n = s_sampler.count.load(std::memory_order_relaxed);
    if (n > max) n = max;
    if (n > kStackSampleMaxFrames) n = kStackSampleMaxFrames;
    for (int i = 0; i < n; ++i) frames[i] = s_sampler.frames[i];
    return n;
}

PlatformSymbol platform_symbolize(uintptr_t address) {
    PlatformSymbol out;
    Dl_info info{};
    // dladdr returns 0 for an address outside every loaded object, and the result then names
    // neither module nor symbol.
    if (!::dladdr(reinterpret_cast<void*>(address), &info)) return out;
    if (info.dli_fname && *info.dli_fname) {
        out.has_module = true;
        std::strncpy(out.module, info.dli_fname, sizeof out.module - 1);
        out.rva = address - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    if (info.dli_sname) {
        out.has_symbol = true;
        int status = 0;
        // Names that are not mangled C++, such as plain C functions, fail to demangle and are kept
        // as they are. The demangled text is allocated with malloc, and free accepts the null of a
        // failure.
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::strncpy(out.name, status == 0 && demangled ? demangled : info.dli_sname, sizeof out.name - 1);
        std::free(demangled);
        // Distance into the symbol: address 0x5010 in one that starts at 0x5000 gives 0x10.
        out.displacement = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
    return out;
}
