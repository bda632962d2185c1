// Where execution resumes after a rollback snapshot: the safe-PC rule, the choice among candidate PCs, the
// sticky last good PC, the deferred resume after a load, the scheduler's recovery from PC 0, the replay
// watchdog, and the gate that holds the first frame until both machines agree on the state of tick 0.
#include <cstdio>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb_internal.h"

namespace {

// The translated game's pairs of block addresses that resume at one of them (from game.toml).
std::vector<PsxNetplayRbPcPair> s_pairs;

bool in_bios_rom(uint32_t pc) { return pc >= kRbBiosRomPc && pc <= 0xBFCFFFFFu; }

void candidates(const CPUState* cpu, uint32_t hint, uint32_t out[6]) {
    out[0] = psx_last_irq_check_pc();
    out[1] = g_rbs.last_good_bb_pc;
    out[2] = psx_compiled_irq_resume_pc();
    out[3] = cpu ? cpu->gpr[31] : 0;
    out[4] = cpu ? hint : 0;
    out[5] = cpu ? cpu->pc : 0;
}

uint32_t first_boot_candidate(const CPUState* cpu, uint32_t hint) {
    uint32_t c[6];
    candidates(cpu, hint, c);
    for (uint32_t pc : c)
        if (psx_resumable_pc(pc) && in_bios_rom(pc)) return pc;
    return 0;
}

bool tip_phase_allows_resume() {
    if (!g_rbs.rb || !rnet_rb_is_active(g_rbs.rb)) return true;
    const uint32_t phase = rnet_rb_get_phase(g_rbs.rb);
    return phase == kRbReplay || (phase == kRbTipHold && g_rbs.pending_resume_tip);
}

void send_dig0_commit(RNetSession* s) {
    if (!s) return;
    const uint64_t now = rb_now_ms();
    const uint64_t last = g_rbs.boot_dig0_last_rexmit_ms;
    if (last && now >= last && now - last < kRbBootDig0RexmitMs) return;
    rnet_session_send_rb_frame_commit(s, 0, g_rbs.boot_dig0_local_core, g_rbs.timeline_tag);
    g_rbs.boot_dig0_last_rexmit_ms = now;
}

}  // namespace

void psx_netplay_rb_set_resume_pc_pairs(const PsxNetplayRbPcPair* pairs, int count) {
    s_pairs.assign(pairs, pairs + (pairs && count > 0 ? count : 0));
}

uint32_t rb_map_pc_pair(uint32_t pc) {
    for (const PsxNetplayRbPcPair& p : s_pairs)
        if (pc == p.first || pc == p.second) return p.resume;
    return pc;
}

void note_good_bb_pc(uint32_t pc) {
    if (psx_resumable_pc(pc)) g_rbs.last_good_bb_pc = rb_map_pc_pair(pc);
}

uint32_t pick_boot_resume_pc(const CPUState* cpu, uint32_t hint) { return first_boot_candidate(cpu, hint); }

uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint) {
    RNetSession* s = rb_session();
    const bool normal = s && rnet_session_sim_tick(s) != 0 && !(g_rbs.pending_save_valid && g_rbs.pending_save_tick == 0);
    if (!normal) return first_boot_candidate(cpu, hint);
    uint32_t c[6];
    candidates(cpu, hint, c);
    for (uint32_t pc : c)
        if (psx_resumable_pc(pc)) return rb_map_pc_pair(pc);
    return 0;
}

u32 psx_netplay_rb_sticky_bb_pc() { return g_rbs.last_good_bb_pc; }

void rb_drop_resume_keeping_tip() {
    if (g_rbs.pending_resume_valid && g_rbs.pending_resume_tip) {
        g_rbs.pending_resume_live = g_rbs.pending_resume_tip = 0;
        return;
    }
    g_rbs.pending_resume_valid = 0;
}

int psx_netplay_rb_resume_waits_admission() {
    if (!g_rbs.pending_resume_valid || !g_rbs.pending_resume_live || g_rbs.pending_load_valid) return 0;
    if (!g_rbs.rb || !rnet_rb_is_active(g_rbs.rb)) return 1;
    // A held tip admits live frames: the empty span's resume goes with the first of them.
    return g_rbs.pending_resume_tip && rnet_rb_is_tip_holding(g_rbs.rb) ? 1 : 0;
}

