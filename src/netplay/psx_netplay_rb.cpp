// The rollback coordinator: its binding to the front, start, shutdown and cold reset, the episode record's
// host callbacks, the replay loop's admission and finish of one frame, and the queries the rest of the
// system reads. The episode itself, the snapshots and the resume after a load live in the neighbouring
// psx_netplay_rb_*.cpp files, all on the one state record below.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_clock.h"
#include "cdrom/crc32.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "gpu/vram_dirty.h"
#include "netplay/netplay_input_hist.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_rb_internal.h"
#include "state/boot_state.h"

// Runs the replay of a rollback episode on this one record, which the neighbouring rollback files
// also use. The engine's load hook only notes a tick. psx_netplay_rb_try_admit applies that load,
// moves the episode from baseline to replay and arms a tick; the guest frame then runs, and
// psx_netplay_rb_finish_frame snapshots it, advances the session and arms the next tick or enters
// verification at the target. The needs_advance flag links the two: set while an armed tick waits
// to be finished. A binding must be in place before start, and start shuts down whatever ran
// before.
PsxNetplayRbState g_rbs;

namespace {

// Null selects the host's monotonic clock. It lives outside g_rbs, so a replacement clock survives
// shutdown and start.
uint64_t (*s_clock)() = nullptr;

// Settings of the process: read once, kept across matches.
struct RbSettings {
    // Set before the environment is parsed, so a later change of a variable has no effect on this
    // process.
    int read = 0;
    uint32_t interval = 16;
    uint32_t dense = 8;
    bool media_kf = true;
};
RbSettings s_settings;

void read_settings() {
    if (s_settings.read) return;
    s_settings.read = 1;
    // Leaves the default in place unless the whole text is a decimal in range. The first character
    // is checked because strtoul itself accepts leading spaces and signs. For
    // PSX_NET_SNAP_INTERVAL, "12" gives 12, while "40" (above 32) and "12x" both leave 16.
    auto decimal = [](const char* name, uint32_t lo, uint32_t hi, uint32_t* out) {
        const char* v = std::getenv(name);
        if (!v || !*v) return;
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        if (*end == '\0' && v[0] >= '0' && v[0] <= '9' && n >= lo && n <= hi) *out = static_cast<uint32_t>(n);
    };
    decimal("PSX_NET_SNAP_INTERVAL", 1, 32, &s_settings.interval);
    decimal("PSX_NET_SNAP_DENSE", 0, 24, &s_settings.dense);
    const char* kf = std::getenv("PSX_NET_FMV_MEDIA_KF");
    // Only a value beginning with 0 turns this off; unset, empty or any other text leaves it on.
    s_settings.media_kf = !(kf && kf[0] == '0');
}

// The engine exists only after a start that succeeded, so this stays false when creating the ring
// or the engine failed.
bool engine_ready() { return g_rbs.bound && rb_session() && g_rbs.rb; }

// Shutdown keeps nothing of a match but these.
void reset_state() {
    // The record owns this heap block; assigning a fresh record first would lose the only pointer
    // to it.
    std::free(g_rbs.pin_data);
    g_rbs = PsxNetplayRbState{};
}

// Restores nothing here. The tick is parked in the record, and psx_netplay_rb_try_admit has it
// applied on a later call, between guest frames. Until then psx_netplay_rb_load_pending reports 1.
int host_load_state(void*, uint32_t tick) {
    g_rbs.pending_load_tick = tick;
    g_rbs.pending_load_valid = 1;
    return 0;
}

// Nothing to step: replayed ticks run as ordinary guest frames between psx_netplay_rb_try_admit
// and psx_netplay_rb_finish_frame.
int host_advance_sim(void*, uint32_t) { return 0; }

uint32_t host_state_digest(void*) {
    CPUState* cpu = rb_cpu();
    return cpu ? netplay_core_digest(cpu) : 0;
}

// The session's record of a seat's input for the tick as an arrived frame, promoted into the history: true
// when the session held a valid one and the history took it.
bool promote_from_session(int slot, uint32_t tick, RbeInputFrame* out) {
    RNetSession* s = rb_session();
    if (!s || slot < 0 || !g_rbs.b.hist) return false;
    // The session stores inputs by wire tick, the history by simulation tick. The lookup uses the
    // converted number, but the frame below is stamped with the simulation tick.
    const uint32_t wire = np_sched_wire_for_sim(tick);
    RNetInputRecord rec{};
    const int local = g_rbs.b.local_slot && *g_rbs.b.local_slot == slot;
    const int have = local ? rnet_session_peek_input(s, slot, wire, &rec) : rnet_session_peek_remote_input(s, slot, wire, &rec);
    if (!have || !rec.valid || rec.payload_len < sizeof(PsxNetPad)) return false;
    PsxNetPad pad;
    std::memcpy(&pad, rec.payload, sizeof pad);
    RbeInputFrame f;
    netplay_ih_pad_to_frame(&pad, tick, 0, &f);
    // The history has the last word: when it refuses the frame, out stays untouched and the caller
    // falls back to what the history holds.
    if (!rbe_ih_promote(g_rbs.b.hist, slot, &f)) return false;
    if (out) *out = f;
    return true;
}

bool host_get_input_row(void*, uint32_t slot, uint32_t tick, RbeInputFrame* out) {
    if (!g_rbs.b.hist || !out) return false;
    const int seat = static_cast<int>(slot);
    // The order matters. An input that arrived must win over a prediction already in the history,
    // so the session is asked first. Next comes the stored frame, and an idle frame is invented
    // only when neither has one.
    if (g_rbs.bound && seat >= 0 && promote_from_session(seat, tick, out)) return true;
    if (rbe_ih_get(g_rbs.b.hist, seat, tick, out)) return true;
    return rbe_ih_invent_idle(g_rbs.b.hist, seat, tick, out) != 0;
}

// A slot is confirmed at a tick by an input that arrived (in the session or already promoted).
bool slot_confirmed(int slot, uint32_t tick) {
    if (promote_from_session(slot, tick, nullptr)) return true;
    RbeInputFrame f;
    // An invented frame is a prediction and does not count, even though the history returns it for
    // the tick.
    return rbe_ih_get(g_rbs.b.hist, slot, tick, &f) && f.valid && !f.invented;
}

uint32_t crc_of(const void* data, size_t n) { return ~crc32_update(0xFFFFFFFFu, data, n); }

}  // namespace

