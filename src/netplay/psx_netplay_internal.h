// The netplay front's own record and the steps its files share: one match at a time, driven from the
// emulation thread only. Nothing outside src/netplay includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/host_hooks.h"
#include "net/rnet_session.h"
#include "netplay/netplay_front.h"
#include "netplay/rbe_hash_confirm.h"
#include "netplay/rbe_input_history.h"

inline constexpr int kNpPlayers = 2;  // the front always starts a match of two seats
inline constexpr int kNpPathChars = 512;
inline constexpr uint16_t kNpButtonsNone = 0xFFFF;
inline constexpr uint8_t kNpStickCentre = 128;
inline constexpr uint32_t kNpRelayMagic = kRNetMagic;  // "RNET"
inline constexpr uint8_t kNpRedundancy = 3;
inline constexpr int kNpDelayMax = 20;
inline constexpr int kNpRollbackDelayFloor = 5;
inline constexpr int kNpPredictionMin = 2, kNpPredictionMax = 16;
// Digests that differ while no tick confirms for this long: the two machines went apart, and the match ends.
inline constexpr uint64_t kNpApartLimitMs = 3000;

// The synchronised save, load and memory-card barrier, by the tags the wait text shows.
enum NpBarrierState : int32_t {
    kNpBarrierIdle = 0,
    kNpBarrierMcProbe = 1,
    kNpBarrierMcXfer = 2,
    kNpBarrierSaveCoord = 3,
    kNpBarrierSaveProbe = 4,
    kNpBarrierSaveXfer = 5,
    kNpBarrierLoadProbe = 6,
    kNpBarrierLoadXfer = 7,
    kNpBarrierLoadApplying = 8,
    kNpBarrierLoadReady = 9,
};

// The front's state. Shutdown zeroes all of it but the CPU context, which outlives matches.
struct PsxNetplayState {
    RNetSession* session;  // null when no match runs
    PsxNetPad staged_pad;  // the local sample of staged_tick, the one the session sends
    int32_t staged_valid;
    PsxNetPad live_pad;  // the newest local sample, normalised
    int32_t live_valid;
    int32_t started;
    int32_t players;
    int32_t local_slot;    // 0 host, 1 guest
    int32_t input_player;  // 1: the second local pad binding feeds the match
    int32_t admitted;      // the current tick was admitted and is not finished yet
    int32_t tip_staged;    // a local sample was latched for staged_tick
    uint32_t staged_tick;
    int32_t sandbox_active;
    int32_t sandbox_cards_failed;  // the guest's cards stayed on the player's own files
    char saved_state_dir[kNpPathChars];
    char saved_card_path[2][kNpPathChars];
    uint32_t saved_integrity[2];  // BIOS checksum, entry PC
    int32_t barrier_state;
    int32_t barrier_slot;
    int32_t mc_synced;
    int32_t mc_probe_sent;
    int32_t save_staged;
    int32_t guest_save_written;
    uint32_t save_target_tick;
    int32_t load_applied;
    int32_t load_ready_acked;
    int32_t load_committed;
    int32_t load_apply_failed;
    int32_t is_ice;
    int32_t turn_configured;
    int32_t force_input_relay;
    int32_t is_host;
    int32_t input_delay;  // D
    int32_t prediction;   // P, 2..16
    uint32_t session_id;
    uint32_t frames_finished;
    uint32_t match_generation;
    int32_t stun_port;
    int32_t turn_port;
    char stun_host[128];
    char turn_host[128];
    char turn_user[192];
    char turn_credential[128];  // never printed or written anywhere
    char ice_bind[64];
    char bind[kNetplayEndpointChars];
    char peer[kNetplayEndpointChars];
    char match_kind[32];
    char lobby_server[256];
    char lobby_id[64];
    CPUState* cpu;
    RbeHashConfirm hc;
    int32_t rollback_mode;
    RbeInputHistory hist;
    uint32_t rewind_requests;
    int32_t rewind_latch;
    uint32_t latch_tick;
    int32_t latch_slot;
    // A misprediction of the frame running now (admitted on the prediction) whose episode was refused: kept
    // for another episode once the frame has finished with it.
    int32_t running_miss_valid;
    uint32_t running_miss_tick;
    int32_t running_miss_seat;
    int32_t apart;        // the two machines went apart (at apart_tick): the match must end
    uint32_t apart_tick;
    uint8_t bye_reason;   // what this machine's goodbye tells the other (RNetByeReason), and its tick
    uint32_t bye_tick;
    uint32_t link_notes_told;  // the notes of what keeps the match from starting, told (one bit each)
    uint64_t refused_bye_ms;   // when the other machine's refusal arrived before its READY named its disc
};

extern PsxNetplayState g_np;

// A match was started and its session exists: the gate of every public query.
inline bool np_live() { return g_np.started && g_np.session; }
// Tells the machine whether a match is live; called after every change of g_np.started or g_np.session.
inline void np_publish_live() { host_arm(kHostArmedNetplay, np_live()); }
inline bool np_running() { return np_live() && rnet_session_is_running(g_np.session); }

