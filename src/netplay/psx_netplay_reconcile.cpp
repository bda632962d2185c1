// The reconcile of arrived remote inputs with the predictions a rollback match ran on: per remote seat and
// tick of the last 64, an arrived input confirms the prediction, quietly replaces it in the input history,
// or asks the coordinator to rewind there. What matters is weighed by the input correction contract, by
// digests already confirmed equal, and by the coordinator's cooldown and movie rules.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_input_hist.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"

namespace {

constexpr uint32_t kWindowTicks = 64;
constexpr uint32_t kScrubAheadTicks = 9;

// The earliest completed tick whose wrong prediction was replaced in the history while rewinds
// were barred. It outlives the pass that set it, and np_rollback_reconcile_wire retries it as a
// real rewind once nothing stands in the way.
struct Deferred {
    int valid = 0;
    uint32_t tick = 0;
    int seat = 0;
    int logged = 0;
};

// Counts of one pass, with the first case of each for the summary.
struct Tally {
    // Seats are visited one after another, each from its oldest tick, so the case kept here is the
    // oldest of the lowest seat that had one, which need not be the oldest tick overall.
    struct First {
        uint32_t n = 0, tick = 0;
        int seat = 0;
        uint16_t pub = 0, wire = 0;
        const char* reason = nullptr;
        void note(uint32_t t, int s, uint16_t p, uint16_t w, const char* why = nullptr) {
            if (n++ == 0) tick = t, seat = s, pub = p, wire = w, reason = why;
        }
    };
    First hc_silent, no_resim, soft, rewind;
    uint32_t contract = 0, opened = 0, refused = 0;
    // opened and refused are left out because request_rewind notes the rewind case before it
    // raises either of them.
    bool any() const { return hc_silent.n || no_resim.n || soft.n || rewind.n || contract; }
};

// What has to survive between passes. The tick fields used for comparison are 64 bits wide so that
// -1 can mean "none yet" without matching any 32-bit tick.
struct ReconcileState {
    Deferred deferred;
    int64_t summary_tick = -1;
    uint32_t suppressed = 0;
    int64_t ahead_tip = -1, ahead_edge = -1;
    uint32_t ahead_repeats = 0;
    bool hc_silent_said = false;  // the switch is read once per process, its line said once per match
};
ReconcileState s_rc;

// Unset, empty or any value not starting with '0' leaves the switch on. The cached value survives
// np_rollback_reconcile_reset, but the said flag does not, so the line is printed again after a
// reset.
bool hc_silent_on() {
    static int s_on = -1;
    if (s_on < 0) {
        const char* v = std::getenv("PSX_RB_HC_SILENT");
        s_on = !(v && v[0] == '0');
    }
    if (!s_rc.hc_silent_said) {
        s_rc.hc_silent_said = true;
        std::fprintf(stderr,
                     "tessaly: rb hc-silent promote %s (button mispredict + hash_confirm through tick \xE2\x86\x92 hist only; "
                     "PSX_RB_HC_SILENT=0 disables)\n",
                     s_on ? "ON" : "OFF");
        std::fflush(stderr);
    }
    return s_on != 0;
}

// Hook the contract calls through hooks.buttons; user is the g_np.hc pointer that
// np_rollback_reconcile_wire stores in hooks.user. A null pointer counts as not confirmed.
int promote_gate(void* user, uint32_t tick, int, const RNetInputContractParams*) {
    const auto* hc = static_cast<const RbeHashConfirm*>(user);
    return hc && rbe_hc_confirm_through(hc, tick) ? 1 : 0;
}

// The seat's arrived input for tick t as a frame: false while the session does not hold it.
bool wire_frame(int seat, uint32_t t, RbeInputFrame* out) {
    RNetInputRecord rec{};
    // The record is looked up under the wire tick that belongs to t, while the frame below is
    // stamped with t itself, the numbering the history uses. A payload shorter than PsxNetPad is
    // treated as not arrived, before anything reads it as a pad.
    if (!rnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &rec) || !rec.valid ||
        rec.payload_len < sizeof(PsxNetPad))
        return false;
    const PsxNetPad pad = np_pad_from_record(&rec);
    netplay_ih_pad_to_frame(&pad, t, 0, out);
    return true;
}

bool sticks_equal(const RbeInputFrame& a, const RbeInputFrame& b) { return a.stick_x == b.stick_x && a.stick_y == b.stick_y; }