// ---- Shared steps ----

uint64_t rb_now_ms() { return s_clock ? s_clock() : psx_host_mono_ms(); }

// The binding holds the address of the front's session pointer, so each call sees its present
// value. A session that has gone reads as null without a new bind.
RNetSession* rb_session() { return g_rbs.bound && g_rbs.b.session ? *g_rbs.b.session : nullptr; }

CPUState* rb_cpu() { return g_rbs.bound && g_rbs.b.cpu ? *g_rbs.b.cpu : nullptr; }

// On false both outputs are left as they were, so callers must test the result before using them.
bool rb_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (!g_rbs.bound || !g_rbs.b.bios_checksum || !g_rbs.b.entry_pc) return false;
    *bios_checksum = *g_rbs.b.bios_checksum;
    *entry_pc = *g_rbs.b.entry_pc;
    return true;
}

// Falls back to two seats when nothing is bound or the bound count is not positive.
int rb_players() {
    const int n = g_rbs.bound && g_rbs.b.players ? *g_rbs.b.players : 0;
    return n > 0 ? n : 2;
}

uint32_t rb_sim_tick() {
    RNetSession* s = rb_session();
    return s ? rnet_session_sim_tick(s) : 0;
}

void rb_log(const char* fmt, ...) {
    std::fputs("tessaly: rb ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

uint32_t rb_snap_interval() {
    read_settings();
    return s_settings.interval;
}

uint32_t rb_snap_dense() {
    read_settings();
    return s_settings.dense;
}

bool rb_media_kf_on() {
    read_settings();
    return s_settings.media_kf;
}

// With the default interval of 16 this holds for ticks 0, 16, 32 and so on; an interval of 1 takes
// every tick.
bool rb_on_interval(uint32_t tick) {
    const uint32_t i = rb_snap_interval();
    return i <= 1 || tick % i == 0;
}

void psx_netplay_rb_set_clock(uint64_t (*now_ms)()) { s_clock = now_ms; }

// ---- Lifecycle ----

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
    if (!binding) {
        g_rbs.b = PsxNetplayRbBinding{};
        g_rbs.bound = 0;
        return;
    }
    // The structure is copied, so the caller's own may go away, but the variables its pointers
    // name must outlive the binding.
    g_rbs.b = *binding;
    g_rbs.bound = 1;
}

// Forgets pending saves, loads, resumes and episode leftovers, yet keeps the engine, the snapshot
// ring and the binding. Shutdown uses it as one of its steps.
void psx_netplay_rb_cold_reset() {
    rb_tip_dense_clear();
    clear_episode_wire_state();
    rb_pin_free();
    rb_boot_dig0_reset();
    g_rbs.stat_replay_ticks = g_rbs.stat_replay_ticks_total = 0;
    g_rbs.pending_save_valid = 0;
    g_rbs.pending_save_tick = 0;
    g_rbs.pending_load_valid = 0;
    g_rbs.pending_load_tick = 0;
    g_rbs.pending_resume_valid = 0;
    g_rbs.pending_resume_pc = 0;
    g_rbs.pending_resume_tip = 0;
    g_rbs.live_realign_pending = 0;
    rb_fmv_reset();
    g_rbs.last_good_bb_pc = 0;
    g_rbs.follow_nack_pending = 0;
    g_rbs.follow_nack_sends = 0;
    g_rbs.stash_bl_valid = 0;
    g_rbs.stash_bl_logged = 0;
}

int psx_netplay_rb_shutdown() {
    rnet_rb_destroy(g_rbs.rb);
    g_rbs.rb = nullptr;
    rbe_snap_ring_destroy(g_rbs.snaps);
    g_rbs.snaps = nullptr;
    psx_irq_clear_resume_latches();
    psx_netplay_rb_cold_reset();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    rb_media_crc_clear();
    // The binding outlives a shutdown (start shuts down first), and stashed rows wait for the next
    // follower begin, which releases them.
    const int32_t bound = g_rbs.bound;
    const PsxNetplayRbBinding b = g_rbs.b;
    // Copied to the stack because reset_state overwrites the whole record, these rows included.
    RbSealStash stash[kRbSealStashEntries];
    std::memcpy(stash, g_rbs.stash_seal_rows, sizeof stash);
    reset_state();
    g_rbs.bound = bound;
    g_rbs.b = b;
    std::memcpy(g_rbs.stash_seal_rows, stash, sizeof stash);
    return 0;
}

void psx_netplay_rb_start() {
    // A start without a session still tears down the previous match, so no engine or ring from it
    // remains.
    if (!g_rbs.bound || !g_rbs.b.session || !*g_rbs.b.session) {
        psx_netplay_rb_shutdown();
        return;
    }
    psx_netplay_rb_shutdown();
    RNetSession* s = rb_session();
    if (!s) return;

    psx_irq_clear_resume_latches();
    // Tracking is switched on and the mirror reset before any snapshot can be taken;
    // psx_netplay_rb_shutdown undoes the tracking.
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();

    g_rbs.snaps = rbe_snap_ring_create(kRbSnapRingDepth);
    rb_tip_dense_clear();
    // Without a ring no engine is created. g_rbs.rb stays null, so the replay loop admits nothing
    // and the queries report an inactive engine.
    if (!g_rbs.snaps) {
        rb_log("snap ring create FAILED \xE2\x80\x94 rewind disabled");
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        return;
    }

    const PsxNetplayRbBinding& b = g_rbs.b;
    RNetRollbackConfig cfg{};
    cfg.local_seat = b.local_slot ? static_cast<uint32_t>(*b.local_slot) : 0;
    // A negative delay becomes 0, since the cast would turn -1 into 4294967295. The value 2
    // applies only when no delay is bound.
    cfg.owner_value = b.input_delay ? static_cast<uint32_t>(*b.input_delay < 0 ? 0 : *b.input_delay) : 2;
    cfg.ring_ticks = 0;
    int players = b.players ? *b.players : 2;
    // Holds the count within 2 to 8: a bound 1 becomes 2, and 12 becomes 8.
    players = players < 2 ? 2 : players > 8 ? 8 : players;
    cfg.players = static_cast<uint32_t>(players);
    cfg.tip_runway = kRbTipRunway;
    cfg.tip_seal_slack = 0;
    cfg.light_tip_max_depth = kRbLightTipMaxDepth;
    RNetRollbackHooks hooks{};
    hooks.save_state = rb_host_save_state;
    hooks.load_state = host_load_state;
    hooks.advance_sim = host_advance_sim;
    hooks.state_digest = host_state_digest;
    hooks.get_input_row = host_get_input_row;
    g_rbs.rb = rnet_rb_create(&cfg, &hooks);
    if (!g_rbs.rb) {
        rb_log("session create FAILED");
        rbe_snap_ring_destroy(g_rbs.snaps);
        g_rbs.snaps = nullptr;
        return;
    }
    // Every other start value is the record's own (shutdown just put them back).
    clear_episode_wire_state();
    rb_clear_snap_latches();
    rb_log("snap ring ready depth=%u snap_interval=%u tip_dense=%u", rbe_snap_ring_depth(g_rbs.snaps),
           rb_snap_interval(), rb_snap_dense());
}

// ---- The replay loop ----

int psx_netplay_rb_try_admit() {
    const bool active = g_rbs.rb && rnet_rb_is_active(g_rbs.rb);
    // A load outside an episode, or a live realign, takes the whole call. The tick is refused even
    // if the load succeeds, and the caller has to ask again.
    if (g_rbs.live_realign_pending || (g_rbs.pending_load_valid && !active)) {
        if (g_rbs.bound) rb_try_apply_pending_load(rb_cpu());
        return 0;
    }
    if (!engine_ready() || !active || g_rbs.pending_resume_valid) return 0;
    const uint32_t phase = rnet_rb_get_phase(g_rbs.rb);
    // No frame may run while the episode's input rows are still being sealed.
    if (phase == kRbSeal) return 0;
    if (phase == kRbBaseline) {
        // The load goes first, so that the baseline step works from the restored state.
        // maybe_enter_replay can change the phase, hence the fresh read in the return; a tick is
        // admitted in this same call only if replay began and one is armed.
        if (g_rbs.pending_load_valid) rb_try_apply_pending_load(rb_cpu());
        maybe_send_baseline();
        maybe_enter_replay();
        return rnet_rb_get_phase(g_rbs.rb) == kRbReplay && g_rbs.needs_advance && !g_rbs.pending_resume_valid;
    }
    if (phase != kRbReplay) return 0;
    // Replay can be entered with the snapshot still to be applied. Nothing is armed here directly;
    // the call admits only if applying the load left a tick armed.
    if (g_rbs.pending_load_valid && !g_rbs.episode_snap_applied) {
        rb_try_apply_pending_load(rb_cpu());
        return g_rbs.needs_advance ? 1 : 0;
    }
    if (g_rbs.pending_resume_valid) return 0;
    // If a tick is already armed, asking again admits the same one without arming it twice.
    if (!g_rbs.needs_advance) {
        const uint32_t sim = rb_sim_tick();
        const uint32_t target = rnet_rb_get_target_tick(g_rbs.rb);
        // With target 104, a session standing at 105 has nothing left to replay. The stall is
        // logged once, and the latch is cleared by the next admission through the end of this
        // function.
        if (sim > target) {
            if (!g_rbs.try_admit_stall_logged) {
                rb_log("try_admit stall sim=%u > target=%u (phase=Replay)", sim, target);
                g_rbs.try_admit_stall_logged = 1;
            }
            return 0;
        }
        // A missing input row is no failure: the tick is refused now and tried again on the next
        // call.
        if (!rb_arm_rows_ready(sim)) return 0;
        arm_replay_tick(sim);
    }
    g_rbs.try_admit_stall_logged = 0;
    return 1;
}

void psx_netplay_rb_finish_frame() {
    // Does nothing unless a replay tick was armed, so a call after an ordinary frame is harmless
    // to the episode.
    if (!engine_ready() || !g_rbs.needs_advance || rnet_rb_get_phase(g_rbs.rb) != kRbReplay) return;
    RNetSession* s = rb_session();
    const uint32_t sim = rnet_session_sim_tick(s);
    const uint32_t target = rnet_rb_get_target_tick(g_rbs.rb);
    psx_scheduler_top_level_resume_clear();
    g_rbs.wire.replay_progress_ms = rb_now_ms();
    rb_log("finish_frame sim=%u target=%u", sim, target);
    log_resim_tick_audit(sim, "fin");

    // Taken before the session advances, while its tick is still the one just finished.
    rb_take_snap_now(sim);

    rnet_session_advance(s);
    // Cleared before the ownership step, which thus sees the tick as finished. That step may also
    // change the phase, which is why it is read again further down.
    g_rbs.needs_advance = 0;
    psx_netplay_rb_ownership_step();

    // Compares the tick read before the advance. With target 104, finishing 103 goes on to arm
    // 104, and finishing 104 enters verification.
    if (sim >= target) {
        enter_verify_at_tip(sim);
        return;
    }
    const uint32_t next = sim + 1;
    if (rnet_rb_get_phase(g_rbs.rb) == kRbReplay && next <= target) {
        rnet_session_set_sim_tick(s, next);
        // If the rows are not there yet, the session stays on this tick and
        // psx_netplay_rb_try_admit arms it later.
        if (rb_arm_rows_ready(next)) arm_replay_tick(next);
    }
}

void host_prefresh_seal_range(int slot, uint32_t first, uint32_t last) {
    if (!g_rbs.bound) return;
    // Both ends are included. The test follows the work so that a last tick of 0xFFFFFFFF still
    // ends the loop; first must not be greater than last.
    for (uint32_t t = first;; ++t) {
        promote_from_session(slot, t, nullptr);
        if (t == last) break;
    }
}

// ---- Confirmation ----

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start) {
    // Starts from the tick before start, the answer when start itself is unconfirmed. If both
    // seats have 100 and 101 but one lacks 102, a walk from 100 returns 101. Each check may also
    // promote an arrived input into the history, and the walk covers at most kRbFrontierWalkTicks
    // ticks.
    uint32_t result = start == 0 ? 0 : start - 1;
    if (!g_rbs.b.hist) return result;
    const int players = rb_players();
    for (uint32_t n = 0; n < kRbFrontierWalkTicks; ++n) {
        const uint32_t i = start + n;
        // The largest tick ends the walk, so that the count does not wrap to 0.
        if (i == 0xFFFFFFFFu) return 0xFFFFFFFFu;
        for (int slot = 0; slot < players; ++slot)
            if (!slot_confirmed(slot, i)) return result;
        result = i;
    }
    return result;
}

