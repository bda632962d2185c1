// The freeze heartbeat's samples, wedge detection, heartbeat file and freeze dumps. The thread itself is
// started from freeze_heartbeat_start.cpp. All text goes through static buffers and SafeText, and files
// through .tmp and a rename, so the fatal dump can be written from a signal handler too.
//
// The watchdog reads nothing of the emulation's own state: the emulation thread hands it a snapshot at its
// next safe point after each sample asks for one (under a mutex the emulation thread only tries), and
// what must be read live, the presented-frame count, is an atomic. The code positions the main line went to
// are handed over the same way, and only outside interrupt handlers, whose own dispatches the delivery
// takes back when they end. A wedged run stops answering; its files then show the last safe point it
// reached, and its main line shows as unmoved.
#include "debug/freeze_heartbeat.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "base/diagnostics_dir.h"
#include "base/fatal.h"
#include "base/frame_counter.h"
#include "core/clock.h"
#include "core/code_positions.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/host_hooks.h"
#include "core/interp.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/freeze_exporters.h"
#include "debug/guest_peeks.h"
#include "debug/safe_text.h"
#include "devices/sio.h"
#include "devices/sio_card.h"
#include "frontend/frontend_settings.h"
#include "platform/stack_sampler.h"
#include "platform/user_file.h"

