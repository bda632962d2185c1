/*
 * Brings the frontend back in step after a state is saved or loaded. The notify functions put a
 * message on screen. The two loaded functions, one for a slot load and one for a netplay snapshot,
 * call through a replaceable table of function pointers to reset sound, picture and renderers. A
 * slot load also arms an optional probe, which the vblank handler then counts down while it prints
 * how counters moved between vblanks. The table, the probe's progress and two observers share one
 * static object without a lock. The rewind functions at the end keep their callers working and
 * report that rewind is off.
 */
#include "frontend/savestate_hooks.h"

#include <SDL.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/load_accel.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/host_hooks.h"
#include "core/interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/mdec.h"
#include "frontend/audio_out.h"
#include "frontend/osd.h"
#include "frontend/osd_overlays.h"
#include "frontend/pad_input.h"
#include "frontend/present.h"
#include "frontend/present_cadence.h"
#include "frontend/savestate.h"
#include "frontend/savestate_menu.h"
#include "frontend/smoothing.h"
#include "frontend/vblank_present.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime.h"
#include "netplay/netplay_front.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace {

constexpr int kNotifyMs = 2000;
constexpr int kHistogramSlots = 8;
constexpr int kProbeAlwaysFirst = 32;  // the first probe vblanks all print
// After the first 32 vblanks, a vblank with drawing prints only when its number is a multiple of
// this or it is the last one. So 33 to 44 stay quiet and 45 prints.
constexpr int kProbeEvery = 15;
constexpr u32 kMovieRecentFrames = 8;
// Byte offsets from the guest's gp register (gpr 28). With gp at 0x80010000 the probe reads the
// words at 0x800109F8 and 0x80010A48.
constexpr u32 kGpWord9f8 = 0x9F8, kGpWordA48 = 0xA48;