uint32_t psx_netplay_rb_confirmed_remaining() {
    if (!rb_session() || !g_rbs.rb) return 0;
    const bool active = rnet_rb_is_active(g_rbs.rb) != 0;
    if (!active && !rnet_rb_is_resimulating(g_rbs.rb)) return 0;
    const uint32_t s = rb_sim_tick();
    if (s == 0xFFFFFFFFu) return 0;
    const uint32_t f = psx_netplay_rb_confirmed_frontier(s + 1);
    const uint32_t r = f > s ? f - s : 0;
    if (!active) return r;
    const uint32_t target = rnet_rb_get_target_tick(g_rbs.rb);
    if (s >= target) return 0;
    // The smaller of the confirmed run and the distance to the target. At tick 100 with frontier
    // 106 and target 104 the answer is 4; without an active episode it would be 6.
    return target - s < r ? target - s : r;
}

// ---- Peer frame digests during a replay ----

void log_cpu_digest_split(const char* tag, const CPUState* cpu) {
    if (!cpu) return;
    uint32_t hilo[2] = {cpu->hi, cpu->lo};
    // Coprocessor 0 registers 12, 13 and 14 are Status, Cause and EPC on this processor.
    uint32_t cop0[3] = {cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]};
    rb_log("cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x", tag, cpu->pc,
           g_rbs.last_good_bb_pc, crc_of(cpu->gpr, sizeof cpu->gpr), crc_of(hilo, sizeof hilo),
           crc_of(cop0, sizeof cop0), ~crc32_update(crc32_update(0xFFFFFFFFu, cpu->gte_data, sizeof cpu->gte_data),
                                                     cpu->gte_ctrl, sizeof cpu->gte_ctrl));
    // The full register dump is kept for the two tags where the exact values are wanted; other
    // tags get the checksum line only.
    if (std::strcmp(tag, "abort") != 0 && std::strcmp(tag, "post") != 0) return;
    std::fprintf(stderr, "tessaly: rb gpr-dump %s", tag);
    for (int r = 0; r < 32; ++r) std::fprintf(stderr, " r%02d=%08x", r, cpu->gpr[r]);
    std::fputc('\n', stderr);
    interrupts_log_last_vblank_irqctx(tag);
    std::fflush(stderr);
}