namespace {

constexpr int kWarmupSamples = 20;
constexpr u64 kReentryStormPerFrame = 20001;
constexpr u64 kSlowFramesMin = 10;
constexpr int kSlowFramesRecent = 10;  // a slow run still presented a frame in its last second
// Neither a wedge yet nor healthy: nothing is dumped and the dump is not armed again.
constexpr int kWedgeUndecided = -1;
constexpr size_t kHeartbeatTextBytes = 64u << 10;
constexpr size_t kDumpBufferBytes = 64u << 10;
constexpr size_t kCpuSectionBytes = 6144;
constexpr size_t kCpuSectionMinRoom = 64;
constexpr size_t kFatalReasonBytes = 384;
constexpr size_t kBackendBytes = 32;
constexpr size_t kSymbolBytes = 511;
constexpr int kStackSamples = 8;
constexpr int kStackSampleGapMs = 2;
constexpr int kStackSampleWaitMs = 100;
constexpr int kFatalHeartbeatTries = 250;  // 1 ms apart
constexpr int kRingWaitTries = 10000;      // 1 ms apart: a fatal dump holds the ring while it is written
// A wedge dump's eight stack samples may each wait 100 ms for an answer, longer on a loaded machine.
constexpr int kFatalDumpTries = 3000;  // 1 ms apart

struct Caps {
    const char* name;
    u32 cap;
};
constexpr Caps kRingCaps[] = {{"wtrace_all", 262144}, {"wtrace", 65536},   {"frames", 3600},
                              {"sio_pc", 65536},      {"thread", 65536},   {"restore", 65536},
                              {"fn_entry", 65536},    {"dirty_block", 262144}};

struct HeartbeatState {
    char backend[kBackendBytes] = "psx-runtime";
    uintptr_t main_thread = 0;
    HeartbeatSample ring[kHeartbeatRingSize];
    int head = 0, count = 0;
    int watched = 0;  // samples since the watch (re)started: detection needs a whole window of them
    u64 hold_serial = 0;
    bool held_before = false;
    std::atomic<bool> dump_armed{true};
    std::atomic<int> last_wedge_kind{kWedgeNone};
    std::atomic<int> wedge_dumps{0}, wedge_dumps_dropped{0};
    std::atomic<bool> ring_writing{false};  // the watchdog changes the ring; the fatal dump reads it
    std::atomic<bool> dump_in_progress{false};
    std::atomic<bool> fatal_dumped{false};
    std::atomic<bool> heartbeat_writing{false};  // the heartbeat file's buffers are in use
    std::atomic<bool> watching{true};
    std::atomic<bool> start_over{false};
    size_t text_capacity = kHeartbeatTextBytes;
};
HeartbeatState s_hb;

char s_heartbeat_text[kHeartbeatTextBytes];
char s_dump_buffer[kDumpBufferBytes];

// Everything a heartbeat or a dump shows besides its sample, read at once on the thread that owns it.
struct Vitals {
    u64 total_checks = 0, exception_entries = 0, reentry_blocks = 0;
    u32 dispatch_count = 0;
    int in_exception = 0, cooldown = 0;
    int sio_irq_pending = 0, sio_irq_countdown = 0, sio_card_active = 0;
    u16 sio_stat = 0, sio_ctrl = 0;
    u32 i_mask = 0;
    u64 tx_writes = 0;
    u64 dirty_blocks = 0, pump_max_gap = 0, pump_count = 0;
    u16 t1_count = 0, t1_target = 0;
    u32 t1_mode = 0;
    u32 bail_site_ra = 0, bail_wild_pc = 0, bail_site_sp = 0, bail_guest_sp = 0, bail_unique = 0;
    u64 bail_count = 0;
    u64 vblank_deliver = 0, irq_deliver = 0, bail_anomaly = 0;
    u32 bail_first_site_ra = 0, bail_first_wild_pc = 0, bail_first_frame = 0, bail_first_in_exc = 0;
    u32 ra_tw_latched = 0, ra_tw_site = 0, ra_tw_pc = 0, ra_tw_prev_ra = 0, ra_tw_frame = 0, ra_tw_in_exc = 0;
    u32 ra_tw_sp = 0;
    u64 vblank_raise = 0, vblank_ack = 0;
    u64 bails_first = 0, bails_resolved = 0, bails_flattened = 0;
    u64 present_slow = 0;
    int present_vsync_disabled = 0;
};

// A sample's emulation values, its vitals and its CPU section ("cpu", "scratchpad", "ram_peeks").
struct Snapshot {
    HeartbeatSample sample;
    Vitals vitals;
    size_t cpu_len = 0;
    char cpu[kCpuSectionBytes] = {};
};

// The snapshot the emulation thread hands over, and the copy the watchdog's files are written from (before
// the first snapshot: all zero, with the CPU section of no CPU).
struct Published {
    std::mutex mutex;
    bool valid = false;
    std::atomic<bool> wanted{false};
    Snapshot snap;
    std::atomic<u64> positions{0};  // the main line's code positions since the watchdog last took them
};
Published s_pub;
Snapshot s_hb_view;
Snapshot s_fatal_view;

Vitals read_vitals() {
    Vitals v;
    psx_get_freeze_diag(&v.total_checks, &v.dispatch_count, &v.in_exception, &v.cooldown, &v.exception_entries,
                        &v.reentry_blocks);
    sio_get_freeze_diag(&v.sio_irq_pending, &v.sio_irq_countdown, &v.sio_stat, &v.sio_ctrl, &v.sio_card_active);
    v.i_mask = i_mask;
    v.tx_writes = sio_get_tx_writes();
    v.dirty_blocks = g_dirty_ram_blocks_run;
    v.pump_max_gap = g_dirty_pump_max_gap_insns;
    v.pump_count = g_dirty_pump_count;
    timers_get_debug(1, &v.t1_count, &v.t1_target, &v.t1_mode, nullptr);
    psx_bail_ledger_top(&v.bail_site_ra, &v.bail_wild_pc, &v.bail_site_sp, &v.bail_guest_sp, &v.bail_count,
                        &v.bail_unique);
    psx_interrupt_delivery_counts(&v.irq_deliver, &v.vblank_deliver, &v.bail_anomaly);
    v.bail_first_site_ra = g_bail_first_site_ra;
    v.bail_first_wild_pc = g_bail_first_wild_pc;
    v.bail_first_frame = g_bail_first_frame;
    v.bail_first_in_exc = g_bail_first_in_exc;
    v.ra_tw_latched = g_ra_tw_latched;
    v.ra_tw_site = g_ra_tw_site;
    v.ra_tw_pc = g_ra_tw_pc;
    v.ra_tw_prev_ra = g_ra_tw_prev_ra;
    v.ra_tw_frame = g_ra_tw_frame;
    v.ra_tw_in_exc = g_ra_tw_in_exc;
    v.ra_tw_sp = g_ra_tw_sp;
    v.vblank_raise = g_vblank_raise_count;
    v.vblank_ack = g_vblank_ack_count;
    v.bails_first = g_psx_bail_first;
    v.bails_resolved = g_psx_bail_resolved;
    v.bails_flattened = g_psx_bail_flattened;
    v.present_slow = g_present_slow_count;
    v.present_vsync_disabled = g_present_vsync_disabled;
    return v;
}

SafePiece& key(SafePiece& p, const char* name) { return p.s("  \"").s(name).s("\": "); }
SafePiece& kv_u(SafePiece& p, const char* name, u64 v) { return key(p, name).u(v).s(",\n"); }
SafePiece& kv_i(SafePiece& p, const char* name, s64 v) { return key(p, name).i(v).s(",\n"); }
SafePiece& kv_x8(SafePiece& p, const char* name, u32 v) { return key(p, name).c('"').x8(v).s("\",\n"); }
SafePiece& kv_x4(SafePiece& p, const char* name, u32 v) { return key(p, name).c('"').x4(v).s("\",\n"); }

void sample_line(SafePiece& p, const HeartbeatSample& s) {
    p.s("{\"wall\":").i(s.wall).s(",\"frame\":").u(s.frame).s(",\"cyc\":").u(s.cycle).s(",\"exc_re\":").u(s.exc_re);
    p.s(",\"dirty_insns\":").u(s.dirty_insns).s(",\"cur_fn\":\"").x8(s.cur_fn).s("\",\"store_pc\":\"").x8(s.store_pc);
    p.s("\",\"i_stat\":\"").x8(s.i_stat).s("\",\"sio_stat\":\"").x4(s.sio_stat).s("\",\"sio_ctrl\":\"").x4(s.sio_ctrl);
    p.s("\",\"in_exc\":").u(s.in_exc).s(",\"mc_max\":").u(s.mc_max).s(",\"t1_count\":").u(s.t1_count);
    p.s(",\"t1_irq_fired\":").u(s.t1_irq_fired).s(",\"tcp_ms\":").u(s.tcp_ms).c('}');
}

// The samples oldest first, as many as fit while room stays for reserve bytes.
void ring_lines(SafeText& out, size_t reserve) {
    const int first = (s_hb.head - s_hb.count + kHeartbeatRingSize) % kHeartbeatRingSize;
    for (int k = 0; k < s_hb.count; ++k) {
        SafePiece p;
        p.s(k ? ",\n    " : "\n    ");
        sample_line(p, s_hb.ring[(first + k) % kHeartbeatRingSize]);
        if (p.size() + reserve > out.room() || !out.put(p)) break;
    }
}

// "cpu", "scratchpad" and "ram_peeks", without a trailing comma; of no machine: all zero and empty.
size_t cpu_section(char* buffer, size_t size, bool of_machine) {
    SafeText t(buffer, size);
    SafePiece p;
    key(p, "cpu");
    guest_cpu_object(p, of_machine ? debug_cpu_ptr : nullptr);
    p.s(",\n");
    key(p, "scratchpad");
    t.put(p);
    if (of_machine) {
        guest_scratchpad_hex(t);
        t.put(",\n  \"ram_peeks\": {");
        guest_ram_peeks(t, debug_cpu_ptr, false);
        t.put("}");
    } else {
        t.put("\"\",\n  \"ram_peeks\": {\"ra\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"},"
              "\"s0\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"},"
              "\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"},"
              "\"overlay_80165000\":{\"addr\":\"0x80165000\",\"len\":0,\"hex\":\"\"}}");
    }
    return t.size();
}