// A small PC histogram: at most eight PCs, counts that stop at the top.
struct PcHistogram {
    u32 pc[kHistogramSlots];
    u32 n[kHistogramSlots];
    int used;
    void note(u32 value) {
        for (int i = 0; i < used; ++i)
            if (pc[i] == value) {
                if (n[i] != UINT32_MAX) ++n[i];
                return;
            }
        // Once eight different PCs are held, a new one is dropped, so the list keeps the first
        // eight seen and not the eight most frequent. PCs already held go on counting.
        if (used < kHistogramSlots) {
            pc[used] = value;
            n[used++] = 1;
        }
    }
    // Entries print in the order they were first noted, not by count. An empty histogram prints
    // nothing, not even its name.
    void print(const char* name, const char* why) const {
        if (!used) return;
        std::fprintf(stderr, "post_load_probe %s (%s):", name, why);
        for (int i = 0; i < used; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", pc[i], n[i]);
        std::fputc('\n', stderr);
    }
};

// Every counter the probe line shows as a difference since the previous probe vblank.
struct ProbeCounters {
    u64 vb_raise, vb_deliver, vb_ack;
    u64 dirty_blocks, dirty_insns, dirty_pumps, stores, idle_n, idle_cycles;
    u64 chk[6], ci[6];
    u64 cycles, adv_calls, adv_sum, svc_calls, hz_n, hz_cycles, gp0, host_counter;
};

// Progress of one probe run. left above zero means the probe is running, and index numbers its
// vblanks from 1. The totals cover the whole run, while base holds the counters as they stood at
// the previous vblank.
struct ProbeState {
    int enabled = -1;  // -1: the environment was not read yet
    int left = 0;
    int index = 0;
    u64 swap_tot = 0, skip_tot = 0, dirty_tot = 0, gp0_tot = 0;
    bool in_stall = false;
    int stall_run = 0;
    PcHistogram stall_pcs{}, live_pcs{};
    ProbeCounters base{};
};

struct HooksModule {
    // Filled during static initialisation. That is safe in any order because the default table
    // only stores function addresses and calls none of them.
    SavestateHookOps ops = savestate_hook_default_ops();
    ProbeState probe;
    void (*on_probe_vblank)(int turbo, int reached) = nullptr;
    void (*on_rewind_toggle)() = nullptr;
};
HooksModule s_hooks;

uint64_t sdl_ticks_ms() { return SDL_GetTicks64(); }

// Both ends of the guard come from a single clock reading, so they stay a fixed distance apart.
// The clock is taken from the table, which lets a test supply its own time.
void arm_input_guard() {
    const uint64_t now = s_hooks.ops.ticks_ms();
    g_savestate_input_guard_min_until = now + kSavestateInputGuardMinMs;
    g_savestate_input_guard_max_until = now + kSavestateInputGuardMaxMs;
}

// Shared by both load paths. The GL and the Vulkan renderer are both told, with no check here of
// which one is in use.
void restage_renderers() {
    s_hooks.ops.gl_restage_vram();
    s_hooks.ops.vk_restage_vram();
    s_hooks.ops.gl_invalidate_present();
}

// ---- The probe ----

ProbeCounters read_counters() {
    ProbeCounters c{};
    c.vb_raise = g_vblank_raise_count;
    c.vb_ack = g_vblank_ack_count;
    c.dirty_blocks = g_dirty_ram_blocks_run;
    c.dirty_insns = g_dirty_ram_insns_run;
    c.dirty_pumps = g_dirty_pump_count;
    c.stores = g_guest_store_count;
    c.idle_n = g_idle_skip_count;
    c.idle_cycles = g_idle_skip_cycles;
    psx_interrupt_check_path_diag(&c.chk[0], &c.chk[1], &c.chk[2], &c.chk[3], &c.chk[4], &c.chk[5]);
    c.vb_deliver = c.chk[5];  // the core counts deliveries of every line together
    c.cycles = psx_cycle_count;
    c.svc_calls = g_plp_svc_calls;
    psx_vsync_query_hle_horizon_totals(&c.hz_n, &c.hz_cycles);
    c.gp0 = gpu_get_gp0_count();
    c.host_counter = SDL_GetPerformanceCounter();
    return c;
}

// Starting again while a probe still runs discards its totals and histograms and begins a full new
// count. The environment is read on the first call only; the answer is kept in enabled, so
// changing the variable later has no effect.
void arm_probe() {
    ProbeState& p = s_hooks.probe;
    if (p.enabled < 0) {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        p.enabled = v && v[0] == '1' ? 1 : 0;
    }
    if (!p.enabled) {
        p.left = 0;
        g_plp_cycle_diag = 0;
        return;
    }
    // The baseline is taken now so that the first vblank's line shows only what happened after
    // arming.
    p.base = read_counters();
    p.left = kPostLoadProbeVblanks;
    p.index = 0;
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    // The baseline above was read before g_plp_svc_calls was cleared. Without this line an old
    // count of 40 would stay in the baseline, and the first unsigned difference would wrap to a
    // huge number.
    p.base.svc_calls = 0;
    p.swap_tot = p.skip_tot = p.dirty_tot = p.gp0_tot = 0;
    p.in_stall = false;
    p.stall_run = 0;
    p.stall_pcs = PcHistogram{};
    p.live_pcs = PcHistogram{};
    gl_renderer_present_probe_reset();
    std::fputs("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n", stderr);
}

// Yields 0 when there is no CPU or no read handler, so a printed 0 can also mean that nothing was
// read.
u32 guest_word_or_zero(CPUState* cpu, u32 addr) { return cpu && cpu->read_word ? cpu->read_word(addr) : 0; }

}  // namespace

SavestateHookOps savestate_hook_default_ops() {
    SavestateHookOps o{};
    o.mods_on_loaded = mod_runtime_on_savestate_loaded;
    o.smoothing_reset = smooth_60_reset;
    o.depth24_cancel_hold = gpu_depth24_on_savestate_loaded;
    o.display_is_depth24 = gpu_display_is_depth24;
    o.mdec_recently_active = mdec_recently_active;
    o.fmv_stream_pending = cdrom_fmv_stream_pending;
    o.xa_stream_active = cdrom_xa_stream_active;
    o.gl_restage_vram = gl_renderer_restage_vram_after_savestate;
    o.vk_restage_vram = vk_renderer_restage_vram_after_savestate;
    o.gl_invalidate_present = gl_renderer_invalidate_present;
    o.netplay_on_rb_snap_loaded = psx_netplay_on_rb_snap_loaded;
    o.ticks_ms = sdl_ticks_ms;
    o.present_after_load = present_after_state_load;
    o.restart_fps_window = vblank_present_restart_fps_window;
    return o;
}

