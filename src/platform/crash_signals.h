// The process-level handlers a crash reporter needs, as POSIX signals:
// - a soft exit (SIGINT, SIGTERM, SIGHUP): the handler only wakes a watcher thread through a pipe; the
//   watcher calls back in an ordinary thread, so nothing of the exit runs in the signal handler;
// - an abort (SIGABRT) and a host fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, on an alternate stack): the
//   callback runs in the signal handler once, after which the signal takes its default action (a fault
//   during the callback ends the process with the default action at once).
// Callbacks that run in a handler must themselves be async-signal-safe.
#pragma once

#include <cstdint>

struct PlatformFault {
    int signal = 0;
    int code = 0;                 // si_code
    // Sent by a process (kill, sigqueue, tgkill) rather than raised by an instruction: there is then no
    // faulting access, and sender_pid names the sender.
    bool sent = false;
    int sender_pid = 0;
    uintptr_t fault_addr = 0;     // si_addr (0 for a sent signal)
    uint64_t page_fault_bits = 0;  // the x86-64 page-fault error code: bit 1 write, bit 4 instruction fetch
    uintptr_t rip = 0, rsp = 0, rax = 0, rcx = 0, rdx = 0, r8 = 0, r9 = 0;
    int thread_id = 0;
};

using PlatformSoftExitCallback = void (*)(int signal);
// The interrupted stack pointer comes with it, for a scan of the stack the abort was raised on.
using PlatformAbortCallback = void (*)(int signal, uintptr_t interrupted_sp);
using PlatformFaultCallback = void (*)(const PlatformFault& fault);

// Each installs once per process; false when the handler could not be installed.
bool platform_install_soft_exit_signals(PlatformSoftExitCallback on_signal);
bool platform_install_abort_handler(PlatformAbortCallback on_abort);
// Also gives the calling thread the alternate stack the fault handler runs on.
bool platform_install_fault_handlers(PlatformFaultCallback on_fault);

// Sends signal to the thread (a POSIX thread handle as pthread_self gives it).
bool platform_signal_thread(uintptr_t thread, int signal);
