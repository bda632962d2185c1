// The program's wiring, above every library: it gives the front end the debug layer's functions (its own
// record, frontend/debug_hooks.h, and the debug slots of the machine's hooks) and has the front end fill
// and install the rest. Built with the program and the test programs of the whole system, never into a
// library a lower layer links.
#include "core/host_hooks.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/diag_trace.h"
#include "debug/frame_record.h"
#include "frontend/debug_hooks.h"
#include "frontend/host_hooks_install.h"

namespace {

void program_install() {
    frontend_debug_hooks_install({
        .psx_crash_trace_install_handlers = psx_crash_trace_install_handlers,
        .psx_crash_trace_set_halt_close_probe = psx_crash_trace_set_halt_close_probe,
        .psx_crash_trace_keep_stopped_pc = psx_crash_trace_keep_stopped_pc,
        .psx_crash_trace_set_exit_origin = psx_crash_trace_set_exit_origin,
        .psx_crash_trace_take_soft_exit = psx_crash_trace_take_soft_exit,
        .freeze_heartbeat_start = freeze_heartbeat_start,
        .freeze_heartbeat_watch = freeze_heartbeat_watch,
        .debug_server_init = debug_server_init,
        .debug_server_shutdown = debug_server_shutdown,
        .debug_server_set_cpu = debug_server_set_cpu,
        .starvation_ring_reset = starvation_ring_reset,
        .starvation_watchdog_heartbeat = starvation_watchdog_heartbeat,
        .parity_trace_config = parity_trace_config,
        .parity_trace_arm = parity_trace_arm,
        .device_trace_arm = device_trace_arm,
    });

    // The debug slots of the machine's hooks; the front end sets the others.
    HostHooks h{};
    h.debug_server_poll = debug_server_poll;
    h.debug_server_wait_if_paused = debug_server_wait_if_paused;
    h.debug_server_trace_mmio_read = debug_server_trace_mmio_read;
    h.debug_server_trace_mmio_reads_credited = debug_server_trace_mmio_reads_credited;
    h.debug_server_trace_mmio_write = debug_server_trace_mmio_write;
    h.debug_server_trace_write_check = debug_server_trace_write_check;
    h.debug_server_log_thread_event = debug_server_log_thread_event;
    h.debug_server_trace_dispatch = debug_server_trace_dispatch;
    h.debug_server_trace_ram_read_watch = debug_server_trace_ram_read_watch;
    h.debug_guest_ra = debug_guest_ra;
    h.debug_guest_sp = debug_guest_sp;

    h.event_ring_record = event_ring_record;
    h.event_ring_record_aux = event_ring_record_aux;
    h.device_trace_note = device_trace_note;
    h.parity_trace_note_write = parity_trace_note_write;
    h.parity_trace_is_armed = parity_trace_is_armed;
    h.parity_trace_record = parity_trace_record;
    h.starvation_watchdog_check = starvation_watchdog_check;
    h.starvation_ring_pc_sample = starvation_ring_pc_sample;
    h.psx_crash_trace_dump = psx_crash_trace_dump;
    h.crash_trace_dispatch_seq_get = crash_trace_dispatch_seq_get;
    h.crash_trace_dispatch_ring_get = crash_trace_dispatch_ring_get;
    h.psx_unknown_dispatch_record = psx_unknown_dispatch_record;
    frontend_install_host_hooks(h);
}

// Installed before main: every program of the whole system links this file (through the anchor below).
const bool s_installed = (program_install(), true);

}  // namespace

extern "C" const bool* tessaly_host_hooks_anchor() { return &s_installed; }