// Replaces the whole table. The hooks are called without a null check, so a caller that wants to
// change one entry should start from savestate_hook_default_ops and override that entry.
void savestate_hooks_set_ops(const SavestateHookOps& ops) { s_hooks.ops = ops; }
// Clears the probe only; the table and the observers stay as they were set. enabled returns to -1,
// so the next load reads the environment again.
void savestate_hooks_reset_for_testing() { s_hooks.probe = ProbeState{}; }
// Null removes an observer, since both are tested before they are called.
void savestate_hooks_set_observers(void (*on_probe_vblank)(int, int), void (*on_rewind_toggle)()) {
    s_hooks.on_probe_vblank = on_probe_vblank;
    s_hooks.on_rewind_toggle = on_rewind_toggle;
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    static const char* const kText[2][2] = {{"Save failed slot %d", "Saved slot %d"},
                                            {"Load failed slot %d", "Loaded slot %d"}};
    // Room for the longest text: "Load failed slot " takes 17 characters, an int at most 11, and
    // the terminator one.
    char text[48];
    // The first index picks load or save, the second success or failure, and any non-zero flag
    // counts as 1. A successful save to slot 3 gives "Saved slot 4", because players count from 1.
    std::snprintf(text, sizeof text, kText[is_load ? 1 : 0][ok ? 1 : 0], slot + 1);
    host_osd_push(text, kNotifyMs);
    // A failed request only shows its message. The input guard follows a load that worked, and the
    // menu is told of changed slots after a save that worked.
    if (!ok) return;
    if (is_load) arm_input_guard();
    else psx_savestate_menu_note_slots_changed();
}

void psx_frontend_on_savestate_refused(int slot, const char* why) {
    // A null or empty reason falls back to the plain failure message, so the text never ends in a
    // bare colon.
    if (!why || !*why) return psx_frontend_on_savestate_notify(1, slot, 0);
    char text[kOsdTextMax + 1];
    // A long reason is cut to what the on-screen display can hold.
    std::snprintf(text, sizeof text, "Load failed slot %d: %s", slot + 1, why);
    host_osd_push(text, kNotifyMs);
}

void psx_frontend_on_savestate_loaded() {
    const SavestateHookOps& o = s_hooks.ops;
    o.mods_on_loaded();
    o.smoothing_reset();
    // The old deadline belongs to the time before the load, so it is cleared along with the
    // frame-rate window below.
    s_frame_pacer.deadline = 0;
    o.restart_fps_window();
    sdl_audio_state_loaded();
    o.depth24_cancel_hold();
    // The colour depth is asked for after the hold is cancelled, so the answer reflects the state
    // at this point.
    o.present_after_load(true, o.display_is_depth24() != 0);
    restage_renderers();
    // Comes last so that the probe's baseline already includes whatever the steps above added to
    // the counters.
    arm_probe();
}

// The lighter path for netplay snapshots: it shows no message and leaves mods, smoothing, the
// frame pacer, the input guard and the probe alone. The result is whatever the netplay hook
// returns.
int psx_frontend_on_rb_snap_loaded() {
    const SavestateHookOps& o = s_hooks.ops;
    // Decided before the audio and depth hooks below run, so that nothing they change can affect
    // the choice. One sign of a movie is enough: with only an XA stream active, the later call
    // becomes present_after_load(true, false).
    const bool movie_on_its_way = o.display_is_depth24() || o.mdec_recently_active(kMovieRecentFrames) ||
                                  o.fmv_stream_pending() || o.xa_stream_active();
    sdl_audio_state_loaded();
    o.depth24_cancel_hold();
    if (movie_on_its_way)
        o.present_after_load(true, o.display_is_depth24() || o.mdec_recently_active(kMovieRecentFrames));
    else
        o.present_after_load(false, false);
    restage_renderers();
    return o.netplay_on_rb_snap_loaded();
}