void common_keys(SafeText& out, const HeartbeatSample& s, const Vitals& v, bool heartbeat) {
    SafePiece p;
    key(p, "backend").q(s_hb.backend).s(",\n");
    kv_i(p, "wall_clock_epoch", s.wall);
    kv_u(p, "frame_count", s.frame);
    kv_u(p, "psx_cycle_count", s.cycle);
    kv_x8(p, "current_func", s.cur_fn);
    kv_x8(p, "last_store_pc", s.store_pc);
    kv_u(p, "total_checks", v.total_checks);
    kv_u(p, "dispatch_count", v.dispatch_count);
    kv_i(p, "in_exception", v.in_exception);
    if (heartbeat) kv_i(p, "post_exception_cooldown", v.cooldown);
    kv_u(p, "exception_entries", v.exception_entries);
    kv_u(p, "exception_reentry_blocks", v.reentry_blocks);
    out.put(p);
    SafePiece q;
    if (heartbeat) {
        kv_i(q, "sio_irq_pending", v.sio_irq_pending);
        kv_i(q, "sio_irq_countdown", v.sio_irq_countdown);
    }
    kv_x4(q, "sio_stat", s.sio_stat);
    kv_x4(q, "sio_ctrl", s.sio_ctrl);
    kv_i(q, "sio_card_active", v.sio_card_active);
    kv_x8(q, "i_stat", s.i_stat);
    kv_x8(q, "i_mask", v.i_mask);
    kv_u(q, "mc_max_state", s.mc_max);
    kv_u(q, "tx_writes", v.tx_writes);
    kv_u(q, "dirty_ram_blocks", v.dirty_blocks);
    kv_u(q, "dirty_ram_insns", s.dirty_insns);
    kv_u(q, "dirty_pump_max_gap_insns", v.pump_max_gap);
    kv_u(q, "dirty_pump_count", v.pump_count);
    out.put(q);
}

