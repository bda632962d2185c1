// The admission scheduler of rollback mode. For every guest frame the netplay front asks whether the frame
// may run now and, when a remote seat's input for it has not arrived, whether to wait a short grace or run
// on a hold-last prediction and repair later. It also paces this machine against its peer over seconds
// (timesync debt), measures how late remote input arrives and, on the host, proposes a better input delay.
// Every stall gets a short tag that the diagnostics print; every log line is rate limited.
//
// The scheduler reads the coordinator and the session only through its binding: the 18 slots below and
// the session's operations. Times are the binding clock's milliseconds, compared on their low 32 bits by
// wrapping subtraction. Emulation thread only.
#pragma once

#include <cstdint>

// The session figures one admission attempt works with.
struct RbeSchedStats {
    uint32_t sim_tick;
    uint32_t remote_tip;  // highest tick held for the occupied remote seats
    int32_t remote_lead;  // remote_tip - sim_tick
};

// The session as the scheduler uses it; the handle is what binding slot 0 points at.
struct RbeSchedSessionOps {
    int (*committed_delay)(void* session);                        // a byte
    int (*request_delay_change)(void* session, int new_delay);    // nonzero when requested
    int (*get_stats)(void* session, RbeSchedStats* out);          // nonzero when filled
    int (*remote_input_present)(void* session, int seat, uint32_t tick);
    int64_t (*remote_arrival_age_ms)(void* session, int seat, uint32_t tick);  // -1 when not arrived
};

// The binding (copied). Missing pointers read as 0, missing hooks as false or 0, a missing clock as 0.
struct RbeSchedBinding {
    void* const* session;                                  // 0: the variable holding the current session
    int* delay;                                            // 1: D, ticks
    int* prediction;                                       // 2: P, ticks
    int* local_seat;                                       // 3: 0 is the host
    intptr_t relayed;                                      // 4: the match goes through a relay server
    int* rollback_floor;                                   // 5: rollback minimum delay switch
    void* user;                                            // 6: passed to every hook
    uint64_t (*now_ms)(void* user);                        // 7
    uint32_t (*rtt_ms)(void* user);                        // 8: round-trip estimate
    int (*episode_active)(void* user);                     // 9
    int (*tip_holding)(void* user);                        // 10
    int (*lockstep_no_invent)(void* user);                 // 11
    const char* (*lockstep_tag)(void* user);               // 12
    int (*media_active)(void* user);                       // 13
    int (*desync_hold)(void* user);                        // 14
    int (*pre_admit_hold)(void* user, uint32_t sim, uint32_t wire, const char** tag);  // 15
    uint32_t (*episode_count)(void* user);                 // 16
    uint32_t (*replayed_ticks)(void* user);                // 17
};

inline constexpr int kRbeStallTagBytes = 80;

// Monotonic milliseconds of the host counter (the binding's clock of a match).
uint64_t rbe_mono_ms(void* user = nullptr);

// Resets the match state, then installs the binding (none: unbinds). A binding starts a match: the lines
// said once per match are said again in it.
void rbe_sched_bind(const RbeSchedBinding* binding);
// How the scheduler reaches the session (none: no session operations).
void rbe_sched_set_session_ops(const RbeSchedSessionOps* ops);
void rbe_sched_reset_session();

// 1 in real-delay consumption (tick T plays wire T), 0 in zero-delay; decided once.
int rbe_sched_real_delay_enabled();
uint32_t rbe_sched_wire_for_sim(uint32_t sim);
void rbe_sched_sync_delay_from_session();
// 1: hold this attempt.
int rbe_sched_pre_admit(uint32_t sim, uint32_t wire, const RbeSchedStats* stats);
// 1: stall (the attempt ends); 0: invent with hold-last. reason names the decision (static text).
int rbe_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int prediction,
                             const char** reason);
void rbe_sched_post_admit(int log);

void rbe_sched_note_episode_boundary();
void rbe_sched_timesync_on_episode_boundary();
void rbe_sched_arm_absurd_invent_catchup();
// Age in ticks: the current sim tick minus the mispredicted input's tick.
void rbe_sched_note_mispredict(uint32_t age_ticks);
// A remote input that was missing arrived.
void rbe_sched_note_remote_hit();

void rbe_sched_set_admit_stall(const char* tag);
void rbe_sched_clear_admit_stall();
const char* rbe_sched_admit_stall_tag();
