// The last-run report: every way out of the process (a normal exit, a closed window, a netplay exit, a
// signal, a host fault, a fatal guest condition) leaves "psx_last_run_report.json" in the diagnostics
// folder (base/diagnostics_dir.h), saying how the run ended, with the guest's state and the tails of
// the diagnostic rings. A normal exit before the writable-state folder is settled writes none.
#pragma once

#include "core/cpu_state.h"
#include "debug/dispatch_miss.h"  // the dispatch-miss ring the report and the core share

inline constexpr char kLastRunReportFile[] = "psx_last_run_report.json";

// Writes the report with this reason; returns the path of the file it wrote, or null when it wrote none (a
// message names the report only then). extra is unused (no host exception record outside a handler).
const char* psx_crash_trace_dump(const char* label, const char* extra);

// Installs the process's crash, signal and exit handlers and the fatal halt's report writer; called once,
// before anything else that can crash.
void psx_crash_trace_install_handlers();
// Asked at every pass of a fatal halt that keeps the debug server live: true (the player closed the game
// window) ends the halt with status 1.
void psx_crash_trace_set_halt_close_probe(bool (*close_requested)());
// The machine stops (cpu: its CPU record), or a pass starts (null): the reports written after the run's end,
// whose teardown forgets where translated code stood, show the guest's PC as it was when it stopped.
void psx_crash_trace_keep_stopped_pc(const CPUState* cpu);
// Records why the program is exiting, for the crash report (null is ignored). The text must live for the
// whole run.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin();
// True once after SIGINT, SIGTERM or SIGHUP: the present path then ends the run on the emulation thread as
// a scripted quit does. A request no vblank takes within 2 s ends the process from the signal's watcher.
bool psx_crash_trace_take_soft_exit();
// Starts the freeze heartbeat thread once; back_end names the runtime in the heartbeat file.
void freeze_heartbeat_start(const char* back_end);
// Whether a machine pass runs for the heartbeat to watch: off between passes (nothing is sampled, detected or
// written), on at a pass's start, which begins the watch with no samples of the pass before.
void freeze_heartbeat_watch(bool on);

// Leaves the report as its first write has it: before the host stack scan (tests).
void psx_crash_trace_stop_after_first_write_for_testing(bool stop);
// Makes the report writer fault (a store to an unmapped address) at stage 1, after the report's opening
// lines, or 2, in the host stack scan after the first write; 0: never (tests).
void psx_crash_trace_fault_in_writer_for_testing(int stage);

// The report writer's own text: the program's version and build date and time.
const char* psx_build_text();