// Only releases: the arrived word lets go of buttons the prediction held and presses none (active low).
bool release_only(const RbeInputFrame& p, const RbeInputFrame& w) {
    // With p=FFFB and w=FFFF the first term is 0004 and the second 0, so this is a release. With
    // w=FFF7 the second term is 0008, a new press, and the answer is false. Equal words give false
    // as well.
    return (w.buttons & ~p.buttons & 0xFFFF) != 0 && (p.buttons & ~w.buttons & 0xFFFF) == 0;
}

// The callers read a result above 1 as leave to replace the input in the history without a rewind;
// anything lower sends them on to the movie and rewind rules.
int decide(const RbeInputFrame& p, const RbeInputFrame& w, int completed, const RNetInputContractParams& params,
           const RNetInputContractHooks& hooks) {
    RNetInputContractFrame held{}, arrived{};
    rbe_ih_frame_to_contract(&p, &held);
    rbe_ih_frame_to_contract(&w, &arrived);
    return rnet_input_contract_stick_replace_decide(&held, &arrived, completed, &params, &hooks);
}

void promote(int seat, const RbeInputFrame& w) { rbe_ih_promote(&g_np.hist, seat, &w); }

// A released button was probably also carried into the later predicted ticks, so after fixing t
// the release is copied forward over them. A press or a stick change is not copied.
void promote_scrubbing(int seat, uint32_t t, const RbeInputFrame& p, const RbeInputFrame& w) {
    promote(seat, w);
    if (sticks_equal(p, w) && release_only(p, w)) np_scrub_ahead_predicted(seat, t, &w);
}

// Reports how many ticks late the correction is: sim=100 and t=97 give 3. The subtraction is
// unsigned, so t must not exceed sim, which the loop in np_rollback_reconcile_wire ensures.
void note_mispredict(uint32_t sim, uint32_t t) { np_sched_note_mispredict(sim - t); }

bool hc_confirms(uint32_t t) { return rbe_hc_confirm_through(&g_np.hc, t) != 0; }

void request_rewind(int seat, uint32_t t, const RbeInputFrame& p, const RbeInputFrame& w, Tally& k) {
    // The latch is held for the length of this function, so a request arriving while one is being
    // handled is dropped. It is cleared at the end, and a later mismatch in the same pass may ask
    // again.
    if (g_np.rewind_latch) return;
    ++g_np.rewind_requests;
    g_np.rewind_latch = 1;
    g_np.latch_tick = t;
    g_np.latch_slot = seat;
    k.rewind.note(t, seat, p.buttons, w.buttons);
    // This comes before the rewind is asked for, so that the history already holds the arrived
    // input when an episode starts, and keeps it even if the coordinator refuses.
    promote_scrubbing(seat, t, p, w);
    if (psx_netplay_rb_begin_rewind(t, seat)) {
        ++k.opened;
        g_np.admitted = 0;
    } else {
        ++k.refused;
        if (psx_netplay_rb_tip_holding()) psx_netplay_rb_tip_hold_block_quiet(1);
        // The input is promoted: a tick already run stays mispredicted until an episode replays it, and so
        // does the tick running now when it was admitted on the prediction, once it has finished.
        if (g_np.admitted && t == rnet_session_sim_tick(g_np.session)) {
            g_np.running_miss_valid = 1;
            g_np.running_miss_tick = t;
            g_np.running_miss_seat = seat;
        } else {
            psx_netplay_rb_note_unrepaired(t, seat);
        }
    }
    g_np.rewind_latch = 0;
}

