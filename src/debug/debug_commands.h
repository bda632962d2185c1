// The debug server's command table and the handlers in it. A handler runs on the emulation thread between
// two guest blocks, with the request id and the whole request line, and answers through the reply
// functions of debug_server.h. A command whose record this build does not keep (nothing in the program
// fills it) has no handler but the text of what it would list, and answers
// {"id":id,"ok":false,"error":"this build does not record <text>"}. The table keeps its fixed order; a
// name with neither would answer "unknown command". Each command family lives in a file of its own and
// adds its handlers here.
#pragma once

using DebugCommandHandler = void (*)(int id, const char* request);

struct DebugCommand {
    const char* name;
    DebugCommandHandler handler;        // null: answered from not_recorded
    const char* not_recorded = nullptr;  // what this build does not record, for a command without handler
};

// Every command in table order, ended by a null name.
extern const DebugCommand kDebugCommands[];
// Answers a request with its command: runs the handler, or replies that this build does not record what
// the command would list. A request number that does not fit its field stops a handler, and the reply is
// then only the error "<field> out of range" (whatever the handler had sent before is dropped).
void debug_run_command(const DebugCommand& command, int id, const char* request);
// The request id, 0 when it is missing or does not fit (the reply then says so).
int debug_request_id(const char* request, bool* out_of_range);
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
void cmd_record_frame(int id, const char* request);
void cmd_record_frame_dump(int id, const char* request);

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
void cmd_wtrace_all_reset(int id, const char* request);
void cmd_wtrace_all_stats(int id, const char* request);
void cmd_wtrace_all_dump(int id, const char* request);
void cmd_d44_ring(int id, const char* request);

// Function and dispatch tracing.
void cmd_fntrace_arm(int id, const char* request);
void cmd_fntrace_arm_clear(int id, const char* request);
void cmd_fntrace_armed(int id, const char* request);
void cmd_fntrace_clear(int id, const char* request);
void cmd_fntrace_dump(int id, const char* request);
void cmd_dispatch_stats(int id, const char* request);
void cmd_unknown_dispatch_log(int id, const char* request);
void cmd_bios_info(int id, const char* request);
void cmd_hle_dump(int id, const char* request);
void cmd_synth_recurse(int id, const char* request);
void cmd_freeze_check(int id, const char* request);

// Probes and register rings.
void cmd_mmio_dump(int id, const char* request);
void cmd_mmio_clear(int id, const char* request);
void cmd_rtrace_arm(int id, const char* request);
void cmd_rtrace_dump(int id, const char* request);
void cmd_rtrace_clear(int id, const char* request);
void cmd_rtrace_ranges(int id, const char* request);
void cmd_rtrace_stats(int id, const char* request);
void cmd_thread_ctx_ring(int id, const char* request);
void cmd_irqctx_ring(int id, const char* request);
void cmd_sp_ring(int id, const char* request);

// Instruction freeze and watch probes.
void cmd_insn_freeze(int id, const char* request);
void cmd_insn_freeze_status(int id, const char* request);
void cmd_insn_freeze_target(int id, const char* request);
void cmd_s3_smear_watch(int id, const char* request);
void cmd_dirty_insn_gate(int id, const char* request);
void cmd_callret_watch(int id, const char* request);
void cmd_xprobe(int id, const char* request);
void cmd_xprobe_arm(int id, const char* request);
void cmd_xprobe_watch(int id, const char* request);
void cmd_stack_profile(int id, const char* request);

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

// CD-ROM and DMA.
void cmd_dma_state(int id, const char* request);
void cmd_dma_trace_dump(int id, const char* request);
void cmd_dma_trace_clear(int id, const char* request);
void cmd_dma_cdrom_history(int id, const char* request);
void cmd_cd_read_log(int id, const char* request);
void cmd_cdrom_state(int id, const char* request);
void cmd_cdrom_trace_dump(int id, const char* request);
void cmd_cdrom_trace_clear(int id, const char* request);
void cmd_cdrom_command_history(int id, const char* request);
void cmd_cdrom_command_history_clear(int id, const char* request);
void cmd_cdrom_sector_history(int id, const char* request);
void cmd_cdrom_sector_history_clear(int id, const char* request);
void cmd_cdrom_sector_dump(int id, const char* request);
void cmd_cdrom_timing(int id, const char* request);
void cmd_cdrom_timing_dump(int id, const char* request);
void cmd_cdrom_bursts(int id, const char* request);
void cmd_cdrom_instant_rate(int id, const char* request);
void cmd_turbo_loads(int id, const char* request);
void cmd_turbo_audio_sink(int id, const char* request);
void cmd_load_transitions(int id, const char* request);
void cmd_warm_cd_route(int id, const char* request);
void cmd_data_shards(int id, const char* request);