void psx_netplay_rb_flush_resume() {
    if (!g_rbs.pending_resume_valid || !tip_phase_allows_resume()) return;
    // The resume runs the guest from the loaded state at once: after a live realign the frame it runs must
    // be the admitted frame after the realign tick, or it runs unadmitted and the admitted one after it is
    // counted as that tick (one frame late, against the peer's states).
    if (psx_netplay_rb_resume_waits_admission() && !g_np.admitted) return;
    g_rbs.pending_resume_tip = 0;
    uint32_t p = g_rbs.pending_resume_pc;
    if (psx_resumable_pc(p) && in_bios_rom(p) && !g_rbs.empty_span_verify_pending) {
        g_rbs.pending_resume_valid = 0;
        g_rbs.wire.replay_progress_ms = rb_now_ms();
        g_rbs.last_good_bb_pc = p;
    } else {
        if (!psx_resumable_pc(p)) {
            const uint32_t alt = pick_snap_resume_pc(rb_cpu(), p);
            rb_log("flush_resume unsafe pc=0x%08x alt=0x%08x", p, alt);
            if (alt == 0) {
                g_rbs.pending_resume_valid = 0;
                g_rbs.empty_span_verify_pending = 0;
                abort_episode("flush_resume: no safe resume pc");
                return;
            }
            p = alt;
        }
        if (g_rbs.empty_span_verify_pending && g_rbs.rb && rnet_rb_get_phase(g_rbs.rb) == kRbReplay) {
            g_rbs.empty_span_verify_pending = 0;
            const uint32_t tip = rnet_rb_get_target_tick(g_rbs.rb);
            rb_log("flush_resume empty-span verify tip=%u pc=0x%08x (resume waits for the admission of %u)", tip, p,
                   tip + 1);
            // The machine holds the tip's state, and the resume runs the next frame at once: there is no
            // replayed tick for it to be, so it would run unadmitted, with the pads last applied (each
            // machine its own), and be counted as the tip. As at the end of a replay, the session goes on
            // at the tick after the tip, and the resume waits until the front has admitted that frame.
            if (RNetSession* s = rb_session()) rnet_session_set_sim_tick(s, tip + 1);
            g_rbs.pending_resume_pc = p;
            g_rbs.pending_resume_live = 1;
            g_rbs.pending_resume_tip = 1;
            enter_verify_at_tip(tip);
            return;
        }
        g_rbs.pending_resume_valid = 0;
        g_rbs.wire.replay_progress_ms = rb_now_ms();
        p = rb_map_pc_pair(p);
        g_rbs.last_good_bb_pc = p;
        CdDebugSnapshot cd{};
        cdrom_debug_snapshot(&cd);
        const CPUState* cpu = rb_cpu();
        const int media = rb_fmv_media_now();
        rb_log("flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d xa=%d "
               "fmv_pending=%d i_stat=%08x sr=%08x",
               p, gpu_display_is_depth24(), mdec_recently_active(8), media, cd.reading ? 1 : 0, cd.read_delay,
               cdrom_xa_stream_active(), cdrom_fmv_stream_pending(), cd.i_stat, cpu ? cpu->cop0[kCop0Sr] : 0);
        if (media || cd.reading) np_cd_bisect_crumb(rb_sim_tick());
    }
    gpu_vblank_clear_deferred_present();
    psx_cyc_local_acc_drop();
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    if (psx_hle_scheduler_enabled()) psx_scheduler_resume_at(p);
}