// Weighs one arrived input when rewinding is allowed. The order matters: confirmed digests, then
// the contract, then the movie rule, then the grace after a movie, and a rewind only when none of
// them has settled the case.
void full_decision(int seat, uint32_t t, uint32_t sim, const RbeInputFrame& p, const RbeInputFrame& w,
                   const RNetInputContractParams& params, const RNetInputContractHooks& hooks, Tally& k) {
    const bool beq = p.buttons == w.buttons, seq = sticks_equal(p, w);
    bool contract_refused = false;
    if (beq && seq) {
        if (decide(p, w, t < sim, params, hooks) > 1) return promote(seat, w);
    } else {
        int completed = 0;
        // A stick-only difference goes straight to the contract; the shortcut for confirmed
        // digests below applies to button differences on completed ticks.
        if (beq) {
            note_mispredict(sim, t);
            completed = t < sim;
        } else if (t < sim) {
            // Digests equal through t mean the wrong buttons did not change the outcome, so the
            // history alone is corrected. The return comes before note_mispredict, so the
            // scheduler does not hear of this case.
            if (hc_silent_on() && hc_confirms(t)) {
                promote_scrubbing(seat, t, p, w);
                k.hc_silent.note(t, seat, p.buttons, w.buttons);
                return;
            }
            note_mispredict(sim, t);
            completed = 1;
        } else {
            note_mispredict(sim, t);
        }
        if (decide(p, w, completed, params, hooks) > 1) {
            promote_scrubbing(seat, t, p, w);
            ++k.contract;
            return;
        }
        contract_refused = true;
    }
    if (psx_netplay_rb_fmv_defer_rewind()) {
        if (seq && release_only(p, w)) {
            promote_scrubbing(seat, t, p, w);
            k.soft.note(t, seat, p.buttons, w.buttons);
            return;
        }
        // While a movie defers rewinds, a new press still asks for one: p=FFFF and w=FFFE leave
        // bit 0001 set. What passes this line has no press, for instance a stick change, and is
        // only promoted.
        if (p.buttons & ~w.buttons & 0xFFFF) return request_rewind(seat, t, p, w, k);
        promote(seat, w);
        if (contract_refused) k.no_resim.note(t, seat, p.buttons, w.buttons, "fmv-nopress");
        return;
    }
    if (p.invented && seq && release_only(p, w) && psx_netplay_rb_fmv_unlock_grace_active()) {
        promote_scrubbing(seat, t, p, w);
        k.soft.note(t, seat, p.buttons, w.buttons, "unlock-grace-release");
        return;
    }
    request_rewind(seat, t, p, w, k);
}

// The counterpart of full_decision for passes where rewinding is barred for the given reason. It
// never asks for a rewind; it corrects the history and may leave a deferred one behind.
void promote_only_decision(int seat, uint32_t t, uint32_t sim, const RbeInputFrame& p, const RbeInputFrame& w,
                           const char* reason, Tally& k) {
    const bool beq = p.buttons == w.buttons, seq = sticks_equal(p, w);
    if (beq && seq) return promote(seat, w);
    // A stick-only difference, or one on the tick that is not yet completed, is replaced and
    // reported but leaves no deferred rewind.
    if (beq || t >= sim) {
        note_mispredict(sim, t);
        promote(seat, w);
        k.no_resim.note(t, seat, p.buttons, w.buttons, reason);
        return;
    }
    if (hc_silent_on() && hc_confirms(t)) {
        promote_scrubbing(seat, t, p, w);
        k.hc_silent.note(t, seat, p.buttons, w.buttons);
        return;
    }
    note_mispredict(sim, t);
    promote(seat, w);
    Deferred& d = s_rc.deferred;
    // The oldest tick wins, since a replay from it runs through the later ones too: with 90
    // stored, 85 replaces it and 95 does not. Replacing also clears logged, so the new target gets
    // its own line.
    if (!d.valid || t < d.tick) d = Deferred{1, t, seat, 0};
    k.no_resim.note(t, seat, p.buttons, w.buttons, reason);
}

// While the coordinator holds at an episode's tip, looks along the runway for the first arrived
// input that differs from the tip's, and has the episode extended to that edge or a rewind opened
// there. With tip 200, runway 4, 201 equal and 202 different, the edge is 202.
void tip_hold_look_ahead() {
    const uint32_t g = psx_netplay_rb_episode_target(), r = psx_netplay_rb_tip_runway();
    if (!g || !r) return;
    for (int seat = 0; seat < g_np.players; ++seat) {
        if (seat == g_np.local_slot) continue;
        RbeInputFrame tip{};
        if (!rbe_ih_get(&g_np.hist, seat, g, &tip) || !tip.valid) continue;
        uint32_t edge = 0;
        RbeInputFrame at{};
        for (uint32_t t = g + 1; t <= g + r; ++t) {
            // A gap ends the search, so an edge is accepted only when every tick between it and
            // the tip has arrived. Since t starts above g, 0 is free to mean that no edge was
            // found.
            if (!wire_frame(seat, t, &at)) break;
            if (at.buttons != tip.buttons || !sticks_equal(at, tip)) {
                edge = t;
                break;
            }
        }
        if (!edge) continue;
        for (uint32_t t = g + 1; t <= edge; ++t) {
            RbeInputFrame w{};
            if (wire_frame(seat, t, &w)) promote(seat, w);
        }
        // The search stopped at the edge, so at still holds that tick's frame.
        if (sticks_equal(at, tip) && release_only(tip, at)) np_scrub_ahead_predicted(seat, edge, &at);
        // Repeats silence only the log line; the promotion above and the request below are carried
        // out each time.
        if (s_rc.ahead_tip == g && s_rc.ahead_edge == edge) {
            ++s_rc.ahead_repeats;
        } else {
            if (s_rc.ahead_repeats)
                std::fprintf(stderr, "tessaly: rb tip-hold coalesce-ahead (suppressed %u repeats)\n", s_rc.ahead_repeats);
            s_rc.ahead_tip = g;
            s_rc.ahead_edge = edge;
            s_rc.ahead_repeats = 0;
            std::fprintf(stderr, "tessaly: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", g, edge, seat,
                         tip.buttons);
            std::fflush(stderr);
        }
        // A rewind is tried only when the extension is refused, and the quiet end of the hold is
        // blocked only when both are.
        if (!psx_netplay_rb_tip_extend(edge, seat) && !psx_netplay_rb_begin_rewind(edge, seat))
            psx_netplay_rb_tip_hold_block_quiet(1);
        // One seat with an edge is handled per call; other seats wait for a later pass.
        return;
    }
}

