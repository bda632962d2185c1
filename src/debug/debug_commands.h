// The debug server's command table and the handlers in it. A handler runs on the emulation thread between
// two guest blocks, with the request id and the whole request line, and answers through the reply
// functions of debug_server.h. The table keeps its fixed order; a name whose handler is not built yet
// answers "unknown command". Each command family lives in a file of its own and adds its handlers here.
#pragma once

using DebugCommandHandler = void (*)(int id, const char* request);

struct DebugCommand {
    const char* name;
    DebugCommandHandler handler;  // null: not built, answered as an unknown command
};

// Every command in table order, ended by a null name.
extern const DebugCommand kDebugCommands[];
inline constexpr int kDebugCommandCount = 294;

// Set-up of the command families' rings, run by debug_server_init in order; ended by a null entry.
using DebugRingSetup = void (*)();
extern const DebugRingSetup kDebugRingSetups[];

// Execution control, input and machine state.
void cmd_ping(int id, const char* request);
void cmd_frame(int id, const char* request);
void cmd_quit(int id, const char* request);
void cmd_pause(int id, const char* request);
void cmd_continue(int id, const char* request);
void cmd_step(int id, const char* request);
void cmd_run_to_frame(int id, const char* request);
void cmd_set_input(int id, const char* request);
void cmd_press(int id, const char* request);
void cmd_clear_input(int id, const char* request);
void cmd_input_route_clear(int id, const char* request);
void cmd_input_route_append(int id, const char* request);
void cmd_input_route_start(int id, const char* request);
void cmd_input_route_stop(int id, const char* request);
void cmd_input_route_status(int id, const char* request);
void cmd_turbo(int id, const char* request);
void cmd_turbo_state(int id, const char* request);
void cmd_savestate(int id, const char* request);
void cmd_savestate_status(int id, const char* request);
void cmd_get_registers(int id, const char* request);
void cmd_read_ram(int id, const char* request);
void cmd_write_ram(int id, const char* request);
void cmd_mem_words(int id, const char* request);
void cmd_irq_state(int id, const char* request);
void cmd_timers_state(int id, const char* request);
void cmd_cycles_to_next_event(int id, const char* request);
void cmd_vblank_rate(int id, const char* request);
void cmd_kernel_bless(int id, const char* request);
void cmd_idle_skip(int id, const char* request);
void cmd_lockstep(int id, const char* request);
void cmd_lockstep_func(int id, const char* request);
void cmd_xlate(int id, const char* request);
void cmd_game_options(int id, const char* request);
void cmd_vsync_query_hle(int id, const char* request);
void cmd_latency(int id, const char* request);
void cmd_phase_profile(int id, const char* request);
void cmd_phase_hot(int id, const char* request);

// Frame recording and snapshots.
void cmd_history(int id, const char* request);
void cmd_get_frame(int id, const char* request);
void cmd_frame_range(int id, const char* request);
void cmd_frame_timeseries(int id, const char* request);
void cmd_first_failure(int id, const char* request);
void cmd_set_snapshot(int id, const char* request);
void cmd_get_snapshots(int id, const char* request);
void cmd_read_frame_ram(int id, const char* request);
void cmd_frame_fingerprint(int id, const char* request);
void cmd_record_frame(int id, const char* request);
void cmd_record_frame_dump(int id, const char* request);
void cmd_record_reads_dump(int id, const char* request);
void cmd_capture_freeze(int id, const char* request);

// Write traces and watchpoints.
void cmd_watch(int id, const char* request);
void cmd_unwatch(int id, const char* request);
void cmd_wtrace_arm(int id, const char* request);
void cmd_wtrace_disarm(int id, const char* request);
void cmd_wtrace_disarm_all(int id, const char* request);
void cmd_wtrace_range(int id, const char* request);
void cmd_wtrace_ranges(int id, const char* request);
void cmd_wtrace_reset(int id, const char* request);
void cmd_wtrace_stats(int id, const char* request);
void cmd_wtrace_dump(int id, const char* request);
void cmd_wtrace_boot_reset(int id, const char* request);
void cmd_wtrace_boot_stats(int id, const char* request);
void cmd_wtrace_boot_dump(int id, const char* request);
void cmd_wtrace_boot_summary(int id, const char* request);
void cmd_wtrace_all_reset(int id, const char* request);
void cmd_wtrace_all_stats(int id, const char* request);
void cmd_wtrace_all_dump(int id, const char* request);
void cmd_wtrace_trans_reset(int id, const char* request);
void cmd_wtrace_trans_stats(int id, const char* request);
void cmd_wtrace_trans_dump(int id, const char* request);
void cmd_call_focus_reset(int id, const char* request);
void cmd_call_focus_stats(int id, const char* request);
void cmd_call_focus_dump(int id, const char* request);
void cmd_d44_ring(int id, const char* request);