void log_abort_parts(uint32_t sim, const CPUState* cpu) {
    // Works on a copy with the program counter zeroed, so its value cannot make the parts differ
    // and the live context is untouched. The raw counter appears in the cpu-split line. The
    // pointer must not be null.
    CPUState copy = *cpu;
    copy.pc = 0;
    NetplayCoreDigestParts p{};
    netplay_core_digest_parts(&copy, &p);
    NetplaySioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    rb_log("abort-parts sim=%u cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spad=%08x dma=%08x sio=%08x "
           "sioP=%08x/%08x/%08x/%08x/%08x aux=%08x cd=%08x av=%08x",
           sim, p.cpu, p.clk, p.tim, p.ram, p.dirty, netplay_spad_digest(), netplay_dma_digest(),
           netplay_sio_digest(), sio.part[0], sio.part[1], sio.part[2], sio.part[3], sio.part[4],
           netplay_aux_digest(), netplay_cdrom_digest(), netplay_av_digest());
}

namespace {

// An episode re-simulates its span or verifies its tip: the phases in which the peer's frame commits of the
// span are judged against this machine's re-simulated ones.
bool replaying_or_verifying() {
    if (!g_rbs.rb) return false;
    const uint32_t phase = rnet_rb_get_phase(g_rbs.rb);
    return phase == kRbReplay || phase == kRbVerify;
}

}  // namespace

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_digest) {
    if (!g_rbs.tip_extend_prime_tick || !g_rbs.b.hc || !replaying_or_verifying()) return 0;
    // Commits up to and including the prime tick are still judged. With a prime tick of 200, a
    // commit for 201 is ignored if the local digest is missing or different; a matching one
    // returns 0 and is handled normally.
    if (sim <= g_rbs.tip_extend_prime_tick) return 0;
    uint32_t local = 0;
    return !rbe_hc_local_digest(g_rbs.b.hc, sim, &local) || local != peer_digest;
}

