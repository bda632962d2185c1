// The coordinator's snapshot keeper: which ticks get a snapshot in the ring (every interval tick, the
// latest few between them, every tick while the tip is held or re-simulated), taking one at a guest address
// execution can resume from, the baseline pin kept outside the ring, and the pending load applied at a safe
// moment. Beside it the choice of the tick an episode loads.
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/traps.h"
#include "devices/pad.h"
#include "devices/spu.h"
#include "net/rnet_protocol.h"
#include "netplay/netplay_host.h"
#include "netplay/netplay_snap_ring.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_rb_internal.h"
#include "state/boot_state.h"

namespace {

bool episode_active() { return g_rbs.rb && rnet_rb_is_active(g_rbs.rb); }
bool tip_holding() { return g_rbs.rb && rnet_rb_is_tip_holding(g_rbs.rb); }
bool resimulating() { return g_rbs.rb && rnet_rb_is_resimulating(g_rbs.rb); }
bool pin_at(uint32_t t) { return g_rbs.pin_valid && g_rbs.pin_tick == t; }

// Both ends belong to the span: with agreed_span_lo 100 and agreed_through 110, ticks 100 and 110
// are in it and 111 is not.
bool in_agreed_span(uint32_t t) {
    return g_rbs.agreed_valid && t >= g_rbs.agreed_span_lo && t <= g_rbs.agreed_through;
}

// There is a single slot, so a new request replaces one that has not been served yet. Nothing is
// saved here: psx_netplay_rb_poll takes the snapshot once it finds a PC to resume at.
void request(uint32_t t) {
    g_rbs.pending_save_tick = t;
    g_rbs.pending_save_valid = 1;
}

// Records t as a dense tick and makes room by dropping the oldest recorded ones from the snapshot
// ring. Normally the window is rb_snap_dense() ticks. While a held tip is to be replayed again, or
// is held over an agreed tick, it widens to the whole fifo and the ticks above that floor are not
// evicted.
void tip_dense_push(uint32_t t) {
    // A zero window must leave here: the unsigned count is always >= 0, so the eviction loop below
    // would never end.
    if (rb_snap_dense() == 0) return;
    bool floor = false;
    uint32_t c = 0;
    // A replay start of 0 counts as not set. A pending replay takes precedence over the agreed
    // tick as the floor.
    if (g_rbs.tip_hold_rereplay_pending && g_rbs.tip_hold_rereplay_from) {
        floor = true;
        c = g_rbs.tip_hold_rereplay_from;
    } else if (tip_holding() && g_rbs.agreed_valid) {
        floor = true;
        c = g_rbs.agreed_through;
    }
    const uint32_t window = floor ? kRbTipDenseMax : rb_snap_dense();
    while (g_rbs.tip_dense_fifo_n >= window) {
        // The head is the next slot to write, so the oldest entry lies n slots behind it. With a
        // capacity of 8, head 2 and 5 entries, it is (2 + 8 - 5) % 8 = 5. Adding the capacity
        // first keeps the unsigned subtraction from wrapping.
        const uint32_t oldest = (g_rbs.tip_dense_fifo_head + kRbTipDenseMax - g_rbs.tip_dense_fifo_n) % kRbTipDenseMax;
        const uint32_t d = g_rbs.tip_dense_fifo[oldest];
        // Entries were pushed in order, so once the oldest is above the floor the search stops,
        // even if the fifo is still full.
        if (floor && d > c) break;
        --g_rbs.tip_dense_fifo_n;
        // A tick still needed as the pin, the episode's load or part of the agreed span leaves the
        // fifo but keeps its snapshot. From then on this fifo no longer drops it.
        const bool keep = pin_at(d) || (episode_active() && d == rnet_rb_get_load_tick(g_rbs.rb)) || in_agreed_span(d);
        if (!keep) rbe_snap_ring_drop_tick(g_rbs.snaps, d);
    }
    // With the fifo full of protected ticks, t goes unrecorded. The caller still requests its
    // snapshot, but this fifo will not be the one to evict it.
    if (g_rbs.tip_dense_fifo_n >= kRbTipDenseMax) return;
    g_rbs.tip_dense_fifo[g_rbs.tip_dense_fifo_head] = t;
    g_rbs.tip_dense_fifo_head = (g_rbs.tip_dense_fifo_head + 1) % kRbTipDenseMax;
    ++g_rbs.tip_dense_fifo_n;
}

// The snapshot of the context under the tick, resuming at pc; pads canonical first for tick 0.
bool save_into_ring(uint32_t tick, const CPUState* cpu, uint32_t pc) {
    uint32_t bios = 0, entry = 0;
    if (!rb_integrity(&bios, &entry) || !g_rbs.snaps) return false;
    // The resume PC goes into a copy, because the running machine must carry on at its own PC.
    CPUState copy = *cpu;
    copy.pc = pc;
    if (tick == 0) sio_netplay_canonicalize_session_pads();
    return netplay_snap_ring_save(g_rbs.snaps, tick, &copy, bios, entry) != 0;
}

// Bookkeeping after a successful save: the sticky PC, the mark of re-simulated ticks, the media
// checksum, and the release of the request slot.
void on_saved(uint32_t tick, uint32_t pc) {
    note_good_bb_pc(pc);
    // The mark only rises. psx_netplay_rb_request_snap later ignores ticks at or below it, so a
    // snapshot from the re-simulation is not replaced by a later request for the same tick.
    if (resimulating() && tick > g_rbs.auth_snap_through) g_rbs.auth_snap_through = tick;
    // The checksum is taken over the stored blob itself, so it covers exactly the bytes a load of
    // this tick would read.
    if (rb_fmv_media_now() && tick > 0) {
        size_t size = 0;
        if (const uint8_t* blob = rbe_snap_ring_peek(g_rbs.snaps, tick, &size))
            rb_media_crc_record(tick, static_cast<uint32_t>(size), rnet_proto_checksum(blob, size));
    }
    g_rbs.pending_save_valid = 0;
    // Deferral and failure may be logged again for the next request, while the success line stays
    // silent until rb_clear_snap_latches.
    g_rbs.snap_defer_logged = g_rbs.snap_fail_logged = 0;
    if (!g_rbs.snap_ok_logged) {
        g_rbs.snap_ok_logged = 1;
        rb_log("snap save ok tick=%u pc=0x%08x interval=%u (count=%u)", tick, pc, rb_snap_interval(),
               rbe_snap_ring_count(g_rbs.snaps));
    }
}

// Serves the waiting request in one of three ways: drops it as stale, leaves it for the next poll,
// or saves it.
void take_requested(CPUState* cpu, uint32_t hint) {
    const uint32_t t = g_rbs.pending_save_tick;
    const uint32_t sim = rb_sim_tick();
    // Once the session has moved past t, the machine no longer holds that tick's state and saving
    // it under t would mislabel it. A request for 40 is still served at sim tick 40 and dropped at
    // 41.
    if (sim > t) {
        g_rbs.pending_save_valid = 0;
        if (!g_rbs.snap_drop_logged) {
            g_rbs.snap_drop_logged = 1;
            rb_log("snap save DROP tick=%u \xE2\x80\x94 sim advanced to %u before a dispatchable PC (stale defer)", t, sim);
        }
        return;
    }
    const uint32_t pc = pick_snap_resume_pc(cpu, hint);
    if (pc == 0) {
        if (!g_rbs.snap_defer_logged) {
            g_rbs.snap_defer_logged = 1;
            rb_log("snap save DEFERRED tick=%u \xE2\x80\x94 no dispatchable PC (hint=0x%08x cpu=0x%08x irq=0x%08x check=0x%08x)",
                   t, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
        }
        // The request stays pending, so the next poll tries again, as it does after a failed save,
        // until the session moves past the tick.
        return;
    }
    if (save_into_ring(t, cpu, pc)) {
        on_saved(t, pc);
    } else if (!g_rbs.snap_fail_logged) {
        g_rbs.snap_fail_logged = 1;
        rb_log("snap save FAILED tick=%u (ring stays empty until saves succeed)", t);
    }
}

// Runs after the restored CPU has its final PC. Cycle counts, interrupts and CD deadlines kept
// outside the restored state must be brought in line with it before the guest runs.
void resync_after_restore(CPUState* cpu) {
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    // CD audio is reset only when the restored state has neither an XA stream running nor an FMV
    // stream pending. A stream in progress keeps its audio.
    if (!cdrom_xa_stream_active() && !cdrom_fmv_stream_pending()) spu_cd_audio_reset();
    netplay_host_overlay_clear_lazy_miss();
    netplay_host_on_rb_snap_loaded();
}

// Restores tick t from the pin (when it holds t) or the ring: true when the machine now holds it.
bool restore(uint32_t t, CPUState* cpu, bool from_pin) {
    uint32_t bios = 0, entry = 0;
    if (!rb_integrity(&bios, &entry)) return false;
    // The caller must have checked that the pin holds t: this branch loads whatever the pin
    // contains, without comparing ticks.
    if (from_pin) return boot_state_load_buffer(g_rbs.pin_data, g_rbs.pin_size, bios, entry, cpu) > 0;
    return netplay_snap_ring_load(g_rbs.snaps, t, cpu, bios, entry) > 0;
}

// A failed realign is only logged, while any other failed load ends the episode.
void fail_load(const char* text, bool realign) {
    if (realign) rb_log("realign FAILED \xE2\x80\x94 %s", text);
    else abort_episode(text);
}

// The resume PC of a restored snapshot of tick t, or 0 when it has none.
uint32_t fix_resume_pc(CPUState* cpu, uint32_t t, bool realign, bool tick0_rule) {
    const uint32_t snap_pc = cpu->pc;
    uint32_t pc = snap_pc;
    const bool safe = psx_resumable_pc(pc);
    // The mask clears the low 20 bits, so every address in the same 1 MB block as kRbBiosRomPc
    // counts as ROM.
    const bool rom = (pc & 0xFFF00000u) == kRbBiosRomPc;
    if (t == 0 && tick0_rule && safe && !rom) {
        // A tick-0 snapshot resumes in BIOS ROM only: the game's code may not be loaded yet on the peer.
        pc = pick_boot_resume_pc(cpu, snap_pc);
        // With no candidate in ROM the load goes on at the ROM address itself, so a tick-0
        // snapshot with a game PC is not refused.
        if (pc == 0) pc = kRbBiosRomPc;
        rb_log("snap tick=0 rejected game pc=0x%08x -> 0x%08x", snap_pc, pc);
    } else if (!safe) {
        // The snapshot's own PC is passed as the hint, but it has just failed the resumable test,
        // so a replacement must come from the other candidates.
        pc = pick_snap_resume_pc(cpu, snap_pc);
        if (pc == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", t, snap_pc);
            fail_load(text, realign);
            return 0;
        }
    }
    if (pc != snap_pc) rb_log("snap pc rewrite tick=%u snap=0x%08x -> 0x%08x", t, snap_pc, pc);
    cpu->pc = pc;
    note_good_bb_pc(pc);
    return pc;
}

// Records where to resume without running anything: psx_netplay_rb_flush_resume starts the guest
// later. With live set, that flush also waits for a frame to be admitted. The tip flag is cleared,
// so nothing of an earlier tip resume carries over.
void set_pending_resume(uint32_t pc, bool live = false) {
    g_rbs.pending_resume_pc = pc;
    g_rbs.pending_resume_valid = 1;
    g_rbs.pending_resume_live = live ? 1 : 0;
    g_rbs.pending_resume_tip = 0;
}

// The load tick is also pinned, so that eviction from the ring cannot take away the state the
// episode started from.
void mark_episode_load(uint32_t t) {
    g_rbs.episode_load_tick = t;
    g_rbs.episode_snap_applied = 1;
    rb_pin_from_ring(t);
}

// The ownership chain asked to continue from the agreed tick without reloading when the pin holds it.
bool skip_snap(CPUState* cpu, uint32_t t) {
    // Cleared first, so the shortcut is tried once. A false result sends the caller on to the
    // ordinary load. True means the load has been dealt with, even if that was by aborting the
    // episode.
    g_rbs.ownership_skip_snap = 0;
    const bool from_pin = pin_at(t) && g_rbs.pin_data;
    if (!restore(t, cpu, from_pin)) {
        rb_log("ownership skip-snap FAILED load=%u \xE2\x80\x94 fall through", t);
        return false;
    }
    if (!from_pin) rb_pin_from_ring(t);
    const uint32_t snap_pc = cpu->pc;
    uint32_t pc = snap_pc;
    if (!psx_resumable_pc(pc)) pc = pick_snap_resume_pc(cpu, snap_pc);
    if (pc == 0) {
        rb_log("ownership skip-snap FAILED load=%u \xE2\x80\x94 no safe resume pc", t);
        abort_episode("ownership skip-snap: no resume pc");
        return true;
    }
    cpu->pc = pc;
    resync_after_restore(cpu);
    g_rbs.resim_audit_valid = 0;
    g_rbs.pending_load_valid = 0;
    set_pending_resume(pc);
    g_rbs.episode_snap_applied = 1;
    g_rbs.episode_load_tick = t;
    // The machine holds the state at the end of t, so the next frame to run is t + 1: a load of
    // 120 sets the session to 121.
    rnet_session_set_sim_tick(rb_session(), t + 1);
    // The machine goes on from t, so its digests of later ticks belong to the timeline it leaves: kept, they
    // would confirm ticks it has still to run (and a match that ends here would report them confirmed).
    if (g_rbs.b.hc) rbe_hc_prime_after_keeping_peer(g_rbs.b.hc, t);
    rb_log("ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)", t, pc, t + 1);
    maybe_send_baseline();
    return true;
}

}  // namespace

// ---- Requests and takes ----

void psx_netplay_rb_request_snap(uint32_t t) {
    // Noted before any early return, so the newest finished tick is known even when no snapshot is
    // taken. The any_finished test lets the first tick replace whatever value was left there.
    if (!g_rbs.any_finished || t > g_rbs.newest_finished_tick) g_rbs.newest_finished_tick = t;
    g_rbs.any_finished = 1;
    if (!g_rbs.snaps || pin_at(t)) return;
    // The episode's load tick is not saved again, since the episode builds on the snapshot it
    // already has.
    if (episode_active() && t == rnet_rb_get_load_tick(g_rbs.rb)) return;
    if (resimulating()) return request(t);
    // Zero means no mark. With the mark at 50, a request for 50 is ignored and one for 51 goes on.
    if (g_rbs.auth_snap_through && g_rbs.auth_snap_through >= t) return;
    if (tip_holding() && rb_snap_dense()) {
        // Every tick of a held tip is kept, but only those between interval ticks are dense ones to drop
        // again: an interval tick is where the digests move the agreed tick on both machines, so the load
        // that a peer's refusal (its frontier) points at.
        if (!rb_on_interval(t)) tip_dense_push(t);
        return request(t);
    }
    if (rb_fmv_media_now()) {
        const uint32_t m = fmv_media_snap_interval();
        // During media only multiples of m are saved: with m = 4, tick 8 is and tick 9 is not. An
        // m of 0 or 1 saves every tick, and the m > 1 test also prevents a division by zero.
        if (m > 1 && t % m) return;
        request(t);
        if (t > g_rbs.fmv_dense_through) g_rbs.fmv_dense_through = t;
        return;
    }
    const uint32_t s = rb_sim_tick();
    // The media phase is over if no end was recorded, or at the earlier of two limits. With media
    // ending at 1000 and lockstep until 1100, that is tick 1132 (1100 + 32). With lockstep until
    // 1500 it is 1332 (1000 + 332).
    const bool fmv_over = !g_rbs.fmv_media_end_sim || s >= g_rbs.fmv_lockstep_until + 32 || s >= g_rbs.fmv_media_end_sim + 332;
    if (s >= g_rbs.fmv_settle_until && !g_rbs.post_fmv_platform_nondet && !g_rbs.fmv_unmatched_desync && fmv_over) {
        // Interval ticks bypass the dense fifo, so its window does not evict them. The ticks
        // between them enter it and are dropped again as newer ones arrive.
        if (rb_on_interval(t)) return request(t);
        if (rb_snap_dense() == 0) return;
        tip_dense_push(t);
        return request(t);
    }
    // Around media, until things have settled, every tick is saved regardless of the interval.
    request(t);
    if (t > g_rbs.fmv_dense_through) g_rbs.fmv_dense_through = t;
}

// The save comes before the load, because applying the load replaces the state the save is meant
// to capture. Only a live realign is applied from here; another pending load is left waiting.
void psx_netplay_rb_poll(CPUState* cpu, u32 hint_pc) {
    if (!g_rbs.snaps || !cpu) return;
    uint32_t bios = 0, entry = 0;
    if (g_rbs.pending_save_valid && rb_integrity(&bios, &entry)) take_requested(cpu, hint_pc);
    if (g_rbs.pending_load_valid && g_rbs.live_realign_pending) rb_try_apply_pending_load(cpu);
}

// The snapshot is not guaranteed: the request rules may refuse the tick, and without a usable PC
// the request stays pending. The poll may also apply a waiting realign.
void rb_take_snap_now(uint32_t tick) {
    psx_netplay_rb_request_snap(tick);
    if (CPUState* cpu = rb_cpu()) psx_netplay_rb_poll(cpu, pick_snap_resume_pc(cpu, 0));
}

// Saves directly, without the request rules, the pending slot or the bookkeeping of on_saved.
// Returns 0 when the ring took the snapshot and -1 otherwise.
int rb_host_save_state(void*, uint32_t tick) {
    CPUState* cpu = rb_cpu();
    uint32_t bios = 0, entry = 0;
    if (!cpu || !g_rbs.snaps || !rb_integrity(&bios, &entry)) return -1;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (pc == 0 || !save_into_ring(tick, cpu, pc)) return -1;
    return 0;
}

void rb_clear_snap_latches() {
    g_rbs.snap_drop_logged = g_rbs.snap_defer_logged = g_rbs.snap_fail_logged = g_rbs.snap_ok_logged = 0;
}

// Only the record of the dense ticks is forgotten. Their snapshots stay in the ring, and this fifo
// will no longer drop them.
void rb_tip_dense_clear() {
    g_rbs.tip_dense_fifo_head = g_rbs.tip_dense_fifo_n = 0;
}

// ---- The baseline pin ----

void rb_pin_free() {
    // Only the contents are given up: the block and its capacity remain for the next pin.
    g_rbs.pin_size = 0;
    g_rbs.pin_valid = 0;
    g_rbs.pin_tick = 0;
}

// Invalidates the current pin and returns a block of at least size bytes, or null. The block only
// grows, and the old bytes are not carried over, so the source of the new pin must not lie in the
// pin itself.
uint8_t* rb_pin_block(size_t size) {
    rb_pin_free();
    if (g_rbs.pin_capacity < size) {
        std::free(g_rbs.pin_data);
        g_rbs.pin_data = static_cast<uint8_t*>(std::malloc(size));
        g_rbs.pin_capacity = g_rbs.pin_data ? size : 0;
    }
    return g_rbs.pin_data;
}

namespace {

// The caller must first have obtained a large enough block from rb_pin_block, which leaves the pin
// invalid until this copy is complete.
void pin_copy_of(uint32_t tick, const uint8_t* blob, size_t size) {
    std::memcpy(g_rbs.pin_data, blob, size);
    g_rbs.pin_size = size;
    g_rbs.pin_tick = tick;
    g_rbs.pin_valid = 1;
}

}  // namespace

void rb_pin_from_ring(uint32_t tick) {
    size_t size = 0;
    const uint8_t* blob = rbe_snap_ring_peek(g_rbs.snaps, tick, &size);
    // The order of the tests matters: when the ring lacks the tick, the existing pin is untouched,
    // because rb_pin_block, which invalidates it, is reached only with a blob to copy.
    if (!blob || !size || !rb_pin_block(size)) return;
    pin_copy_of(tick, blob, size);
    rb_log("baseline pinned tick=%u bytes=%zu", tick, size);
}

// The snapshot is written into the ring's spare block and stored in the ring; the pin is a copy of it in
// the pin's own block.
int rb_pin_from_cpu(uint32_t tick) {
    CPUState* cpu = rb_cpu();
    uint32_t bios = 0, entry = 0;
    if (!cpu || !rb_integrity(&bios, &entry)) return 0;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (pc == 0) return 0;
    CPUState copy = *cpu;
    copy.pc = pc;
    uint8_t* blob = nullptr;
    size_t size = 0;
    uint64_t tag = 0;
    const bool taken = g_rbs.snaps ? netplay_snap_ring_take(g_rbs.snaps, &copy, bios, entry, &blob, &size, &tag)
                                   : boot_state_save_buffer_raw(&copy, bios, entry, &blob, &size);
    if (!taken) return 0;
    if (!rb_pin_block(size)) {
        std::free(blob);
        return 0;
    }
    // The pin is copied while the blob still belongs to this function. Once the ring has stored
    // it, the ring owns it; if the ring refuses it, it is freed here.
    pin_copy_of(tick, blob, size);
    uint32_t dropped = 0;
    if (g_rbs.snaps) {
        if (!rbe_snap_ring_store_tagged(g_rbs.snaps, tick, blob, size, tag)) std::free(blob);
        // The state just stored becomes the new starting point, so snapshots of later ticks from
        // before it must not be loaded any more.
        dropped = rbe_snap_ring_drop_after(g_rbs.snaps, tick);
    } else {
        std::free(blob);
    }
    // Raising the mark keeps an ordinary request from replacing this snapshot.
    if (tick > g_rbs.auth_snap_through) g_rbs.auth_snap_through = tick;
    const uint32_t core = netplay_core_digest(&copy);
    // The comparison needs an audit of this very tick, and a difference is logged once per tick.
    // The digest is of the copy, whose PC may not be the live one.
    if (g_rbs.resim_audit_valid && g_rbs.resim_audit_sim == tick && g_rbs.resim_audit_core != core &&
        g_rbs.pin_skew_logged != tick) {
        g_rbs.pin_skew_logged = tick;
        rb_log("PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x \xE2\x80\x94 pc substitution shifts digest at save",
               tick, core, g_rbs.resim_audit_core, cpu->pc, pc);
    }
    rb_log("baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; dropped_after=%u)", tick, size, core,
           dropped);
    return 1;
}

// ---- The pending load ----

void rb_try_apply_pending_load(CPUState* cpu) {
    uint32_t bios = 0, entry = 0;
    if (!g_rbs.snaps || !cpu || !g_rbs.pending_load_valid || !rb_integrity(&bios, &entry)) return;
    // Only a stale snapshot in a tip extension goes round again, with an earlier load tick. Every
    // other path returns.
    for (;;) {
        const uint32_t t = g_rbs.pending_load_tick;
        const bool realign = g_rbs.live_realign_pending != 0;
        // A tip extension without a realign is handed over before anything is restored, so the
        // live state remains in place.
        if (!realign && g_rbs.tip_extend_rereplay) {
            tip_extend_keep_live(t);
            return;
        }
        // A key-frame episode whose key frame is still to come loads the host's machine, not this one's pin
        // of the tick, which the host's probe found different.
        const bool awaiting_kf = g_rbs.wire.media_kf_episode && !g_rbs.wire.media_kf_ready;
        // The shortcut needs the agreed tick to be exactly the load tick, with no realign and no
        // key frame outstanding. Otherwise the flag is cleared, so it cannot apply to a later
        // load.
        if (g_rbs.ownership_skip_snap) {
            if (!realign && !awaiting_kf && g_rbs.agreed_valid && g_rbs.agreed_through == t) {
                if (skip_snap(cpu, t)) return;
            } else {
                g_rbs.ownership_skip_snap = 0;
            }
        }
        // The load stays pending, so a later call can apply it once the key frame is ready.
        if (awaiting_kf) return;

        // An ordinary episode load reads the ring even when the pin holds the same tick.
        const bool from_pin =
            pin_at(t) && g_rbs.pin_data && (g_rbs.wire.media_kf_episode || realign || g_rbs.tip_extend_rereplay);
        if (!restore(t, cpu, from_pin)) {
            rb_log("snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)", t, pin_at(t) ? 1 : 0,
                   rbe_snap_ring_has(g_rbs.snaps, t), rbe_snap_ring_count(g_rbs.snaps),
                   rbe_snap_ring_newest_tick(g_rbs.snaps));
            g_rbs.live_realign_pending = 0;
            if (!realign) abort_episode("snap load failed");
            return;
        }
        cpu->pc = rb_map_pc_pair(cpu->pc);
        // The audit is read before its flag is cleared below. It counts only if it describes the
        // tick being loaded, since digests of different ticks cannot be compared.
        const bool audit = g_rbs.resim_audit_valid && g_rbs.resim_audit_sim == t;
        const uint32_t audit_core = g_rbs.resim_audit_core;
        g_rbs.pending_load_valid = 0;
        g_rbs.live_realign_pending = 0;
        g_rbs.resim_audit_valid = 0;

        const uint32_t snap_pc = cpu->pc;
        const uint32_t pc = fix_resume_pc(cpu, t, realign, true);
        if (pc == 0) return;
        resync_after_restore(cpu);

        if (audit) {
            const uint32_t core = netplay_core_digest(cpu);
            if (core != audit_core) {
                char line[192];
                std::snprintf(line, sizeof line,
                              "SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x src=%s \xE2\x80\x94 loaded snap differs from just-simulated state",
                              t, core, audit_core, pc, snap_pc, from_pin ? "pin" : "ring");
                if (g_rbs.tip_extend_rereplay) {
                    rbe_snap_ring_drop_tick(g_rbs.snaps, t);
                    // The mark falls below the dropped tick, so that tick may be requested again:
                    // with t = 90, a mark of 92 becomes 89. At t = 0 it stays 0 instead of
                    // wrapping.
                    if (g_rbs.auth_snap_through >= t) g_rbs.auth_snap_through = t ? t - 1 : 0;
                    const uint32_t load = g_rbs.episode_load_tick;
                    if (t != 0 && load != 0 && load < t && (pin_at(load) || rbe_snap_ring_has(g_rbs.snaps, load))) {
                        rb_log("%s \xE2\x80\x94 drop poison; fallback load=%u", line, load);
                        g_rbs.pending_load_tick = load;
                        g_rbs.pending_load_valid = 1;
                        g_rbs.pending_resume_valid = 0;
                        g_rbs.episode_snap_applied = 0;
                        continue;
                    }
                    rb_log("%s \xE2\x80\x94 drop poison; no fallback (abort)", line);
                    g_rbs.tip_extend_rereplay = 0;
                    abort_episode("tip-extend SNAP-STALE: no safe fallback");
                    return;
                }
                rb_log("%s", line);
            }
        }

        set_pending_resume(pc, realign);
        if (realign) {
            realign_invalidate_evidence(t);
            rb_log("realign applied tick=%u pc=0x%08x core=%08x cd=%08x", t, pc, netplay_core_digest(cpu),
                   netplay_cdrom_digest());
            // When the episode in its baseline phase loads this same tick, the realign serves as
            // its load too, and the baseline can be sent without a second restore.
            if (episode_active() && rnet_rb_get_phase(g_rbs.rb) == kRbBaseline && rnet_rb_get_load_tick(g_rbs.rb) == t) {
                mark_episode_load(t);
                rb_log("realign also episode snap load=%u (handshake)", t);
                maybe_send_baseline();
            }
            return;
        }
        if (g_rbs.tip_extend_rereplay) {
            g_rbs.tip_extend_rereplay = 0;
            rb_log("tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)", t, pc, g_rbs.episode_load_tick);
            arm_rereplay_after_load(t);
            return;
        }
        mark_episode_load(t);
        rb_log("snap applied tick=%u pc=0x%08x (resume deferred)", t, pc);
        if (rb_fmv_media_now()) {
            if (!g_rbs.was_in_fmv) {
                g_rbs.was_in_fmv = 1;
                rb_log("FMV rewind-defer ON (depth24/mdec; media_kf=%d)", g_rbs.wire.media_kf_episode);
            }
            // Widens the known media range to include t, with a low end of 0 meaning not set. A
            // range of 300 to 340 and a load of 280 give 280 to 340.
            if (g_rbs.fmv_media_lo == 0 || t < g_rbs.fmv_media_lo) g_rbs.fmv_media_lo = t;
            if (t > g_rbs.fmv_media_hi) g_rbs.fmv_media_hi = t;
            // Without a key frame, an episode that lands in media is abandoned for a realign. Tick
            // 0 is exempt.
            if (!g_rbs.wire.media_kf_episode && t != 0) {
                char text[64];
                std::snprintf(text, sizeof text, "episode load into FMV media (load=%u)", t);
                abort_episode_realign(text);
                return;
            }
        }
        maybe_send_baseline();
        return;
    }
}

// ---- The media checksum ring ----

void rb_media_crc_clear() {
    // The entries are not erased: with a count of 0 the searches below do not reach them.
    g_rbs.media_crc_head = g_rbs.media_crc_n = 0;
    g_rbs.media_crc_peer_match_through = 0;
}

// Keeps one entry per tick: a tick recorded again, as after a re-simulation, is updated in place.
// The search runs from the newest entry back.
void rb_media_crc_record(uint32_t tick, uint32_t size, uint32_t crc) {
    for (uint32_t k = 0; k < g_rbs.media_crc_n; ++k) {
        RbMediaCrc& e = g_rbs.media_crc[(g_rbs.media_crc_head + kRbMediaCrcEntries - 1 - k) % kRbMediaCrcEntries];
        if (e.tick == tick) {
            e.size = size;
            e.crc = crc;
            return;
        }
    }
    // In a full ring the head is at the oldest entry, which this write replaces, and the count
    // stays at the capacity.
    g_rbs.media_crc[g_rbs.media_crc_head] = RbMediaCrc{tick, size, crc};
    g_rbs.media_crc_head = (g_rbs.media_crc_head + 1) % kRbMediaCrcEntries;
    if (g_rbs.media_crc_n < kRbMediaCrcEntries) ++g_rbs.media_crc_n;
}

// Tells only whether the tick is still among the recorded entries; one that has been overwritten
// by newer ticks gives 0.
int rb_media_crc_has(uint32_t tick) {
    for (uint32_t k = 0; k < g_rbs.media_crc_n; ++k)
        if (g_rbs.media_crc[(g_rbs.media_crc_head + kRbMediaCrcEntries - 1 - k) % kRbMediaCrcEntries].tick == tick)
            return 1;
    return 0;
}