void summary(uint32_t sim, const Tally& k) {
    if (!k.any()) return;
    // The pass can run many times on one tick, so repeats are counted instead of printed. Silent
    // promotes and opened episodes are printed regardless.
    if (s_rc.summary_tick == sim && !k.hc_silent.n && !k.opened) {
        ++s_rc.suppressed;
        return;
    }
    s_rc.summary_tick = sim;
    if (s_rc.suppressed) std::fprintf(stderr, "tessaly: rb wire diag (+%u similar pumps suppressed)\n", s_rc.suppressed);
    s_rc.suppressed = 0;
    if (k.hc_silent.n)
        std::fprintf(stderr,
                     "tessaly: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests matched "
                     "through t \xE2\x80\x94 hist only, no resim)\n",
                     sim, k.hc_silent.n, k.hc_silent.tick, k.hc_silent.seat, k.hc_silent.pub, k.hc_silent.wire);
    if (k.no_resim.n)
        std::fprintf(stderr,
                     "tessaly: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x (hist "
                     "ok; sim NOT rolled back \xE2\x80\x94 remote feels rejected)\n",
                     sim, k.no_resim.n, k.no_resim.reason ? k.no_resim.reason : "?", k.no_resim.tick, k.no_resim.seat,
                     k.no_resim.pub, k.no_resim.wire);
    if (k.soft.n)
        std::fprintf(stderr, "tessaly: rb wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s\n",
                     sim, k.soft.n, k.soft.tick, k.soft.seat, k.soft.pub, k.soft.wire, k.soft.reason ? " reason=" : "",
                     k.soft.reason ? k.soft.reason : "");
    if (k.rewind.n)
        std::fprintf(stderr,
                     "tessaly: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x \xE2\x86\x92 episode_open=%u "
                     "begin_refused=%u contract_promote=%u\n",
                     sim, k.rewind.tick, k.rewind.seat, k.rewind.pub, k.rewind.wire, k.opened, k.refused, k.contract);
    std::fflush(stderr);
}

}  // namespace

int np_hash_confirm_promote_gate(const RbeHashConfirm* hc, uint32_t tick) {
    return hc && rbe_hc_confirm_through(hc, tick) ? 1 : 0;
}

// Drops the pending rewind alone, leaving log throttling and the other state as they are.
void np_rollback_clear_deferred_rewind() { s_rc.deferred = Deferred{}; }
void np_rollback_reconcile_reset() { s_rc = ReconcileState{}; }

// Carries a corrected frame forward over the seat's later ticks that are still predictions, so
// they stop repeating the old input. Entries not marked invented are left alone. A null frame or a
// missing session does nothing.
void np_scrub_ahead_predicted(int seat, uint32_t from, const RbeInputFrame* corrected) {
    if (!corrected || !g_np.session) return;
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    // Normally nine ticks past the current one, so sim=100 gives 109. Near the top of the range
    // the sum wraps below sim, and the end falls back to sim.
    uint32_t end = sim + kScrubAheadTicks < sim ? sim : sim + kScrubAheadTicks;
    // During a tip hold the predictions that matter reach to the end of the runway, which replaces
    // the fixed distance but never ends before sim.
    if (psx_netplay_rb_tip_holding()) {
        const uint32_t tip = psx_netplay_rb_episode_target() + psx_netplay_rb_tip_runway();
        end = sim > tip ? sim : tip;
    }
    uint32_t n = 0;
    // The t > from test ends the loop on wraparound: from=FFFFFFFF makes t 0, and nothing is
    // touched.
    for (uint32_t t = from + 1; t > from && t <= end; ++t) {
        RbeInputFrame f{};
        if (!rbe_ih_get(&g_np.hist, seat, t, &f) || !f.invented) continue;
        // A prediction that already agrees is left untouched and stays marked invented.
        if (f.buttons == corrected->buttons && sticks_equal(f, *corrected)) continue;
        RbeInputFrame copy = *corrected;
        copy.tick = t;
        copy.invented = 0;
        rbe_ih_promote(&g_np.hist, seat, &copy);
        ++n;
    }
    if (n) {
        std::fprintf(stderr, "tessaly: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", seat, from, end,
                     sim, n, corrected->buttons);
        std::fflush(stderr);
    }
}