// ---- Tunables from the environment, each read once per process ----
struct NpTunables {
    int starvation_enter;        // 0..64, default 4
    int starvation_exit;         // 0..64, default 3
    int starvation_hr_lead;      // 0..64, 0 when unset or invalid
    int recovery_burst;          // 0..64, 0 when unset or invalid
    int catchup_cap;             // 1..64, 0 when unset or invalid
    bool hr_lead_valid;
    bool recovery_burst_valid;
    bool starvation_diag;        // PSX_NET_DELAY_SYNC_DIAG, else PSX_NET_STARVATION_DIAG
    bool spu_parts;              // PSX_RB_SPU_PARTS exactly 1
    bool no_catchup;             // PSX_START_BISECT_NO_CATCHUP exactly 1
    bool no_replay_produce;      // PSX_START_BISECT_NO_REPLAY_PRODUCE exactly 1
};
const NpTunables& np_tunables();
// "on": set, non-empty and not beginning with 0; "exactly 1": the single character 1.
bool np_env_on(const char* name);
bool np_env_exactly_one(const char* name);
// Parses a decimal 0..64 (digits only); false for anything else.
bool np_parse_small_decimal(const char* text, int lo, int hi, int* out);
// The effective relay-only flag: PSX_NET_FORCE_TURN beginning with 1 or 0 decides, else the match's own.
int np_relay_only(int configured_force_turn);

// ---- Pads ----
// The neutral sample: nothing pressed, sticks centred, valid; analog as given.
PsxNetPad np_neutral_pad(int analog);
// A session record read back as a pad: the neutral analog pad unless it is valid and 8 bytes long.
PsxNetPad np_pad_from_record(const RNetInputRecord* record);
void np_apply_pad(int seat, uint32_t tick, const PsxNetPad& pad);
// Multitap off, both ports connected and able to answer configuration commands.
void np_reset_pad_ports();
void np_clear_staging();
void host_sample_local(uint32_t tick, RNetInputRecord* out, void* user);
void host_publish(uint32_t tick, const RNetInputRecord* row, uint8_t count, void* user);
void np_publish_hist_sio(uint32_t tick);
void np_rb_apply_frame_slot(int seat, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, int analog);

// ---- Admission ----
void np_starvation_reset();
int np_starvation_latched();

// ---- The match's identity and end ----
// Gives the session the identity the start-up function set, when it set one.
void np_apply_identity(RNetSession* session);

// ---- Frame finish ----
// The part digest ring, its log latches and the fork tracking.
void np_frame_tracking_reset();
void np_emit_frame_commit(uint32_t tick);
// The full-digest line of a tick whose state the machine now holds without having finished its frame (the
// tip of an episode that replayed nothing, which a key frame may have replaced): the last line of a tick is
// the state the machine kept.
void np_log_kept_tick(uint32_t tick);
void np_drain_peer_frame_commits();
// After the peer's goodbye: takes its frame commits still on the line for up to 250 ms, until the
// confirmation reaches the last tick this machine finished.
void np_take_commits_sent_before_goodbye();
// The frame commits of the last few finished ticks once more (a match that ends).
void np_resend_last_frame_commits();
void np_rb_produce_local_tip_for_sim(uint32_t tick);

// ---- Barrier and session pump ----
// Both memory cards as the barrier exchanges them (0x40004 bytes); false when a card cannot be exported.
bool np_build_card_blob(std::vector<uint8_t>* out);
void np_pump_session();
// In save_coord: requests the coordinated save once the session reaches the target tick.
void np_barrier_stage_save();
// The lobby client pumped when the match needs it, then its ICE signals handed to the session.
void np_pump_lobby_and_signals();

// ---- Diagnostics ----
void np_diag_set_identity(const char* mode, int player_count);
void np_diag_close();
// Forgets every pad tracker (a cold reset).
void np_diag_reset_traces();
void np_cd_bisect_crumb(uint32_t tick);
// The diagnostics line interval for a PSX_NET_DIAG_HZ value (null or empty: unset).
uint32_t np_diag_interval_ms(const char* hz_text);
// Appends text as a JSON string body: control characters dropped, quote and backslash escaped, at most
// limit characters and never half an escape.
void np_diag_escape(const char* text, size_t limit, std::string* out);
// The NAT class of an ICE path text ("lan" for a match over direct UDP).
const char* np_diag_ice_nat(const char* path);
// "a-b" with b >= a; false (outs untouched) for anything else.
bool np_cd_bisect_parse_range(const char* text, uint32_t* low, uint32_t* high);
// The pad traces' reports: a local sample offered for a tick (latched: the tick's input; else only the
// live pad), a pad applied to a seat's SIO, a local tip sample the replay produced.
void np_trace_local_sample(uint32_t tick, uint16_t buttons, bool latched);
void np_trace_sio_apply(int seat, uint32_t tick, uint16_t buttons);
void np_trace_tip_produce(uint32_t tick, uint32_t wire, uint16_t buttons);
