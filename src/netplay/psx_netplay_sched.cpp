// The admission scheduler's binding to the front and the coordinator: the front's match values, the gates
// that report the coordinator's state, the scheduler's way to the peer session, and thin entry points that
// forward to the scheduler.
#include "net/rnet_session.h"
#include "netplay/psx_netplay_rb.h"

namespace {

// These adapters ignore the context argument and read the coordinator's global state, giving the
// scheduler plain function pointers. The yes/no gates are normalised to exactly 0 or 1.
uint64_t np_gate_now_ms(void*) { return rbe_mono_ms(); }
uint32_t np_gate_rtt_ms(void*) { return psx_netplay_rb_rtt_estimate_ms(); }
int np_gate_episode_active(void*) { return psx_netplay_rb_active() ? 1 : 0; }
int np_gate_tip_holding(void*) { return psx_netplay_rb_tip_holding() ? 1 : 0; }
int np_gate_lockstep_no_invent(void*) { return psx_netplay_rb_lockstep_no_invent() ? 1 : 0; }
int np_gate_media_active(void*) { return psx_netplay_rb_fmv_media_active() ? 1 : 0; }
int np_gate_desync_hold(void*) { return psx_netplay_rb_fmv_desync_hold() ? 1 : 0; }
uint32_t np_gate_episode_count(void*) { return psx_netplay_rb_episode_count(); }
// A total wider than 32 bits keeps only its low 32 bits here.
uint32_t np_gate_replay_ticks_total(void*) { return static_cast<uint32_t>(psx_netplay_rb_replay_ticks_total()); }

RNetSession* as_session(void* s) { return static_cast<RNetSession*>(s); }

int op_committed_delay(void* s) { return rnet_session_committed_delay(as_session(s)); }
int op_request_delay_change(void* s, int d) { return rnet_session_request_delay_change(as_session(s), d); }
// Returns 0 and leaves the output untouched when either pointer is null; otherwise copies just the
// three tick figures the scheduler's stats carry.
int op_get_stats(void* s, RbeSchedStats* out) {
    if (!s || !out) return 0;
    RNetSessionStats st{};
    rnet_session_get_stats(as_session(s), &st);
    out->sim_tick = st.sim_tick;
    out->remote_tip = st.remote_highest_tick;
    out->remote_lead = st.remote_lead;
    return 1;
}
// A pure presence test: the record is peeked into a local and dropped. A successful peek alone is
// not enough, since the record must also be marked valid.
int op_remote_input_present(void* s, int seat, uint32_t tick) {
    RNetInputRecord rec{};
    return rnet_session_peek_remote_input(as_session(s), seat, tick, &rec) && rec.valid ? 1 : 0;
}
int64_t op_remote_arrival_age_ms(void* s, int seat, uint32_t tick) {
    return rnet_session_remote_arrival_age_ms(as_session(s), seat, tick);
}

// Initialised by position, so the entries must stay in the order in which RbeSchedSessionOps
// declares its members.
constexpr RbeSchedSessionOps kSessionOps{op_committed_delay, op_request_delay_change, op_get_stats,
                                         op_remote_input_present, op_remote_arrival_age_ms};

}  // namespace

// The first match wins, so the order of the tests is the priority: with media active and a settle
// also running the tag is "fmv_media". The last string is the fallback when no specific state
// applies. All results are string literals and need no freeing.
const char* np_gate_lockstep_stall_tag(void*) {
    if (psx_netplay_rb_fmv_media_active()) return "fmv_media";
    if (psx_netplay_rb_fmv_desync_hold()) return "fmv_desync_hold";
    if (psx_netplay_rb_post_fmv_heal_sticky()) return "heal_sticky";
    if (psx_netplay_rb_fmv_settle_active()) return "fmv_settle";
    return "fmv_lockstep";
}

// Can hold only simulation tick 1, and only while no episode is active and the boot gate is
// closed. On a 0 return the tag is left as the caller set it; a null tag is accepted.
int np_gate_pre_admit_hold(void*, uint32_t sim, uint32_t, const char** tag) {
    if (sim != 1 || psx_netplay_rb_active() || !psx_netplay_rb_boot_dig0_gate()) return 0;
    if (tag) *tag = "boot_dig0_wait";
    return 1;
}

const RbeSchedSessionOps* np_sched_session_ops() { return &kSessionOps; }

// A null record unbinds the scheduler and returns before the session table is touched.
void np_sched_bind(const NpSchedFrontRecord* record) {
    if (!record) {
        rbe_sched_bind(nullptr);
        return;
    }
    RbeSchedBinding b{};
    // This passes the address of a session pointer, not the session itself, so that storage must
    // stay valid for as long as the scheduler may read through it.
    b.session = reinterpret_cast<void* const*>(record->session);
    b.delay = record->delay;
    b.prediction = record->prediction;
    b.local_seat = record->local_seat;
    b.relayed = record->relayed;
    b.now_ms = np_gate_now_ms;
    b.rtt_ms = np_gate_rtt_ms;
    b.episode_active = np_gate_episode_active;
    b.tip_holding = np_gate_tip_holding;
    b.lockstep_no_invent = np_gate_lockstep_no_invent;
    b.lockstep_tag = np_gate_lockstep_stall_tag;
    b.media_active = np_gate_media_active;
    b.desync_hold = np_gate_desync_hold;
    b.pre_admit_hold = np_gate_pre_admit_hold;
    b.episode_count = np_gate_episode_count;
    b.replayed_ticks = np_gate_replay_ticks_total;
    // The session table is installed first, so it is already in place when the binding is made.
    rbe_sched_set_session_ops(&kSessionOps);
    rbe_sched_bind(&b);
}

void np_sched_reset_session() { rbe_sched_reset_session(); }
uint32_t np_sched_wire_for_sim(uint32_t sim) { return rbe_sched_wire_for_sim(sim); }
int np_sched_real_delay_enabled() { return rbe_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session() { rbe_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const RbeSchedStats* stats) {
    return rbe_sched_pre_admit(sim, wire, stats);
}
int np_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int prediction,
                            const char** reason) {
    return rbe_sched_on_remote_miss(seat, sim, wire, stats, prediction, reason);
}
void np_sched_note_remote_hit() { rbe_sched_note_remote_hit(); }
void np_sched_post_admit(int log) { rbe_sched_post_admit(log); }
void np_sched_set_admit_stall(const char* tag) { rbe_sched_set_admit_stall(tag); }
void np_sched_clear_admit_stall() { rbe_sched_clear_admit_stall(); }
const char* np_sched_admit_stall_tag() { return rbe_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age_ticks) { rbe_sched_note_mispredict(age_ticks); }
void np_sched_note_episode_boundary() { rbe_sched_note_episode_boundary(); }
// Forwards to the same call as np_sched_note_episode_boundary, so using both for one boundary
// reports it twice.
void psx_netplay_timesync_on_episode_boundary() { rbe_sched_note_episode_boundary(); }
void np_sched_arm_absurd_invent_catchup() { rbe_sched_arm_absurd_invent_catchup(); }
