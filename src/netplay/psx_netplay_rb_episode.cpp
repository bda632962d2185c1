// The steps of one rollback episode after its rows are sealed: arming each replay tick with the sealed
// rows, the audit line of a replayed tick, the verify at the tip, and the abort that ends an episode
// without a commit.
#include <cstdio>

#include "core/clock.h"
#include "core/scheduler.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_rb_internal.h"

namespace {

// The digest a replayed tick is audited with: the resume PC replaced by the sticky one when only that one
// is a safe resume PC, so the audit does not move with where the frame happened to stop.
uint32_t audit_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    CPUState copy = *cpu;
    if (!rb_safe_resume_pc(copy.pc) && rb_safe_resume_pc(g_rbs.last_good_bb_pc)) copy.pc = g_rbs.last_good_bb_pc;
    return netplay_core_digest(&copy);
}

void send_sync(uint32_t episode, uint32_t a, uint32_t b, int32_t c, uint8_t slot, RbSyncKind kind, uint8_t flags) {
    if (RNetSession* s = rb_session()) rnet_session_send_rb_sync(s, episode, a, b, c, slot, kind, flags);
}

}  // namespace

void clear_episode_wire_state() { g_rbs.wire = RbEpisodeWire{}; }

int log_resim_tick_audit(uint32_t t, const char* tag) {
    const CPUState* cpu = rb_cpu();
    uint32_t dig = 0;
    const bool arm = tag && tag[0] == 'a' && tag[1] == 'r' && tag[2] == 'm' && tag[3] == '\0';
    if (arm && t > 0 && g_rbs.resim_audit_valid && g_rbs.resim_audit_sim == t - 1) {
        dig = g_rbs.resim_audit_core;
    } else {
        dig = audit_digest(cpu);
        if (!arm && cpu) {
            g_rbs.resim_audit_valid = 1;
            g_rbs.resim_audit_sim = t;
            g_rbs.resim_audit_core = dig;
        }
    }
    char rows[8 * 16] = "";
    size_t n = 0;
    for (int slot = 0; slot < rb_players() && slot < 8; ++slot) {
        RbeInputFrame f{};
        const bool have = rnet_rb_get_sealed_frame(g_rbs.rb, static_cast<uint32_t>(slot), t, &f) && f.valid;
        const int w = have ? std::snprintf(rows + n, sizeof rows - n, " s%d=%04x%s", slot, f.buttons, f.analog ? "A" : "")
                           : std::snprintf(rows + n, sizeof rows - n, " s%d=----", slot);
        if (w > 0) n += static_cast<size_t>(w);
        if (n >= sizeof rows) break;
    }
    rb_log("audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu%s", tag, t, dig, dig,
           static_cast<unsigned long long>(psx_get_cycle_count()), rows);
    return 1;
}

int arm_replay_tick(uint32_t t) {
    const PsxNetplayRbBinding& b = g_rbs.b;
    if (g_rbs.rb && b.apply_frame_slot) {
        if (b.publish_history) b.publish_history(t);
        for (int slot = 0; slot < rb_players() && slot < 8; ++slot) {
            RbeInputFrame f{};
            if (rnet_rb_get_sealed_frame(g_rbs.rb, static_cast<uint32_t>(slot), t, &f) && f.valid)
                b.apply_frame_slot(slot, t, f.buttons, f.stick_x, f.stick_y, f.analog);
        }
    }
    ++g_rbs.stat_replay_ticks;
    ++g_rbs.stat_replay_ticks_total;
    g_rbs.needs_advance = 1;
    g_rbs.wire.replay_progress_ms = rb_now_ms();
    rb_log("arm sim=%u (target=%u)", t, rnet_rb_get_target_tick(g_rbs.rb));
    log_resim_tick_audit(t, "arm");
    return 1;
}