void heartbeat_only_keys(SafeText& out, const HeartbeatSample& s, const Vitals& v) {
    SafePiece p;
    kv_u(p, "t1_count", s.t1_count);
    kv_u(p, "t1_target", v.t1_target);
    kv_x4(p, "t1_mode", v.t1_mode);
    kv_u(p, "t1_clock_src", (v.t1_mode >> 8) & 3);
    kv_u(p, "t1_irq_on_target", (v.t1_mode >> 4) & 1);
    kv_u(p, "t1_irq_fired", s.t1_irq_fired);
    kv_x8(p, "bail_top_site_ra", v.bail_site_ra);
    kv_x8(p, "bail_top_wild_pc", v.bail_wild_pc);
    kv_x8(p, "bail_top_site_sp", v.bail_site_sp);
    kv_x8(p, "bail_top_guest_sp", v.bail_guest_sp);
    kv_u(p, "bail_top_count", v.bail_count);
    kv_u(p, "bail_unique_keys", v.bail_unique);
    kv_x8(p, "bail_first_site_ra", v.bail_first_site_ra);
    kv_x8(p, "bail_first_wild_pc", v.bail_first_wild_pc);
    kv_u(p, "bail_first_frame", v.bail_first_frame);
    kv_u(p, "bail_first_in_exc", v.bail_first_in_exc);
    out.put(p);
    SafePiece q;
    kv_u(q, "ra_tw_latched", v.ra_tw_latched);
    kv_x8(q, "ra_tw_site", v.ra_tw_site);
    kv_x8(q, "ra_tw_pc", v.ra_tw_pc);
    kv_x8(q, "ra_tw_prev_ra", v.ra_tw_prev_ra);
    kv_u(q, "ra_tw_frame", v.ra_tw_frame);
    kv_u(q, "ra_tw_in_exc", v.ra_tw_in_exc);
    kv_x8(q, "ra_tw_sp", v.ra_tw_sp);
    kv_u(q, "vblank_raise_count", v.vblank_raise);
    kv_u(q, "vblank_deliver_count", v.vblank_deliver);
    kv_u(q, "vblank_ack_count", v.vblank_ack);
    kv_u(q, "irq_deliver_count", v.irq_deliver);
    out.put(q);
}

void bail_keys(SafeText& out, const HeartbeatSample& s, const Vitals& v) {
    SafePiece p;
    kv_u(p, "tcp_send_stall_ms", s.tcp_ms);
    kv_u(p, "tcp_clients_dropped", debug_server_get_tcp_drops());
    kv_u(p, "bail_first", v.bails_first);
    kv_u(p, "bail_resolved", v.bails_resolved);
    kv_u(p, "bail_flattened", v.bails_flattened);
    kv_u(p, "bail_anomaly", v.bail_anomaly);
    out.put(p);
}