uint8_t psx_netplay_rb_timeline_tag() { return g_rbs.rb ? g_rbs.timeline_tag : 0; }

int psx_netplay_rb_stale_peer_frame_commit(uint32_t sim, uint8_t timeline) {
    if (!replaying_or_verifying() || sim < rnet_rb_get_load_tick(g_rbs.rb)) return 0;
    // The tag carries only the low eight bits of the episode's number, so the number is cut the
    // same way: episode 258 matches tag 2.
    return timeline != static_cast<uint8_t>(rnet_rb_get_epoch_id(g_rbs.rb));
}

// Does not compare the two digests itself; the caller must already have found them different.
// Returns 1 only when the episode was aborted, and 0 when the commit lies before the load tick, is
// to be ignored, or no replay or verification is under way.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_digest, uint32_t peer_digest) {
    if (!replaying_or_verifying()) return 0;
    if (psx_netplay_rb_ignore_peer_frame_commit(sim, peer_digest) || sim < rnet_rb_get_load_tick(g_rbs.rb)) return 0;
    char reason[96];
    std::snprintf(reason, sizeof reason, "resim core diverge sim=%u local=%08x peer=%08x", sim, local_digest,
                  peer_digest);
    rb_log("ABORT \xE2\x80\x94 %s (no false POST commit)", reason);
    // Logged before the calls that end the episode, while the diverged state is still in the
    // machine.
    if (const CPUState* cpu = rb_cpu()) {
        log_cpu_digest_split("abort", cpu);
        log_abort_parts(sim, cpu);
    }
    rnet_rb_on_post_diverge(g_rbs.rb);
    abort_episode_realign(reason);
    return 1;
}