void enter_verify_at_tip(uint32_t tip) {
    RNetSession* s = rb_session();
    if (!g_rbs.bound || !s || !g_rbs.rb) return;
    if (!rb_pin_from_cpu(tip)) rb_log("verify tip pin FAILED tip=%u", tip);
    g_rbs.wire.post_av = netplay_av_digest();
    const uint32_t cd = netplay_cdrom_digest();
    g_rbs.post_digest = 0;
    if (const CPUState* cpu = rb_cpu()) {
        log_cpu_digest_split("post", cpu);
        CPUState copy = *cpu;
        copy.pc = 0;
        NetplayCoreDigestParts p{};
        netplay_core_digest_parts(&copy, &p);
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        g_rbs.post_digest = p.core;
        rb_log("post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x ram=%08x "
               "dirty=%08x spad=%08x dma=%08x sio=%08x sioP=%08x/%08x/%08x/%08x/%08x",
               p.core, netplay_aux_digest(), p.core, netplay_master_digest(&copy), p.cpu, p.clk, p.tim, p.ram, p.dirty,
               netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), sio.part[0], sio.part[1],
               sio.part[2], sio.part[3], sio.part[4]);
    }
    g_rbs.wire.post_target = tip;
    rnet_rb_set_phase(g_rbs.rb, kRbVerify);
    g_rbs.wire.verify_wait_ms = rb_now_ms();
    rnet_session_send_rb_post(s, rnet_rb_get_epoch_id(g_rbs.rb), tip, g_rbs.post_digest, g_rbs.wire.post_av, 1);
    g_rbs.wire.local_post_sent = 1;
    g_rbs.wire.post_rexmit_logged = 0;
    rb_log("post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)", tip, g_rbs.post_digest, g_rbs.wire.post_av, cd,
           g_rbs.wire.peer_post_ok);
    if (g_rbs.wire.peer_post_ok) rb_decide_verify();
}

void rb_decide_verify() {
    if (!g_rbs.rb || !g_rbs.wire.local_post_sent || !g_rbs.wire.peer_post_ok) return;
    if (g_rbs.post_digest == g_rbs.peer_post_digest && g_rbs.wire.post_av == g_rbs.wire.peer_post_av) {
        ownership_on_post_match(rnet_rb_get_target_tick(g_rbs.rb));
        return;
    }
    char text[80];
    if (g_rbs.post_digest != g_rbs.peer_post_digest)
        std::snprintf(text, sizeof text, "post core diverge local=%08x peer=%08x", g_rbs.post_digest, g_rbs.peer_post_digest);
    else
        std::snprintf(text, sizeof text, "post av diverge local=%08x peer=%08x", g_rbs.wire.post_av, g_rbs.wire.peer_post_av);
    rnet_rb_on_post_diverge(g_rbs.rb);
    abort_episode_realign(text);
}

void abort_episode(const char* reason) {
    rb_log("episode ABORT \xE2\x80\x94 %s", reason ? reason : "");
    const bool active = g_rbs.rb && rnet_rb_is_active(g_rbs.rb);
    if (active && !g_rbs.abort_from_peer) {
        const uint32_t id = rnet_rb_get_epoch_id(g_rbs.rb);
        for (int copy = 0; copy < 3; ++copy)
            send_sync(id, g_rbs.abort_wire_class, g_rbs.abort_wire_realign_tick, 0, 0, kRbSyncAbort, 0);
    }
    g_rbs.abort_wire_class = 1;
    g_rbs.abort_wire_realign_tick = 0;
    np_sched_note_episode_boundary();
    if (!g_rbs.live_realign_pending) g_rbs.pending_load_valid = 0;
    g_rbs.pending_resume_valid = 0;
    g_rbs.empty_span_verify_pending = 0;
    g_rbs.episode_snap_applied = 0;
    g_rbs.needs_advance = 0;
    g_rbs.episode_baseline_matched = 0;
    g_rbs.tip_hold_rereplay_pending = 0;
    g_rbs.tip_hold_rereplay_from = 0;
    g_rbs.tip_extend_rereplay = 0;
    g_rbs.tip_extend_prime_tick = 0;
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    g_rbs.ownership_skip_snap = 0;
    g_rbs.replay_catchup_cap = 0;
    if (g_rbs.rb && rnet_rb_is_active(g_rbs.rb)) {
        rnet_rb_set_phase(g_rbs.rb, kRbAbort);
        rnet_rb_session_reset(g_rbs.rb);
    }
}