int psx_netplay_rb_recover_null_pc(CPUState* cpu, u32* pc) {
    if (!psx_scheduler_top_level_resume_active()) return 0;
    const uint32_t ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t c[4] = {ra, g_rbs.last_good_bb_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
    for (uint32_t candidate : c) {
        if (!psx_resumable_pc(candidate)) continue;
        if (pc) *pc = candidate;
        rb_log("recover null-pc \xE2\x86\x92 0x%08x (ra=0x%08x sticky=0x%08x)", candidate, ra, g_rbs.last_good_bb_pc);
        g_rbs.last_good_bb_pc = in_bios_rom(candidate) ? candidate : rb_map_pc_pair(candidate);
        return 1;
    }
    rb_log("recover null-pc FAILED ra=0x%08x sticky=0x%08x", ra, g_rbs.last_good_bb_pc);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

int psx_netplay_rb_top_level_resume_active() { return psx_scheduler_top_level_resume_active(); }

CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src) {
    if (!dst || !src) return dst;
    *dst = *src;
    dst->pc = 0;
    return dst;
}

void psx_netplay_rb_poll_replay_stall() {
    if (!g_rbs.rb || !rnet_rb_is_active(g_rbs.rb) || rnet_rb_get_phase(g_rbs.rb) != kRbReplay) return;
    const uint64_t stamp = g_rbs.wire.replay_progress_ms;
    if (!stamp) return;
    const uint64_t now = rb_now_ms();
    if (now >= stamp && now - stamp >= kRbReplayStallMs) abort_episode("replay stall (no finish_frame after resume)");
}

// ---- The boot digest gate ----

void rb_boot_dig0_reset() {
    g_rbs.boot_dig0_synced = 0;
    g_rbs.boot_dig0_local_valid = g_rbs.boot_dig0_peer_valid = 0;
    g_rbs.boot_dig0_local_core = g_rbs.boot_dig0_peer_core = 0;
    g_rbs.boot_dig0_last_rexmit_ms = g_rbs.boot_dig0_missing_since_ms = 0;
    g_rbs.boot_dig0_mismatch_logged = g_rbs.boot_dig0_wait_kind_logged = 0;
}

void psx_netplay_rb_boot_dig0_note_local(uint32_t core) {
    g_rbs.boot_dig0_local_core = core;
    g_rbs.boot_dig0_local_valid = 1;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t core) {
    g_rbs.boot_dig0_peer_core = core;
    g_rbs.boot_dig0_peer_valid = 1;
}

int psx_netplay_rb_boot_dig0_gate() {
    const RbeHashConfirm* hc = g_rbs.b.hc;
    if (g_rbs.boot_dig0_synced || !g_rbs.bound || !hc || !g_rbs.snaps) return 0;
    if (!g_rbs.boot_dig0_local_valid) {
        uint32_t d = 0;
        if (!rbe_hc_local_digest(hc, 0, &d)) {
            if (g_rbs.boot_dig0_wait_kind_logged != 1) {
                g_rbs.boot_dig0_wait_kind_logged = 1;
                rb_log("boot dig0 wait \xE2\x80\x94 local dig0 not published");
            }
            return 1;
        }
        psx_netplay_rb_boot_dig0_note_local(d);
    }
    RNetSession* s = rb_session();
    if (!g_rbs.boot_dig0_peer_valid) {
        uint32_t d = 0;
        if (!rbe_hc_peer_digest(hc, 0, &d)) {
            if (g_rbs.boot_dig0_wait_kind_logged != 2) {
                g_rbs.boot_dig0_wait_kind_logged = 2;
                rb_log("boot dig0 wait \xE2\x80\x94 peer dig0 missing (rexmit local=%08x)", g_rbs.boot_dig0_local_core);
            }
            send_dig0_commit(s);
            const uint64_t now = rb_now_ms();
            if (!g_rbs.boot_dig0_missing_since_ms || now < g_rbs.boot_dig0_missing_since_ms) {
                g_rbs.boot_dig0_missing_since_ms = now ? now : 1;
                return 1;
            }
            if (now - g_rbs.boot_dig0_missing_since_ms < kRbBootDig0MissingMs) return 1;
            g_rbs.boot_dig0_synced = 1;
            rb_log("boot dig0 unconfirmed \xE2\x80\x94 the peer's digest of tick 0 never arrived; going on (the "
                   "confirmation starts at the first tick both machines report)");
            return 0;
        }
        psx_netplay_rb_boot_dig0_note_peer(d);
    }
    if (g_rbs.boot_dig0_local_core == g_rbs.boot_dig0_peer_core) {
        g_rbs.boot_dig0_wait_kind_logged = g_rbs.boot_dig0_mismatch_logged = 0;
        g_rbs.boot_dig0_last_rexmit_ms = 0;
        send_dig0_commit(s);
        g_rbs.boot_dig0_synced = 1;
        rb_log("boot dig0 synced core=%08x", g_rbs.boot_dig0_local_core);
        return 0;
    }
    send_dig0_commit(s);
    if (!g_rbs.boot_dig0_mismatch_logged) {
        g_rbs.boot_dig0_mismatch_logged = 1;
        rb_log("boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)",
               g_rbs.boot_dig0_local_core, g_rbs.boot_dig0_peer_core);
    }
    return 1;
}