// with_ring: the ring may be read (the watchdog's own thread, or a fatal path that holds the ring).
void write_heartbeat_file(const HeartbeatSample& s, const Snapshot& snap, bool with_ring) {
    const Vitals& v = snap.vitals;
    const size_t cpu_len = snap.cpu_len;
    SafeText out(s_heartbeat_text, s_hb.text_capacity);
    out.put("{\n");
    common_keys(out, s, v, true);
    heartbeat_only_keys(out, s, v);
    bail_keys(out, s, v);
    SafePiece f;
    kv_i(f, "freeze_dumps_written", s_hb.wedge_dumps.load());
    kv_i(f, "freeze_dumps_dropped", s_hb.wedge_dumps_dropped.load());
    key(f, "fatal");
    if (const char* reason = g_psx_fatal_reason) f.c('"').esc(reason, SafeEscape::kBlankControls, kFatalReasonBytes).c('"');
    else f.s("null");
    f.s(",\n  \"ring\": [");
    out.put(f);
    // The CPU section and the closing brace keep their room: the ring gives way.
    const bool cpu_fits = out.room() >= cpu_len + kCpuSectionMinRoom;
    if (with_ring) ring_lines(out, (cpu_fits ? cpu_len : 0) + kCpuSectionMinRoom);
    if (cpu_fits) {
        out.put("\n  ],\n");
        out.put(snap.cpu, cpu_len);
        out.put("\n}\n");
    } else {
        out.put("\n  ]\n}\n");
    }
    char path[kRawFilePathMax];
    PlatformRawFile file;
    if (!diagnostics_path(kHeartbeatFile, path, sizeof path) || !platform_raw_file_open(&file, path)) return;
    platform_raw_file_write(&file, out.data(), out.size());
    platform_raw_file_commit(&file);
}

void stack_frames(SafeText& out, const uintptr_t* frames, int n) {
    out.put("[");
    for (int d = 0; d < n; ++d) {
        const PlatformSymbol sym = platform_symbolize(frames[d]);
        SafePiece p;
        p.s(d ? ",\n    " : "\n    ").s("{\"depth\":").i(d).s(",\"addr\":\"0x").x16(frames[d]).c('"');
        if (sym.has_symbol)
            p.s(",\"symbol\":\"").esc(sym.name, SafeEscape::kUnderscore, kSymbolBytes).s("\",\"displacement\":").u(sym.displacement);
        if (sym.has_module) p.s(",\"module\":\"").esc(sym.module, SafeEscape::kUnderscore, kSymbolBytes).s("\",\"rva\":\"").xn(sym.rva).c('"');
        p.c('}');
        out.put(p);
    }
    out.put("]");
}

void one_stack_sample(SafeText& out) {
    uintptr_t frames[kStackSampleMaxFrames];
    const int n = s_hb.main_thread ? platform_stack_sample(s_hb.main_thread, frames, kStackSampleMaxFrames,
                                                           kStackSampleWaitMs)
                                   : -1;
    if (n <= 0) out.put("[]");
    else stack_frames(out, frames, n);
}

// Stack samples need the watchdog's own thread: the fatal kind, or a dump on the emulation thread, has none.
void stack_sections(SafeText& out, int kind) {
    const bool can_sample = kind != kWedgeFatal && s_hb.main_thread && s_hb.main_thread != platform_current_thread();
    out.put(",\n\"main_stack\": ");
    if (can_sample && kind == kWedgeHardFreeze) one_stack_sample(out);
    else out.put("[]");
    out.put(",\n\"main_stack_samples\": ");
    if (!can_sample || kind == kWedgeHardFreeze) {
        out.put("[]");
        return;
    }
    out.put("[");
    for (int k = 0; k < kStackSamples; ++k) {
        if (k) {
            out.put(",\n");
            const timespec gap{0, kStackSampleGapMs * 1000000L};
            ::nanosleep(&gap, nullptr);
        }
        one_stack_sample(out);
    }
    out.put("]");
}