// SIO, pads and memory cards.
void cmd_pad_status(int id, const char* request);
void cmd_sio_state(int id, const char* request);
void cmd_mc_status(int id, const char* request);
void cmd_card_buffer_dump(int id, const char* request);
void cmd_sio_trace(int id, const char* request);
void cmd_sio_trace_window(int id, const char* request);
void cmd_sio_irq_dump(int id, const char* request);
void cmd_sio_irq_window(int id, const char* request);
void cmd_card_txn_dump(int id, const char* request);
void cmd_card_handoff(int id, const char* request);
void cmd_sio_arm_audit(int id, const char* request);
void cmd_pace_state(int id, const char* request);
void cmd_imask_trace(int id, const char* request);
void cmd_card_data_writes(int id, const char* request);
void cmd_card_data_writes_reset(int id, const char* request);
void cmd_card_read_summary(int id, const char* request);
void cmd_card_read_summary_reset(int id, const char* request);
void cmd_evcb_snapshot(int id, const char* request);

// Sound and movies.
void cmd_spu_status(int id, const char* request);
void cmd_spu_voices(int id, const char* request);
void cmd_spu_ram(int id, const char* request);
void cmd_spu_events(int id, const char* request);
void cmd_spu_events_reset(int id, const char* request);
void cmd_audio_stats(int id, const char* request);
void cmd_audio_events(int id, const char* request);
void cmd_audio_wav(int id, const char* request);
void cmd_mdec_state(int id, const char* request);
void cmd_fmv_state(int id, const char* request);

// GPU, display and screenshots.
void cmd_gpu_state(int id, const char* request);
void cmd_gpu_opcodes(int id, const char* request);
void cmd_gpu_ring_stats(int id, const char* request);
void cmd_gpu_frame_dump(int id, const char* request);
void cmd_a0_history(int id, const char* request);
void cmd_c0_history(int id, const char* request);
void cmd_capture_quads(int id, const char* request);
void cmd_get_quads(int id, const char* request);
void cmd_vram_peek(int id, const char* request);
void cmd_disp_ring(int id, const char* request);
void cmd_screenshot_file(int id, const char* request);
void cmd_screenshot_hires(int id, const char* request);
void cmd_wide_shot(int id, const char* request);
void cmd_wide_full(int id, const char* request);
void cmd_dump_buffer(int id, const char* request);
void cmd_screenshot(int id, const char* request);

// Widescreen and geometry.
void cmd_ws_margin(int id, const char* request);
void cmd_ws_hud_mode(int id, const char* request);
void cmd_ws_aspect(int id, const char* request);
void cmd_ws_nw(int id, const char* request);
void cmd_ws_dome(int id, const char* request);
void cmd_ws_dome_probe(int id, const char* request);
void cmd_ws_far_threshold(int id, const char* request);
void cmd_ws_backdrop_stretch(int id, const char* request);
void cmd_ws_backdrop_margin(int id, const char* request);
void cmd_ws_dbg_stretch(int id, const char* request);
void cmd_ws_backdrop_ring(int id, const char* request);
void cmd_ws_census(int id, const char* request);
void cmd_ws_aspect_cone_site(int id, const char* request);
void cmd_kzt6_freshfix(int id, const char* request);
void cmd_pgxp(int id, const char* request);
void cmd_geom_correction(int id, const char* request);
void cmd_gte_state(int id, const char* request);

// Overlays and autocompile.
void cmd_overlay_loader_status(int id, const char* request);
void cmd_overlay_candidates(int id, const char* request);
void cmd_overlay_native_ring(int id, const char* request);
void cmd_overlay_native_on(int id, const char* request);
void cmd_overlay_native_off(int id, const char* request);
void cmd_overlay_native_block(int id, const char* request);
void cmd_overlay_cps_probe(int id, const char* request);
void cmd_overlay_irq_suppress_on(int id, const char* request);
void cmd_overlay_irq_suppress_off(int id, const char* request);
void cmd_overlay_irq_ratelimit(int id, const char* request);
void cmd_overlay_native_event_granularity(int id, const char* request);
void cmd_overlay_diff_on(int id, const char* request);
void cmd_overlay_diff_off(int id, const char* request);
void cmd_overlay_shadow_dump(int id, const char* request);
void cmd_overlay_shadow_detail(int id, const char* request);
void cmd_overlay_fp_dump(int id, const char* request);
void cmd_overlay_rescan(int id, const char* request);
void cmd_overlay_capture_dump(int id, const char* request);
void cmd_overlay_dump(int id, const char* request);
void cmd_autocompile_status(int id, const char* request);
void cmd_autocompile_run(int id, const char* request);

// Presentation and hardware renderers.
void cmd_present_ring(int id, const char* request);
void cmd_gl_present_ring(int id, const char* request);
void cmd_gl_coh_ring(int id, const char* request);
void cmd_gl_vram_diff(int id, const char* request);
void cmd_gl_fbo_peek(int id, const char* request);
void cmd_gl_interp(int id, const char* request);
void cmd_gl_wide_fast(int id, const char* request);
void cmd_gl_ws_ablate(int id, const char* request);
void cmd_frame_perf(int id, const char* request);
void cmd_vk_perf(int id, const char* request);

// Hardware event ring.
void cmd_event_ring_tail(int id, const char* request);
void cmd_event_ring_dump(int id, const char* request);
void cmd_event_ring_clear(int id, const char* request);

// Parity and device traces.
void cmd_parity_ctl(int id, const char* request);
void cmd_parity_dump(int id, const char* request);
void cmd_devtrace_ctl(int id, const char* request);
void cmd_devtrace_dump(int id, const char* request);
