/*
 * Turns process signals into callbacks, with the callback pointers and the pipe held in s_signals.
 * A soft exit signal travels as one byte through the pipe to a detached thread, which makes the
 * call outside signal context. An abort or a fault is reported inside its handler, behind one
 * shared flag, and then goes on to the signal's default action. The install functions store the
 * callback before they register a handler, so a signal that arrives at once already finds it.
 */
#include "platform/crash_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/process_maps.h"

namespace {

constexpr int kSoftExitSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kAltStackBytes = 256u << 10;

struct CrashSignals {
    int soft_pipe[2] = {-1, -1};
    std::atomic<PlatformSoftExitCallback> on_soft{nullptr};
    std::atomic<PlatformAbortCallback> on_abort{nullptr};
    std::atomic<PlatformFaultCallback> on_fault{nullptr};
    std::atomic<bool> in_callback{false};  // a second fault (or abort) while one is being reported
};
CrashSignals s_signals;
alignas(64) char s_alt_stack[kAltStackBytes];

void soft_exit_handler(int sig) {
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back after write.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(s_signals.soft_pipe[1], &byte, 1);
    errno = saved;
}

// The signal is blocked while its own handler runs, so the one raised here stays pending and takes
// the default action when the handler returns.
void default_and_raise(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// Runs once; a signal while a report is being written goes straight to the default action.
bool enter_callback() {
    // Only the first caller swaps false for true, and nothing sets the flag back. Abort and fault
    // handlers share it, so a fault inside the abort callback is not reported as a second crash.
    bool expected = false;
    return s_signals.in_callback.compare_exchange_strong(expected, true);
}

void abort_handler(int sig, siginfo_t*, void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const uintptr_t sp = uc ? static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]) : 0;
    if (enter_callback())
        if (PlatformAbortCallback cb = s_signals.on_abort.load()) cb(sig, sp);
    default_and_raise(sig);
}

void fault_handler(int sig, siginfo_t* info, void* context) {
    if (!enter_callback()) return default_and_raise(sig);
    PlatformFault f;
    f.signal = sig;
    f.code = info ? info->si_code : 0;
    // SI_USER, SI_QUEUE, SI_TKILL and the other codes at or below zero: sent, with the sender's id where
    // si_addr would be.
    f.sent = info && info->si_code <= 0;
    f.sender_pid = f.sent ? static_cast<int>(info->si_pid) : 0;
    // si_pid and si_addr share storage in siginfo_t, so si_code decides which one is read: a
    // kill() has code 0 and gives a pid, SEGV_MAPERR has code 1 and gives an address.
    f.fault_addr = info && !f.sent ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    f.thread_id = platform_thread_id();
    if (const auto* uc = static_cast<const ucontext_t*>(context)) {
        const greg_t* g = uc->uc_mcontext.gregs;
        f.rip = static_cast<uintptr_t>(g[REG_RIP]);
        f.rsp = static_cast<uintptr_t>(g[REG_RSP]);
        f.rax = static_cast<uintptr_t>(g[REG_RAX]);
        f.rcx = static_cast<uintptr_t>(g[REG_RCX]);
        f.rdx = static_cast<uintptr_t>(g[REG_RDX]);
        f.r8 = static_cast<uintptr_t>(g[REG_R8]);
        f.r9 = static_cast<uintptr_t>(g[REG_R9]);
        f.page_fault_bits = static_cast<uint64_t>(g[REG_ERR]);
    }
    if (PlatformFaultCallback cb = s_signals.on_fault.load()) cb(f);
    // The handler was reset to the default on entry: a fault raised by the instruction happens again when
    // the handler returns; a signal sent by kill() is raised again here.
    default_and_raise(sig);
}

void soft_exit_watcher() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t r = ::read(s_signals.soft_pipe[0], &byte, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        if (PlatformSoftExitCallback cb = s_signals.on_soft.load()) cb(byte);
    }
}

bool install(int sig, void (*handler)(int), void (*action)(int, siginfo_t*, void*), int flags) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    if (action) {
        sa.sa_sigaction = action;
        sa.sa_flags |= SA_SIGINFO;
    } else {
        sa.sa_handler = handler;
    }
    return ::sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

bool platform_install_soft_exit_signals(PlatformSoftExitCallback on_signal) {
    s_signals.on_soft = on_signal;
    // An open pipe marks the watcher as set up: a later call only replaces the callback. The pipe
    // comes before the handlers because they write to it.
    if (s_signals.soft_pipe[0] >= 0) return true;
    if (::pipe2(s_signals.soft_pipe, O_CLOEXEC) != 0) return false;
    try {
        std::thread(soft_exit_watcher).detach();
    } catch (...) {
        return false;
    }
    bool ok = true;
    // install stands before && so that one failure does not keep the remaining signals from being
    // registered.
    for (int sig : kSoftExitSignals) ok = install(sig, soft_exit_handler, nullptr, SA_RESTART) && ok;
    return ok;
}

bool platform_install_abort_handler(PlatformAbortCallback on_abort) {
    s_signals.on_abort = on_abort;
    return install(SIGABRT, nullptr, abort_handler, SA_RESETHAND | SA_ONSTACK);
}

bool platform_install_fault_handlers(PlatformFaultCallback on_fault) {
    s_signals.on_fault = on_fault;
    stack_t ss{};
    // After a stack overflow the thread's own stack has no room for a handler frame, so the fault
    // handler needs this one.
    ss.ss_sp = s_alt_stack;
    ss.ss_size = sizeof s_alt_stack;
    const bool stack_ok = ::sigaltstack(&ss, nullptr) == 0;
    bool ok = stack_ok;
    for (int sig : kFaultSignals) ok = install(sig, nullptr, fault_handler, SA_RESETHAND | SA_ONSTACK) && ok;
    return ok;
}

bool platform_signal_thread(uintptr_t thread, int signal) {
    return ::pthread_kill(static_cast<pthread_t>(thread), signal) == 0;
}