// Function and dispatch tracing.
void cmd_fn_filter(int id, const char* request);
void cmd_fn_disable(int id, const char* request);
void cmd_fn_clear(int id, const char* request);
void cmd_fn_stats(int id, const char* request);
void cmd_fn_entry_tail(int id, const char* request);
void cmd_fn_entry_dump(int id, const char* request);
void cmd_fn_exit_dump(int id, const char* request);
void cmd_fntrace_arm(int id, const char* request);
void cmd_fntrace_arm_clear(int id, const char* request);
void cmd_fntrace_armed(int id, const char* request);
void cmd_fntrace_clear(int id, const char* request);
void cmd_fntrace_dump(int id, const char* request);
void cmd_dispatch_stats(int id, const char* request);
void cmd_dispatch_check(int id, const char* request);
void cmd_dispatch_tail(int id, const char* request);
void cmd_unknown_dispatch_log(int id, const char* request);
void cmd_bioscall_dump(int id, const char* request);
void cmd_bios_info(int id, const char* request);
void cmd_hle_dump(int id, const char* request);
void cmd_synth_recurse(int id, const char* request);
void cmd_freeze_check(int id, const char* request);

// Probes and register rings.
void cmd_pc_probe_arm(int id, const char* request);
void cmd_pc_probe_dump(int id, const char* request);
void cmd_pc_probe_clear(int id, const char* request);
void cmd_mmio_dump(int id, const char* request);
void cmd_mmio_clear(int id, const char* request);
void cmd_rtrace_arm(int id, const char* request);
void cmd_rtrace_dump(int id, const char* request);
void cmd_rtrace_clear(int id, const char* request);
void cmd_rtrace_ranges(int id, const char* request);
void cmd_rtrace_stats(int id, const char* request);
void cmd_probe_trace(int id, const char* request);
void cmd_probe_clear(int id, const char* request);
void cmd_sreg_trace_dump(int id, const char* request);
void cmd_sreg_trace_find(int id, const char* request);
void cmd_sreg_trace_stats(int id, const char* request);
void cmd_sreg_trace_clear(int id, const char* request);
void cmd_thread_trace(int id, const char* request);
void cmd_thread_trace_clear(int id, const char* request);
void cmd_thread_ctx_ring(int id, const char* request);
void cmd_restore_trace(int id, const char* request);
void cmd_restore_trace_window(int id, const char* request);
void cmd_restore_trace_clear(int id, const char* request);
void cmd_irqctx_ring(int id, const char* request);
void cmd_sp_ring(int id, const char* request);
void cmd_starv_ring(int id, const char* request);

// Instruction freeze and watch probes.
void cmd_insn_freeze(int id, const char* request);
void cmd_insn_freeze_status(int id, const char* request);
void cmd_insn_freeze_target(int id, const char* request);
void cmd_insn_freeze_snapshot(int id, const char* request);
void cmd_ra_load_watch(int id, const char* request);
void cmd_s3_smear_watch(int id, const char* request);
void cmd_dirty_insn_gate(int id, const char* request);
void cmd_callret_watch(int id, const char* request);
void cmd_xprobe(int id, const char* request);
void cmd_xprobe_arm(int id, const char* request);
void cmd_xprobe_watch(int id, const char* request);
void cmd_stack_profile(int id, const char* request);
void cmd_ce_profile(int id, const char* request);

// Dirty-RAM interpreter inspection.
void cmd_dirty_ram_stats(int id, const char* request);
void cmd_dirty_ram_unsupported(int id, const char* request);
void cmd_dirty_block_log(int id, const char* request);
void cmd_dirty_flow_log(int id, const char* request);
void cmd_dirty_insn_log(int id, const char* request);
void cmd_dirty_insn_dump_file(int id, const char* request);
void cmd_dirty_block_dump_file(int id, const char* request);
void cmd_dirty_break_range(int id, const char* request);
void cmd_dirty_break_clear(int id, const char* request);
void cmd_dirty_break_state(int id, const char* request);
void cmd_cyc_watch(int id, const char* request);
void cmd_cyc_watch_dump(int id, const char* request);
void cmd_cyc_watch_clear(int id, const char* request);

// Hardware event ring.
void cmd_event_ring_tail(int id, const char* request);
void cmd_event_ring_dump(int id, const char* request);
void cmd_event_ring_clear(int id, const char* request);

// Parity and device traces.
void cmd_parity_ctl(int id, const char* request);
void cmd_parity_dump(int id, const char* request);
void cmd_devtrace_ctl(int id, const char* request);
void cmd_devtrace_dump(int id, const char* request);
