// The freeze heartbeat: a watchdog thread, independent of the emulation thread, that writes the run's
// vital signs to "psx_freeze_heartbeat.json" every 100 ms, keeps the last 64 samples, and recognises a
// wedged run over the last 1.9 s: no frame presented, far too few, exception re-entries piling up, or
// frames presented while the guest's main line stays in one place through every sample. On the first
// sample of a wedge it writes a freeze dump with the samples, stack samples of the emulation thread and
// the guest state (at most kWedgeDumpCap a run). While the front end holds the guest on purpose (a menu,
// a netplay wait) nothing is detected, and the watch warms up again afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"

enum WedgeKind : int {
    kWedgeNone = 0,
    kWedgeHardFreeze = 1,
    kWedgeReentryStorm = 2,
    kWedgeSlowFrames = 3,
    kWedgeFatal = 4,
    kWedgeSpinFreeze = 5,
};
const char* wedge_kind_name(int kind);

struct HeartbeatSample {
    u64 frame = 0;
    u64 cycle = 0;
    u64 exc_re = 0;       // exception re-entry blocks
    u64 dirty_insns = 0;  // instructions the interpreter ran
    // The places the guest's main line was dispatched to since the sample before, one bit per slot of the
    // core's code positions (0: it stayed inside the code it was in).
    u64 positions = 0;
    u32 cur_fn = 0, store_pc = 0;
    u32 i_stat = 0;
    u16 sio_stat = 0, sio_ctrl = 0;
    u8 in_exc = 0;
    u8 mc_max = 0;
    s64 wall = 0;
    u64 tcp_ms = 0;
    u16 t1_count = 0;
    u64 t1_irq_fired = 0;
};

inline constexpr int kHeartbeatRingSize = 64;
inline constexpr int kHeartbeatWindow = 19;  // samples between the two compared (1.9 s at 100 ms)
// Wedge dumps a run writes at most; the heartbeat file counts the wedges seen after them.
inline constexpr int kWedgeDumpCap = 8;
inline constexpr char kHeartbeatFile[] = "psx_freeze_heartbeat.json";

// Starts the heartbeat thread once per process (declared in crash_trace.h); the caller is the emulation
// thread, whose stack the dumps sample.
void freeze_heartbeat_start(const char* back_end);
// A pass starts (true) or has ended (false); declared in crash_trace.h.
void freeze_heartbeat_watch(bool on);
// The fatal path's dump (kind "fatal"), once per process, after a wedge dump under way has finished;
// async-signal-safe.
void freeze_heartbeat_fatal_dump(const char* reason);

// On the emulation thread, at a safe point: hands the watchdog a snapshot of the emulation's values when its
// last sample asked for one (a relaxed load otherwise; never waits).
void freeze_heartbeat_publish();
// A sample on the watchdog's thread: the frame count, the code positions and the time as they are now, the
// rest from the last snapshot the emulation thread handed over.
HeartbeatSample freeze_heartbeat_sample();
// One heartbeat step with a given sample in place of a fresh one: detection, any dump, the heartbeat file.
void freeze_heartbeat_step(const HeartbeatSample& sample);
// The kind the last dump was written for (kWedgeNone before any).
int freeze_heartbeat_last_wedge_kind();

// The backend name (a non-empty one replaces "psx-runtime", cut to 31 characters) and the emulation thread
// whose stack the dumps sample.
void freeze_heartbeat_configure(const char* back_end, uintptr_t main_thread);

// The thread the dumps sample, and a smaller heartbeat text buffer than its 64 KiB (tests).
void freeze_heartbeat_set_main_thread_for_testing(uintptr_t thread);
void freeze_heartbeat_set_text_capacity_for_testing(size_t bytes);
