// Netplay and the determinism self-check as the front end reaches them: the match configuration record and
// the pad sample, the start and end of a match, the per-vblank admission and the self-check's hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_state.h"
#include "devices/pad.h"
#include "netplay/netplay.h"
#include "netplay/psx_selfcheck.h"

inline constexpr int kNetplayEndpointChars = 64;  // with the terminating NUL

// The match configuration. Both endpoint texts always hold a NUL within their 64 bytes.
struct PsxNetplayConfig {
    int32_t enabled;
    int32_t local_slot;        // 0 or less: host seat
    int32_t slot_count;
    int32_t player_count;
    uint32_t occupied_mask;
    int32_t input_player;      // -1 automatic
    int32_t input_delay;
    int32_t input_prediction;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t transport;         // 0 any, 1 ICE, 2 LAN
    int32_t rollback;
    uint32_t session_id;
    char bind[kNetplayEndpointChars];
    char peer[kNetplayEndpointChars];
};

// One pad sample (devices/pad.h): active-low buttons, four stick bytes (0x80 centre), analog mode and whether
// it is real.
static_assert(sizeof(PsxNetPad) == 8, "a pad sample is 8 bytes");

// Copies at most 63 characters of text into a 64-byte endpoint field, always ending it with a NUL.
inline void psx_netplay_copy_endpoint(char (&field)[kNetplayEndpointChars], const char* text) {
    size_t n = 0;
    for (; text && n + 1 < kNetplayEndpointChars && text[n]; ++n) field[n] = text[n];
    for (; n < kNetplayEndpointChars; ++n) field[n] = '\0';
}

// What two machines must share to play one match: the disc and the build's translation of the game. The
// start-up function sets it before each start (null: none, nothing is compared); a handshake with a machine
// that names another refuses the match on both.
struct PsxNetplayIdentity {
    char disc[29];               // the disc's serial, else its volume name ("" when it has neither)
    char toc_fingerprint[65];    // 64 hex digits
    uint8_t program_sha256[32];  // the disc's boot program
    uint32_t translation;        // the identity of the translated code this build carries
};
void psx_netplay_set_identity(const PsxNetplayIdentity* identity);

// Why a match ends.
enum PsxNetplayEnd : int32_t {
    kNpEndNone = 0,
    kNpEndPeerLeft = 1,  // the other player quit
    kNpEndPeerLost = 2,  // nothing heard from it for the silence limit, or never
    kNpEndApart = 3,     // the two machines' states went apart and did not agree again
    kNpEndRefused = 4,   // the handshake showed another disc or build
};
// What ends the match now (kNpEndNone while it goes on), with the peer-silence limit of this moment (0: none):
// the words for standard error, and their short form for the game window's notice (at most 63 characters).
// Once it answered apart or refused, the goodbye of the shutdown tells the other machine so.
int psx_netplay_match_end(u32 silence_limit_ms, char* words, size_t words_size, char* notice, size_t notice_size);

// What the match waits for, in words for the barrier's wait line: "the other player at A (this machine is
// seat 0, the host): nothing heard from it yet" (its handshake, its inputs, the memory-card exchange, the
// coordinated save or load). Empty without a match.
void psx_netplay_wait_words(char* out, size_t size);
// A note of what keeps the match from starting, each told once a match ("both machines chose seat 0",
// "datagrams arrive from A, expected B"): 1 with its words, 0 when there is no new one.
int psx_netplay_take_link_note(char* out, size_t size);

void psx_netplay_config_defaults(PsxNetplayConfig* config);
void psx_netplay_apply_env(PsxNetplayConfig* config);
// Only the transport from PSX_NET_TRANSPORT (a rematch rebuilds the record from the lobby's launch).
void psx_netplay_apply_env_transport(PsxNetplayConfig* config);
// 0 on success, else a negative code (-1 null or not enabled, -2 no session, -3 no transport, -4 the transport refused).
int psx_netplay_start(const PsxNetplayConfig* config);
// psx_netplay_start's answer when the transport refused the match, having printed why (ICE without a lobby, a
// relay without its endpoint).
inline constexpr int kNetplayStartTransportRefused = -4;
void psx_netplay_shutdown();
void psx_netplay_cold_reset();
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_bind_guest_saves();
const char* psx_netplay_transport_name();