// One pass: first the deferred rewind, then each remote seat's window, then the look ahead from a
// held tip, and last the summary. It does nothing unless netplay runs in rollback mode.
void np_rollback_reconcile_wire() {
    if (!np_running() || !g_np.rollback_mode) return;
    RNetInputContractParams params;
    rnet_input_contract_params_init_defaults(&params);
    RNetInputContractHooks hooks{};
    hooks.user = &g_np.hc;
    hooks.buttons = promote_gate;

    const bool sweep = psx_netplay_rb_take_promote_sweep() != 0;
    const bool cooldown = psx_netplay_rb_rewind_suppressed() != 0;
    // Here this only holds back the deferred retry; full_decision asks again for each mismatch it
    // handles.
    const bool movie_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
    const bool movie_lockstep = psx_netplay_rb_lockstep_no_invent() != 0;
    // A non-null reason makes the pass promote-only. Sweep outranks cooldown, and both outrank the
    // movie lockstep, which alone allows the exception for earlier predictions below.
    const char* reason = sweep ? "sweep" : cooldown ? "cooldown" : movie_lockstep ? "fmv-lockstep" : nullptr;

    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    // Clamped so that the unsigned subtraction cannot wrap in the opening ticks: sim=100 starts at
    // 36, sim=40 at 0.
    const uint32_t first = sim > kWindowTicks ? sim - kWindowTicks : 0;

    Deferred& d = s_rc.deferred;
    if (d.valid && !sweep && !cooldown && !movie_lockstep && !movie_defer && !g_np.rewind_latch) {
        // If the digests have since matched through that tick, the wrong prediction made no
        // difference and the rewind is dropped.
        if (hc_confirms(d.tick)) {
            d = Deferred{};
        } else if (!psx_netplay_rb_active() && !psx_netplay_rb_tip_holding() && !psx_netplay_rb_load_pending()) {
            if (!d.logged) {
                d.logged = 1;
                std::fprintf(stderr,
                             "tessaly: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in "
                             "cooldown)\n",
                             d.tick, d.seat);
                std::fflush(stderr);
            }
            // On refusal the entry stays, so a later pass tries again; logged keeps that from
            // repeating the line.
            if (psx_netplay_rb_begin_rewind(d.tick, d.seat)) {
                g_np.admitted = 0;
                d = Deferred{};
            }
        }
    }

    Tally k;
    // A tick admitted before a movie's lockstep began was predicted while invention was allowed: it is decided
    // in full, a wrong prediction rewound into the movie. Left to the heal after the movie, the machines would
    // differ all through it.
    const bool movie_only = !sweep && !cooldown && movie_lockstep;
    for (int seat = 0; seat < g_np.players && seat < kRbeMaxSeats; ++seat) {
        if (seat == g_np.local_slot) continue;
        for (uint32_t t = first; t <= sim; ++t) {
            RbeInputFrame p{}, w{};
            // Only entries still marked invented whose real input has arrived are compared; the
            // rest have nothing to settle yet or no longer.
            if (!rbe_ih_get(&g_np.hist, seat, t, &p) || !p.invented || !wire_frame(seat, t, &w)) continue;
            const bool promote_only = reason && !(movie_only && psx_netplay_rb_fmv_predicted_before_lockstep(t));
            if (promote_only) promote_only_decision(seat, t, sim, p, w, reason, k);
            else full_decision(seat, t, sim, p, w, params, hooks, k);
            // With sim at the highest tick, t <= sim would hold forever, because ++t wraps to 0.
            if (t == 0xFFFFFFFFu) break;
        }
    }
    if (!g_np.rewind_latch && psx_netplay_rb_tip_holding() && !psx_netplay_rb_load_pending() &&
        !psx_netplay_rb_is_resimulating())
        tip_hold_look_ahead();
    summary(sim, k);
}