// Runs once per vblank. The observer is called even when no probe is armed; after that, an idle
// probe returns at once.
void post_load_probe_on_vblank(int turbo, int reached) {
    if (s_hooks.on_probe_vblank) s_hooks.on_probe_vblank(turbo, reached);
    ProbeState& p = s_hooks.probe;
    if (p.left <= 0) return;
    --p.left;
    ++p.index;
    uint64_t skips = 0, swaps = 0, marks = 0;
    int forced = 0;
    // Taken on each probe vblank, printed or not, so the run totals include the quiet ones.
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    p.skip_tot += skips;
    p.swap_tot += swaps;
    p.dirty_tot += marks;

    const ProbeCounters now = read_counters();
    const ProbeCounters& b = p.base;
    const u64 gp0 = now.gp0 - b.gp0;
    p.gp0_tot += gp0;
    const u64 freq = SDL_GetPerformanceFrequency();
    const double host_ms = freq ? double(now.host_counter - b.host_counter) * 1000.0 / double(freq) : 0.0;

    CPUState* cpu = debug_cpu_ptr;
    const u32 live = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const u32 tcb = cpu ? psx_sched_current_tcb(cpu) : 0;
    const u32 sr = cpu ? cpu->cop0[kCop0Sr] : 0, cause = cpu ? cpu->cop0[kCop0Cause] : 0;
    const u32 gp = cpu ? cpu->gpr[28] : 0;
    const int gp9f8 = cpu ? static_cast<int>(guest_word_or_zero(cpu, gp + kGpWord9f8)) : 0;
    const int gpa48 = cpu ? static_cast<int>(guest_word_or_zero(cpu, gp + kGpWordA48)) : 0;
    const u32 irq_pc = psx_last_irq_check_pc(), resume = psx_compiled_irq_resume_pc();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // The renderer is asked only when the display has a non-zero width and height; otherwise the
    // line shows 0.
    const int rect_dirty = d.width && d.height ? gl_renderer_present_rect_dirty(int(d.display_x), int(d.display_y),
                                                                               int(d.width), int(d.height))
                                               : 0;
    CdDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    int in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(nullptr, nullptr, &in_exc, &cooldown, nullptr, nullptr);

    // A stall is a vblank in which the GP0 count did not move, meaning the guest sent no drawing
    // commands. Stalled vblanks are always printed.
    const bool stall = gp0 == 0;
    if (stall) {
        ++p.stall_run;
        p.in_stall = true;
        // Uses the resume PC when no interrupt check PC is known. Together with the function
        // address noted next, each stalled vblank adds two notes to stall_pcs but one to live_pcs,
        // so their counts do not compare directly.
        p.stall_pcs.note(irq_pc ? irq_pc : resume);
        p.stall_pcs.note(g_debug_current_func_addr);
        p.live_pcs.note(live);
    } else if (p.in_stall) {
        // Printed at the first vblank that draws again. After stalls at 10, 11 and 12 it reports
        // the end at #13 after 3 vblanks, and clearing the histograms keeps the next stall
        // separate.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     p.index, p.stall_run, irq_pc, resume, g_debug_current_func_addr, live, ra, g_call_unit_depth,
                     g_psx_dispatch_depth);
        p.stall_pcs.print("stall_pcs", "end");
        p.live_pcs.print("live_pcs", "end");
        p.in_stall = false;
        p.stall_run = 0;
        p.stall_pcs = PcHistogram{};
        p.live_pcs = PcHistogram{};
    }

    const bool last = p.left == 0;
    if (stall || p.index <= kProbeAlwaysFirst || p.index % kProbeEvery == 0 || last) {
        auto d64 = [](u64 a, u64 z) { return static_cast<unsigned long long>(a - z); };
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
            "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
            "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X "
            "cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu "
            "none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu "
            "cyc=%llu) hz(n=%llu cyc=%llu)\n",
            p.index, live, ra, irq_pc, resume, g_debug_current_func_addr, g_debug_last_store_pc, g_idle_skip_last_pc,
            g_call_unit_depth, g_psx_dispatch_depth, turbo, reached, static_cast<unsigned long long>(swaps),
            static_cast<unsigned long long>(skips), static_cast<unsigned long long>(marks), forced, rect_dirty,
            d.width, d.height, d.display_x, d.display_y, int(d.disabled), int(d.depth24),
            static_cast<unsigned long long>(gp0), int(cd.pending_active), cd.pending_cmd, int(cd.cycles_to_pending),
            int(cd.reading), cd.read_delay, cdrom_xa_stream_active(), cdrom_savestate_cd_wait_active(),
            cdrom_savestate_boost_vblanks_remaining(), in_exc, cooldown, i_stat, i_mask, d64(now.vb_raise, b.vb_raise),
            d64(now.vb_deliver, b.vb_deliver), d64(now.vb_ack, b.vb_ack), tcb, gp9f8, gpa48,
            d64(now.dirty_blocks, b.dirty_blocks), d64(now.dirty_insns, b.dirty_insns),
            d64(now.dirty_pumps, b.dirty_pumps), d64(now.stores, b.stores), sr, int(sr & 1), int((sr >> 10) & 1), cause,
            d64(now.cycles, b.cycles), host_ms, d64(now.chk[0], b.chk[0]), d64(now.chk[1], b.chk[1]),
            d64(now.chk[2], b.chk[2]), d64(now.chk[3], b.chk[3]), d64(now.chk[4], b.chk[4]), d64(now.chk[5], b.chk[5]),
            d64(now.ci[0], b.ci[0]), d64(now.ci[1], b.ci[1]), d64(now.ci[2], b.ci[2]), d64(now.ci[3], b.ci[3]),
            d64(now.ci[4], b.ci[4]), d64(now.ci[5], b.ci[5]), d64(now.adv_calls, b.adv_calls),
            d64(now.adv_sum, b.adv_sum), 0u, d64(now.svc_calls, b.svc_calls), d64(now.idle_n, b.idle_n),
            d64(now.idle_cycles, b.idle_cycles), d64(now.hz_n, b.hz_n), d64(now.hz_cycles, b.hz_cycles));
    }
    // Moves on even when nothing was printed, so a line covers one vblank: #45 shows the change
    // since #44, not since the last printed line.
    p.base = now;

    if (!last) return;
    // A stall that lasts to the end never reaches the STALL_END branch, so its histograms are
    // printed here.
    if (p.in_stall) {
        p.stall_pcs.print("stall_pcs", "done-still-stalled");
        p.live_pcs.print("live_pcs", "done-still-stalled");
    }
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", p.index,
                 static_cast<unsigned long long>(p.swap_tot), static_cast<unsigned long long>(p.skip_tot),
                 static_cast<unsigned long long>(p.dirty_tot), static_cast<unsigned long long>(p.gp0_tot));
    // Switches the extra cycle diagnostics off with the probe. left is now 0, so later vblanks
    // return early until another load arms it.
    g_plp_cycle_diag = 0;
}

// ---- Rewind: inert ----

void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_configure(u32, u32) {}
void psx_rewind_shutdown() {}
int psx_rewind_enabled() { return 0; }
int psx_rewind_is_open() { return 0; }
int psx_rewind_needs_present() { return 0; }
void psx_rewind_note_frame() {}
// Tells the observer that a toggle was asked for, yet still answers 0 because rewind never opens.
int psx_rewind_toggle() {
    if (s_hooks.on_rewind_toggle) s_hooks.on_rewind_toggle();
    return 0;
}
int psx_rewind_cancel() { return 0; }
int psx_rewind_accept() { return 0; }
void psx_rewind_move() {}
void psx_rewind_nav_held(int, int, int, int) {}
void psx_rewind_present_tick(uint32_t) {}
// Clears the outputs as well as returning 0, so a caller that ignores the result sees a null image
// of size 0 x 0. Any of the pointers may be null.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
float psx_rewind_slide() { return 0.0f; }