int psx_netplay_is_running();
int psx_netplay_is_host();
int psx_netplay_local_slot();
int psx_netplay_input_player();
int psx_netplay_poll_admit();
void psx_netplay_finish_frame();
int psx_netplay_admit_wait_info(char* text, int size, u32* sim_tick, int* lead);
int psx_netplay_catchup_budget();
void psx_netplay_catchup_consume_frame();
int psx_netplay_needs_local_sample();
void psx_netplay_stage_local(const PsxNetPad* pad);
void psx_netplay_normalize_pad(PsxNetPad* pad);
int psx_netplay_input_desync(u32* tick, u32* local_hash, u32* remote_hash);
int psx_netplay_live_pad_buttons(uint16_t* buttons);
void psx_netplay_release_pads();
int psx_netplay_ice_failed();
int psx_netplay_remote_lead();
// The session's committed delay; 2 without a match.
int psx_netplay_input_delay();
int psx_netplay_rollback_mode();
u32 psx_netplay_resolved_through();
int psx_netplay_hash_confirm_through(u32 tick);
// One diagnostics step; the identity the diagnostics report (mode text, seats, players), 1 once a match
// configured it.
void psx_netplay_diag_tick();
int psx_netplay_diag_snapshot(char* mode, size_t size, int* seats, int* players);
int psx_netplay_peer_disconnected(u32 silence_limit_ms);
u32 psx_netplay_running_liveness_timeout_ms();
void psx_netplay_touch_peer_liveness();
int psx_netplay_wait_recv(int ms);
int psx_netplay_in_load_barrier();
int psx_netplay_consume_load_apply_failed();
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
void psx_netplay_pad_trace_dev(int player, int attempt, int start_held, u32 buttons);

// Called with the tick and core digest of every frame the match commits, as the frame finished (flags:
// kNpFrameReplayed when a rollback re-simulation finished it, so a later call for a tick replaces an earlier
// one), and for a frame finished without a commit with kNpFrameUncommitted: a live frame while the rollback
// tip is held also with kNpFrameHeld and its digest (no commit went out, yet it is the state the tick keeps
// unless a re-simulation finishes it again), one of a movie with no digest. For the maintainers' digest trace
// and pictures. Null removes it.
enum : int { kNpFrameReplayed = 1, kNpFrameUncommitted = 2, kNpFrameHeld = 4 };
using PsxNetplayFrameObserver = void (*)(uint32_t tick, uint32_t core_digest, int flags);
void psx_netplay_set_frame_observer(PsxNetplayFrameObserver observer);

int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
u32 psx_netplay_rb_confirmed_remaining();
u32 psx_netplay_rb_episode_target();
void psx_netplay_rb_flush_resume();
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_media_kf_busy();
uint64_t psx_netplay_rb_take_replay_ticks();
int psx_netplay_rb_tip_holding();
int psx_netplay_on_rb_snap_loaded();
// Two block addresses of the translated game that a rollback resume treats as one, resuming at resume (one
// of the two). The game's list (game.toml); none by default.
struct PsxNetplayRbPcPair {
    uint32_t first, second, resume;
};
void psx_netplay_rb_set_resume_pc_pairs(const PsxNetplayRbPcPair* pairs, int count);

// Start-button diagnostics, each inert unless its environment switch is exactly "1".
int psx_start_bisect_enabled();
// One Start sample of a path: sdl (the device), cap (the captured sample), deb and sio are 1 when Start is
// held, 0 when not, negative when the path does not know; latch is 1 when the tick's sample is latched.
void psx_start_bisect_log(const char* path, int tick, int sdl, int cap, int deb, int sio, int latch, int tip_holding,
                          int resimulating);
int psx_start_bisect_spin_log();
int psx_start_bisect_no_tiphold_capture();
int psx_start_bisect_no_gc_update_in_admit();
int psx_start_consumer_enabled();
void psx_start_consumer_note(int port, int frame, u32 buttons);
int psx_start_consumer_offline_frame();