// ---- Queries ----

int psx_netplay_rb_active() { return g_rbs.rb && rnet_rb_is_active(g_rbs.rb) ? 1 : 0; }
int psx_netplay_rb_is_resimulating() { return g_rbs.rb && rnet_rb_is_resimulating(g_rbs.rb) ? 1 : 0; }
int psx_netplay_rb_tip_holding() { return g_rbs.rb && rnet_rb_is_tip_holding(g_rbs.rb) ? 1 : 0; }
int psx_netplay_rb_phase() { return g_rbs.rb ? static_cast<int>(rnet_rb_get_phase(g_rbs.rb)) : 0; }
u32 psx_netplay_rb_episode_target() { return psx_netplay_rb_active() ? rnet_rb_get_target_tick(g_rbs.rb) : 0; }
uint32_t psx_netplay_rb_tip_runway() { return g_rbs.rb ? rnet_rb_get_tip_runway(g_rbs.rb) : 0; }
// No slack is granted while a replay from the held tip is pending.
uint32_t psx_netplay_rb_tip_hold_invent_slack() {
    if (!g_rbs.rb || g_rbs.tip_hold_rereplay_pending) return 0;
    return rnet_rb_get_tip_seal_slack(g_rbs.rb);
}
int psx_netplay_rb_tip_hold_rereplay_pending() { return g_rbs.tip_hold_rereplay_pending ? 1 : 0; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from() {
    return g_rbs.tip_hold_rereplay_pending ? g_rbs.tip_hold_rereplay_from : 0;
}
int psx_netplay_rb_load_pending() {
    return g_rbs.pending_load_valid || g_rbs.pending_resume_valid || g_rbs.live_realign_pending ? 1 : 0;
}
// Narrower than psx_netplay_rb_load_pending: the realign counts here only while its load is still
// waiting.
int psx_netplay_rb_live_realign_pending() { return g_rbs.pending_load_valid && g_rbs.live_realign_pending ? 1 : 0; }
uint32_t psx_netplay_rb_baseline_fork_cap() { return g_rbs.bl_fork_cap; }
uint32_t psx_netplay_rb_episode_count() { return g_rbs.episode_count; }
// Reading empties this counter, so it should have a single consumer; the running total is kept
// separately.
uint64_t psx_netplay_rb_take_replay_ticks() {
    const uint64_t n = g_rbs.stat_replay_ticks;
    g_rbs.stat_replay_ticks = 0;
    return n;
}
void psx_netplay_rb_tip_hold_block_quiet(int flag) {
    // Ignored outside a tip hold. Setting the flag also clears the quiet period's start time;
    // lifting it leaves that time alone.
    if (!psx_netplay_rb_tip_holding()) return;
    g_rbs.tip_hold_block_quiet = flag ? 1 : 0;
    if (flag) g_rbs.tip_hold_quiet_t0_ms = 0;
}
uint64_t psx_netplay_rb_replay_ticks_total() { return g_rbs.stat_replay_ticks_total; }
// The round trip the session measures with its time stamps; before its first echo, the estimate from the
// verify exchanges of episodes (which understates a line that delays both machines' posts alike).
uint32_t psx_netplay_rb_rtt_estimate_ms() {
    RNetSession* const session = rb_session();
    const uint32_t measured = session ? rnet_session_rtt_ms(session) : 0;
    return measured ? measured : g_rbs.rb_rtt_ema_ms;
}
uint32_t psx_netplay_rb_snap_count() { return g_rbs.snaps ? rbe_snap_ring_count(g_rbs.snaps) : 0; }