// Takes a busy flag, trying once a millisecond up to `tries` times (0: once); false when it stayed busy.
bool take_flag(std::atomic<bool>& busy, int tries) {
    for (int tried = 0; busy.exchange(true); ++tried) {
        if (tried >= tries) return false;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

// The dump buffers are one set. A wedge dump gives way to a dump under way; the fatal dump is the run's
// last record and the halt ends the process right after it, taking any dump still under way with it, so
// it waits for that dump to finish (bounded: a signal may have stopped its thread for good).
bool take_dump_guard(int kind) {
    if (!take_flag(s_hb.dump_in_progress, kind == kWedgeFatal ? kFatalDumpTries : 0)) return false;
    // A wedge dump that came in after the fatal one would only repeat it, and within the same second
    // replace its file.
    if (kind != kWedgeFatal && s_hb.fatal_dumped.load()) {
        s_hb.dump_in_progress = false;
        return false;
    }
    return true;
}

void write_dump(const HeartbeatSample& s, const Snapshot& snap, int kind, bool with_ring) {
    if (!take_dump_guard(kind)) return;
    SafePiece name;
    name.s("psx_freeze_dump_").s(s_hb.backend).c('_').i(s.wall).s(".json");
    char path[kRawFilePathMax];
    PlatformRawFile file;
    if (!diagnostics_path(name.data(), path, sizeof path) || !platform_raw_file_open(&file, path)) {
        s_hb.dump_in_progress = false;
        return;
    }
    const Vitals& v = snap.vitals;
    SafeText out(s_dump_buffer, sizeof s_dump_buffer);
    out.attach(&file);
    out.put("{\n");
    common_keys(out, s, v, false);
    bail_keys(out, s, v);
    SafePiece k;
    kv_u(k, "present_slow_count", v.present_slow);
    kv_i(k, "present_vsync_disabled", v.present_vsync_disabled);
    key(k, "wedge_kind").i(kind).s(",\n");
    key(k, "wedge_kind_name").q(wedge_kind_name(kind));
    out.put(k);
    SafePiece caps;
    caps.s(",\n\"caps\": {");
    for (size_t c = 0; c < sizeof kRingCaps / sizeof kRingCaps[0]; ++c)
        caps.s(c ? "," : "").q(kRingCaps[c].name).c(':').u(kRingCaps[c].cap);
    caps.s("},\n\"heartbeat_ring\": [");
    out.put(caps);
    if (with_ring) ring_lines(out, 0);
    out.put("\n  ]");
    struct Section {
        const char* name;
        void (*fn)(SafeText&, u32);
        u32 cap;
    };
    const Section sections[] = {{"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
                                {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
                                {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
                                {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
                                {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
                                {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
                                {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
                                {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144}};
    for (const Section& sec : sections) {
        SafePiece head;
        head.s(",\n").q(sec.name).s(": ");
        out.put(head);
        sec.fn(out, sec.cap);
    }
    stack_sections(out, kind);
    out.put(",\n");
    out.put(snap.cpu, snap.cpu_len);
    out.put("\n}\n");
    out.flush();
    platform_raw_file_commit(&file);
    s_hb.dump_in_progress = false;
}

const HeartbeatSample& sample_back(int k) {
    return s_hb.ring[(s_hb.head - 1 - k + 2 * kHeartbeatRingSize) % kHeartbeatRingSize];
}

// The guest's main line stayed in one place through the window: in no sample did it dispatch anywhere but
// to one and the same place (a loop the interpreter runs re-enters its own head; a translated loop
// dispatches nothing). A game loop, even one that waits for every vblank, calls functions each frame.
bool main_line_unmoved() {
    u64 seen = 0;
    for (int k = 0; k < kHeartbeatWindow; ++k) seen |= sample_back(k).positions;
    return (seen & (seen - 1)) == 0;
}

int detect_wedge(const HeartbeatSample& before, const HeartbeatSample& now) {
    if (now.frame < before.frame || now.frame == before.frame) return kWedgeHardFreeze;
    const u64 frames = now.frame - before.frame;
    if (now.exc_re >= before.exc_re && (now.exc_re - before.exc_re) / frames >= kReentryStormPerFrame)
        return kWedgeReentryStorm;
    if (frames < kSlowFramesMin) {
        // Frames that stopped inside the window are a stall under way, not a slow run: it becomes a hard
        // freeze once the window holds none of them.
        return sample_back(0).frame > sample_back(kSlowFramesRecent).frame ? kWedgeSlowFrames : kWedgeUndecided;
    }
    if (main_line_unmoved()) return kWedgeSpinFreeze;
    return kWedgeNone;
}

// The emulation's own values, on the thread that owns them (the emulation thread at a safe point, or the
// fatal path).
void read_emulation(Snapshot& out) {
    HeartbeatSample& s = out.sample;
    s.cycle = psx_get_cycle_count();
    int in_exc = 0;
    psx_get_freeze_diag(nullptr, nullptr, &in_exc, nullptr, nullptr, &s.exc_re);
    s.in_exc = in_exc ? 1 : 0;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.cur_fn = g_debug_current_func_addr;
    s.store_pc = g_debug_last_store_pc;
    s.i_stat = i_stat;
    sio_get_freeze_diag(nullptr, nullptr, &s.sio_stat, &s.sio_ctrl, nullptr);
    s.mc_max = static_cast<u8>(sio_get_mc_max_state());
    timers_get_debug(1, &s.t1_count, nullptr, nullptr, &s.t1_irq_fired);
    out.vitals = read_vitals();
    out.cpu_len = cpu_section(out.cpu, sizeof out.cpu, true);
}

// What any thread may read as it is now.
void add_live_values(HeartbeatSample& s) {
    s.frame = g_host.psx_frame_count();

    s.wall = static_cast<s64>(::time(nullptr));
    s.tcp_ms = static_cast<u64>(debug_server_get_tcp_stall_ms());
}

}  // namespace

const char* wedge_kind_name(int kind) {
    switch (kind) {
        case kWedgeHardFreeze: return "hard_freeze";
        case kWedgeReentryStorm: return "reentry_storm";
        case kWedgeSlowFrames: return "slow_frames";
        case kWedgeFatal: return "fatal";
        case kWedgeSpinFreeze: return "spin_freeze";
        default: return "unknown";
    }
}

HeartbeatSample freeze_heartbeat_sample() {
    s_pub.wanted.store(true, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(s_pub.mutex);
        if (s_pub.valid) s_hb_view = s_pub.snap;
    }
    HeartbeatSample s = s_hb_view.sample;
    add_live_values(s);
    s.positions = s_pub.positions.exchange(0);
    return s;
}

void freeze_heartbeat_publish() {
    // Inside a handler the marks hold its own dispatches until the delivery puts the main line's back.
    if (!s_pub.wanted.load(std::memory_order_relaxed) || psx_get_in_exception()) return;
    // The emulation never waits for the watchdog: a snapshot it is copying comes at the next safe point.
    std::unique_lock<std::mutex> lock(s_pub.mutex, std::try_to_lock);
    if (!lock) return;
    s_pub.wanted.store(false, std::memory_order_relaxed);
    read_emulation(s_pub.snap);
    s_pub.valid = true;
    s_pub.positions.fetch_or(psx_code_positions_take());
}

void freeze_heartbeat_step(const HeartbeatSample& sample) {
    // Between machine passes no guest runs that could wedge: its frame counter rests, then starts again.
    if (!s_hb.watching.load()) return;
    if (s_hb_view.cpu_len == 0) s_hb_view.cpu_len = cpu_section(s_hb_view.cpu, sizeof s_hb_view.cpu, false);
    // A frame counter below the newest sample's started over (a new machine, a state reloaded from earlier
    // frames), and a guest the front end held (a menu, a wait for the netplay peer) presented no frames on
    // purpose: the samples before say nothing of this run's progress, so detection warms up again.
    const bool rewound = s_hb.count > 0 && sample.frame < sample_back(0).frame;
    const u64 hold_serial = guest_hold_serial();
    const bool held_now = guest_held();
    // A hold that began and ended between two samples counts too; the sample after a hold still has one.
    const bool held = held_now || s_hb.held_before || hold_serial != s_hb.hold_serial;
    s_hb.hold_serial = hold_serial;
    s_hb.held_before = held_now;
    const bool new_pass = s_hb.start_over.exchange(false);
    if (new_pass || rewound || held) s_hb.watched = 0;
    // The fatal path reads the ring from another thread while it writes its dump.
    if (!take_flag(s_hb.ring_writing, kRingWaitTries)) return;
    if (new_pass) s_hb.head = s_hb.count = 0;
    s_hb.ring[s_hb.head] = sample;
    s_hb.head = (s_hb.head + 1) % kHeartbeatRingSize;
    if (s_hb.count < kHeartbeatRingSize) ++s_hb.count;
    s_hb.ring_writing = false;
    if (s_hb.watched < kWarmupSamples) ++s_hb.watched;
    // After the fatal dump the run is halted for good: the window sliding from its last frames to none
    // looks healthy for a while, but a dump of the halt itself would only repeat the fatal one.
    const bool may_arm = !s_hb.fatal_dumped.load();
    if (s_hb.watched < kWarmupSamples) {
        s_hb.dump_armed = may_arm;
    } else {
        const int kind = detect_wedge(sample_back(kHeartbeatWindow), sample);
        if (kind == kWedgeNone) {
            s_hb.dump_armed = may_arm;
        } else if (kind != kWedgeUndecided && s_hb.dump_armed) {
            // One dump per wedge, and a run that keeps wedging stops adding files after the cap.
            s_hb.dump_armed = false;
            if (s_hb.wedge_dumps < kWedgeDumpCap) {
                ++s_hb.wedge_dumps;
                s_hb.last_wedge_kind = kind;
                write_dump(sample, s_hb_view, kind, true);
            } else {
                ++s_hb.wedge_dumps_dropped;
            }
        }
    }
    if (!s_hb.heartbeat_writing.exchange(true)) {
        write_heartbeat_file(sample, s_hb_view, true);
        s_hb.heartbeat_writing = false;
    }
}

void freeze_heartbeat_fatal_dump(const char*) {
    bool expected = false;
    if (!s_hb.fatal_dumped.compare_exchange_strong(expected, true)) return;
    // Read here, on the thread that stopped: the emulation's values as the fatal condition left them.
    read_emulation(s_fatal_view);
    add_live_values(s_fatal_view.sample);
    const HeartbeatSample& s = s_fatal_view.sample;
    s_hb.last_wedge_kind = kWedgeFatal;
    s_hb.dump_armed = false;
    // The samples are shown when the watchdog lets go of the ring soon enough (bounded: a signal may have
    // stopped it in the middle of a change).
    const bool ring = take_flag(s_hb.ring_writing, kFatalHeartbeatTries);
    write_dump(s, s_fatal_view, kWedgeFatal, ring);
    // The halt usually ends the process right after this: the heartbeat file names the fatal reason now
    // rather than at a next sample that may never come. A heartbeat write under way is waited for (bounded,
    // since a signal may have stopped the watchdog in the middle of one).
    if (take_flag(s_hb.heartbeat_writing, kFatalHeartbeatTries)) {
        write_heartbeat_file(s, s_fatal_view, ring);
        s_hb.heartbeat_writing = false;
    }
    if (ring) s_hb.ring_writing = false;
}

void freeze_heartbeat_watch(bool on) {
    if (on) s_hb.start_over = true;
    s_hb.watching = on;
}

int freeze_heartbeat_last_wedge_kind() { return s_hb.last_wedge_kind; }

void freeze_heartbeat_set_main_thread_for_testing(uintptr_t thread) { s_hb.main_thread = thread; }

void freeze_heartbeat_set_text_capacity_for_testing(size_t bytes) {
    s_hb.text_capacity = bytes && bytes < kHeartbeatTextBytes ? bytes : kHeartbeatTextBytes;
}

void freeze_heartbeat_configure(const char* back_end, uintptr_t main_thread) {
    if (back_end && *back_end) {
        size_t n = 0;
        for (; back_end[n] && n + 1 < kBackendBytes; ++n) s_hb.backend[n] = back_end[n];
        s_hb.backend[n] = 0;
    }
    s_hb.main_thread = main_thread;
}
