// The front end's one way up to the debug layer above it: the debug server, the last-run report with the
// process's crash handlers, the freeze heartbeat and the diagnostic traces the frame loop arms. Every slot
// starts as a do-nothing default (nothing started or recorded, false returned); the program fills the record
// at start-up, before main (frontend/program_install.cpp), with the debug layer's functions, whose names the
// slots keep.
#pragma once

#include "core/cpu_state.h"

struct FrontendDebugHooks {
    // ---- the last-run report and the process's crash, signal and exit handlers (debug/crash_trace.h) ----
    void (*psx_crash_trace_install_handlers)();
    void (*psx_crash_trace_set_halt_close_probe)(bool (*close_requested)());
    void (*psx_crash_trace_keep_stopped_pc)(const CPUState* cpu);
    void (*psx_crash_trace_set_exit_origin)(const char* origin);
    bool (*psx_crash_trace_take_soft_exit)();
    void (*freeze_heartbeat_start)(const char* back_end);
    void (*freeze_heartbeat_watch)(bool on);

    // ---- the debug server (debug/debug_server.h) ----
    void (*debug_server_init)(int port);
    void (*debug_server_shutdown)();
    void (*debug_server_set_cpu)(CPUState* cpu);

    // ---- the starvation watchdog and the traces (debug/diag_trace.h) ----
    void (*starvation_ring_reset)();
    void (*starvation_watchdog_heartbeat)();
    void (*parity_trace_config)(u32 thread_filter, u32 trigger, u32 field_offset_a, u32 field_offset_b,
                                const u32* watch, int watch_count);
    void (*parity_trace_arm)(int on);
    void (*device_trace_arm)(int on);
};

// The installed record; every slot is always callable.
extern FrontendDebugHooks g_frontend_debug;

// Installs hooks; a null slot gets its default.
void frontend_debug_hooks_install(const FrontendDebugHooks& hooks);
