// The start and end of a match: the peer session over the chosen transport (direct UDP, the lobby server's
// input relay or ICE with the lobby's signalling), the front's reset, the scheduler's and in rollback mode
// the coordinator's binding, the guest's sandbox for synchronised saves and received cards, and the
// shutdown that gives the guest its own saves and cards back.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/host_clock.h"
#include "core/interrupts.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "net/lobby_front.h"
#include "net/rnet_address.h"
#include "netplay/netplay_host.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"

// Starting a match fills g_np, the one state record that the admission code, the scheduler and the
// rollback coordinator share. The start clamps the delay, creates a session, opens its transport,
// and only after that succeeds resets the per-match fields and binds the scheduler and coordinator
// to addresses inside g_np. The guest's saves are redirected by a separate call that needs a live
// match. Shutdown runs the other way: last commits and goodbye, session, bindings, the guest's own
// files, then the record is zeroed except for the CPU pointer. Changes to the session pointer or
// the started flag are each followed by np_publish_live.
PsxNetplayState g_np;

namespace {

// The public STUN server an ICE match asks when neither the lobby nor PSX_NET_STUN_HOST names one.
constexpr char kDefaultStunHost[] = "stun.l.google.com";
constexpr int kDefaultStunPort = 19302;
constexpr int kStandardStunTurnPort = 3478;
constexpr int kTurnWaitRounds = 200;  // about 2 s of pumping the lobby client for TURN credentials
constexpr uint64_t kTurnWaitStepMs = 10;

// The scheduler's view of the match, bound for its whole length.
NpSchedFrontRecord s_sched_record;

// The array reference lets the compiler supply the field size, so this takes real arrays and not
// pointers. Longer text is cut and still terminated (a 128-byte field keeps 127 characters), and
// null becomes an empty string.
template <size_t N>
void copy_text(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

// A variable that is set but empty counts as unset, so callers test one pointer for both cases.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

uint16_t env_port(const char* name, int fallback) {
    const char* v = env_text(name);
    // The fallback covers an unset or empty variable only. Text that does not start with a number,
    // such as "abc", parses to 0.
    return static_cast<uint16_t>(v ? std::strtoul(v, nullptr, 10) : static_cast<unsigned long>(fallback));
}

// Accepts null, so the lobby's pointer can be passed straight in. The host, user and password must
// all be non-empty, because a partial set could not open a TURN allocation.
bool usable(const PsxLobbyTurnCredentials* t) {
    return t && t->ok && t->turn_host[0] && t->username[0] && t->password[0];
}

// The ICE agent's signals to the lobby server, which carries them to the peer.
void forward_signal(const RNetIceSignal* signal, void*) {
    if (signal) psx_lobby_send_signal(signal->type, signal->flag, signal->text);
}

// Reads the delay from g_np and not from the config, so clamp_delay must have stored its result
// first.
RNetSession* create_session(const PsxNetplayConfig& c, uint32_t occupied_mask, bool with_signals) {
    RNetSessionConfig sc{};
    sc.players = kNpPlayers;
    sc.local_slot = c.local_slot > 0 ? 1 : 0;
    sc.input_delay = static_cast<uint8_t>(g_np.input_delay);
    sc.redundancy = kNpRedundancy;
    // Id 0 means unset and becomes 1, so two machines that both leave it out still use the same
    // id. The start stores the same substitution in g_np.session_id.
    sc.session_id = c.session_id ? c.session_id : 1;
    sc.magic = kNpRelayMagic;
    sc.occupied_mask = occupied_mask;
    RNetSessionCallbacks cb{};
    cb.sample_local_input = host_sample_local;
    cb.publish_inputs = host_publish;
    cb.signal_out = with_signals ? forward_signal : nullptr;
    cb.user = &g_np;
    return rnet_session_create(&sc, &cb);
}

// For failures after the session exists: it destroys the session, clears the pointer and hands the
// code back, so a caller can return the result directly and a failed start leaves no session
// behind.
int fail_session(int code) {
    rnet_session_destroy(g_np.session);
    g_np.session = nullptr;
    np_publish_live();
    return code;
}

// TURN and STUN settings of an ICE match from the lobby, then the environment; false (and the session gone)
// when the match may not start without TURN.
int start_ice(const PsxNetplayConfig& c) {
    // A start that failed earlier returns without zeroing g_np, so its TURN host and credentials
    // could still be here. They are cleared before the new settings are gathered.
    g_np.turn_configured = 0;
    g_np.stun_host[0] = g_np.turn_host[0] = g_np.turn_user[0] = g_np.turn_credential[0] = g_np.ice_bind[0] = '\0';
    char stun_host[128];
    copy_text(stun_host, kDefaultStunHost);
    int stun_port = kDefaultStunPort;
    int turn_port = kStandardStunTurnPort;

    // Credentials the lobby already delivered skip the request. Otherwise this blocks the caller,
    // pumping the lobby client itself so that the answer can arrive, and stops at the first usable
    // set. A timeout is no failure yet: the environment may still supply TURN below.
    if (psx_lobby_connected() && !usable(psx_lobby_turn_credentials())) {
        psx_lobby_request_turn_credentials();
        for (int i = 0; i < kTurnWaitRounds && !usable(psx_lobby_turn_credentials()); ++i) {
            psx_lobby_pump();
            psx_host_sleep_ms(kTurnWaitStepMs);
        }
    }
    if (const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials(); usable(t)) {
        if (t->stun_host[0]) {
            copy_text(stun_host, t->stun_host);
            // A STUN host from the lobby without a port gets 3478, not the 19302 that belongs to
            // the default host.
            stun_port = t->stun_port > 0 ? t->stun_port : kStandardStunTurnPort;
        }
        copy_text(g_np.turn_host, t->turn_host);
        copy_text(g_np.turn_user, t->username);
        copy_text(g_np.turn_credential, t->password);
        turn_port = t->turn_port > 0 ? t->turn_port : kStandardStunTurnPort;
        g_np.turn_configured = 1;
    }
    if (const char* h = env_text("PSX_NET_STUN_HOST")) {
        copy_text(stun_host, h);
        if (stun_port == 0) stun_port = kStandardStunTurnPort;
        // The port variable counts only together with the host variable. With PSX_NET_STUN_HOST
        // alone, the new host takes the port chosen so far: the lobby's if it named a STUN server,
        // else 19302.
        if (env_text("PSX_NET_STUN_PORT")) stun_port = env_port("PSX_NET_STUN_PORT", stun_port);
    }
    const char *th = env_text("PSX_NET_TURN_HOST"), *tu = env_text("PSX_NET_TURN_USER"), *tp = env_text("PSX_NET_TURN_PASS");
    // All three variables are needed to replace the lobby's TURN server; one or two of them are
    // ignored, so a host from one source is never paired with a password from the other. The port
    // is not inherited from the lobby either: without PSX_NET_TURN_PORT it is 3478.
    if (th && tu && tp) {
        copy_text(g_np.turn_host, th);
        copy_text(g_np.turn_user, tu);
        copy_text(g_np.turn_credential, tp);
        turn_port = env_port("PSX_NET_TURN_PORT", kStandardStunTurnPort);
        g_np.turn_configured = 1;
    }
    copy_text(g_np.stun_host, stun_host);
    // A port that came out as 0, for example from PSX_NET_STUN_PORT=abc, falls back to 19302.
    g_np.stun_port = stun_port ? stun_port : kDefaultStunPort;
    g_np.turn_port = turn_port;
    rnet_ice_bind_address(c.bind, g_np.turn_host, g_np.ice_bind, sizeof g_np.ice_bind);

    const char* stun_shown = g_np.stun_host[0] ? g_np.stun_host : "(default)";
    const char* bind_shown = g_np.ice_bind[0] ? g_np.ice_bind : "(any)";
    if (g_np.turn_configured) {
        std::printf("psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun_shown, unsigned(g_np.stun_port),
                    g_np.turn_host, unsigned(g_np.turn_port), g_np.turn_user, bind_shown);
    } else {
        std::printf("psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s \xE2\x80\x94 online Zeph requires Coturn "
                    "(lobby get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                    stun_shown, unsigned(g_np.stun_port), bind_shown);
        std::fflush(stdout);
        const char* allow = env_text("PSX_NET_ALLOW_STUN_ONLY");
        // Unset, empty or starting with 0 means refusal; another value, such as 1, lets the match
        // go on with STUN alone.
        if (!(allow && allow[0] != '0')) return fail_session(kNetplayStartTransportRefused);
    }
    const char* force = env_text("PSX_NET_FORCE_TURN");
    // The environment overrides the config in both directions: PSX_NET_FORCE_TURN=0 switches off a
    // relay-only match that the config asked for, and 1 switches it on.
    const bool relay_only = force ? force[0] != '0' : c.force_turn != 0;
    if (relay_only) {
        // Reached without TURN when STUN-only was allowed above. Relay-only ICE has no candidates
        // to offer without a TURN server, so the two settings together are refused here.
        if (!g_np.turn_configured) {
            std::printf("psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                        "PSX_NET_TURN_*)\n");
            std::fflush(stdout);
            return fail_session(kNetplayStartTransportRefused);
        }
        std::printf("psx_netplay: FORCE_TURN \xE2\x80\x94 ICE will use relay-only candidates (host match_caps / all "
                    "peers)\n");
    }
    // The strings handed over point into g_np, not at the local buffers, so they outlive this
    // function.
    RNetIceConfig ice{};
    ice.stun_host = g_np.stun_host;
    ice.stun_port = static_cast<uint16_t>(g_np.stun_port);
    ice.turn_host = g_np.turn_host;
    ice.turn_port = static_cast<uint16_t>(g_np.turn_port);
    ice.turn_user = g_np.turn_user;
    ice.turn_password = g_np.turn_credential;
    ice.bind_address = g_np.ice_bind[0] ? g_np.ice_bind : nullptr;
    ice.local_port = 0;
    // Seat 0 controls and seat 1 is controlled, which gives the two agents opposite roles without
    // negotiation.
    ice.controlling = c.local_slot > 0 ? 0 : 1;
    ice.force_relay = relay_only ? 1 : 0;
    if (rnet_session_start_ice(g_np.session, &ice) != 0) {
        std::printf("psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
        std::fflush(stdout);
        return fail_session(kNetplayStartTransportRefused);
    }
    return 0;
}

// Serves both the direct match and the server's input relay; they differ only in whose address
// c.peer holds.
int start_udp(const PsxNetplayConfig& c) {
    if (rnet_session_start_lan(g_np.session, c.bind, c.peer) != 0) return fail_session(-3);
    return 0;
}

// The transport of the match; 0, or the start's failure code with no session left.
int start_transport(const PsxNetplayConfig& c, uint32_t occupied_mask) {
    // Being connected to the lobby server is not enough: the machine must also be inside a lobby
    // for the relay rule and for ICE.
    const bool lobby = psx_lobby_connected() && psx_lobby_in_lobby();
    // An explicit ICE match comes before the lobby's relay, so that a lobby match can run over ICE with its
    // signals; forcing the relay still wins, and a lobby match of transport 0 keeps it.
    const bool ice = c.transport == 1 && !c.force_input_relay;
    // Transport 2 is exempt, as it goes straight to UDP even from inside a lobby. Transport 0 in a
    // lobby with an empty peer is refused here, before a session is created.
    if (c.transport != 2 && !ice && (lobby || c.force_input_relay) && !c.peer[0]) {
        std::printf("psx_netplay: Zeph online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
        std::fflush(stdout);
        return kNetplayStartTransportRefused;
    }
    // ICE's descriptions travel only through a lobby's signals: without one the agents would never meet.
    if (ice && !lobby) {
        std::printf("psx_netplay: ICE refused \xE2\x80\x94 the machines exchange their ICE descriptions through a lobby, and "
                    "this machine is in none (meet in a lobby, or play over UDP: --net-bind and --net-peer without "
                    "PSX_NET_TRANSPORT=ice)\n");
        std::fflush(stdout);
        return kNetplayStartTransportRefused;
    }
    g_np.session = create_session(c, occupied_mask, ice);
    np_publish_live();
    // Creation failed, so there is nothing to destroy and fail_session is not used. The start's
    // other codes are -1 for a missing or disabled config, -3 for UDP, and
    // kNetplayStartTransportRefused.
    if (!g_np.session) return -2;
    // The identity goes into the session before the transport opens, so it is in place before
    // packets can flow.
    np_apply_identity(g_np.session);
    if (c.transport == 2) return start_udp(c);
    if (ice) {
        g_np.is_ice = 1;
        return start_ice(c);
    }
    if (lobby || c.force_input_relay) std::printf("psx_netplay: server input relay \xE2\x80\x94 LAN transport to %s\n", c.peer);
    return start_udp(c);
}

// The rollback floor spares 0. With rollback a delay of 2 is raised to the floor, while 0 stays 0;
// in lockstep a delay of 2 stays 2.
int clamp_delay(const PsxNetplayConfig& c) {
    int d = std::clamp(c.input_delay, 0, kNpDelayMax);
    if (c.rollback && d >= 1 && d < kNpRollbackDelayFloor) {
        std::fprintf(stderr, "tessaly: rb session delay floor %u \xE2\x86\x92 5 (rollback min)\n", unsigned(d));
        d = kNpRollbackDelayFloor;
    }
    return d;
}

void print_binary_identity() {
    char path[512];
    // readlink does not terminate its result, so one byte is held back for the terminator written
    // below. If the link or the file size cannot be read, the size is printed as -1.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    long long size = -1;
    if (n > 0) {
        path[n] = '\0';
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(path, ec);
        if (!ec) size = static_cast<long long>(bytes);
    } else {
        copy_text(path, "(unknown)");
    }
    std::fprintf(stderr, "tessaly: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n", path,
                 size);
}

// The binding carries addresses of g_np's fields, not their values, so a CPU pointer bound after
// the start is still visible through it. The integrity pair must be fetched before this runs,
// because the coordinator is started here as well.
void bind_rollback() {
    PsxNetplayRbBinding b{};
    b.session = &g_np.session;
    b.cpu = &g_np.cpu;
    b.hist = &g_np.hist;
    b.hc = &g_np.hc;
    b.bios_checksum = &g_np.saved_integrity[0];
    b.entry_pc = &g_np.saved_integrity[1];
    b.players = &g_np.players;
    b.local_slot = &g_np.local_slot;
    b.input_delay = &g_np.input_delay;
    b.publish_history = np_publish_hist_sio;
    b.apply_frame_slot = np_rb_apply_frame_slot;
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    std::printf("tessaly: netplay mode=rollback (D=%d P=%d invent+contract)\n", g_np.input_delay, g_np.prediction);
    print_binary_identity();
}

// Strips both kinds of slash, so "saves/" and "saves//" both become "saves" and the appended
// "/netplay" gives one clean path.
void trim_trailing_slashes(char* s) {
    for (size_t n = std::strlen(s); n > 0 && (s[n - 1] == '/' || s[n - 1] == '\\'); --n) s[n - 1] = '\0';
}

}  // namespace

int psx_netplay_start(const PsxNetplayConfig* config) {
    if (!config || !config->enabled) return -1;
    // A running match is ended in full first. This must come before any field is set, since
    // shutdown zeroes g_np.
    if (g_np.session) psx_netplay_shutdown();
    const PsxNetplayConfig& c = *config;
    const int local_seat = c.local_slot > 0 ? 1 : 0;
    g_np.input_delay = clamp_delay(c);

    uint32_t mask = 3;
    if (c.occupied_mask) {
        // One bit per seat, and 0 in the config means both. The local seat is always added and
        // bits beyond the two seats are dropped: 0x1 from seat 1 gives 3, while 0x4 from seat 0
        // gives 1.
        mask = (c.occupied_mask | (1u << local_seat)) & 3u;
        if (mask != 3) std::printf("psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n", mask);
    }
    g_np.is_ice = 0;
    if (const int r = start_transport(c, mask); r != 0) {
        // start_ice can fail after the flag was raised, so it is lowered again; otherwise
        // np_pump_lobby_and_signals would go on pumping the lobby as if an ICE match ran.
        g_np.is_ice = 0;
        return r;
    }
    np_diag_set_identity(c.force_input_relay ? "server_relay" : "p2p", c.player_count < 1 ? 2 : c.player_count);
    netplay_host_force_software_gpu();

    g_np.started = 1;
    np_publish_live();
    rbe_hc_reset(&g_np.hc);
    np_frame_tracking_reset();
    np_rollback_reconcile_reset();
    g_np.rollback_mode = c.rollback ? 1 : 0;
    rbe_ih_reset(&g_np.hist, kNpPlayers);
    g_np.rewind_latch = 0;
    g_np.players = kNpPlayers;
    g_np.local_slot = local_seat;
    g_np.input_player = c.input_player == 1 ? 1 : 0;
    g_np.prediction = std::clamp(c.input_prediction, kNpPredictionMin, kNpPredictionMax);

    // The record lives in static storage because the scheduler is given its address. The delay,
    // prediction and slot are pointers into g_np, but the relay-only answer is computed once,
    // here.
    s_sched_record = NpSchedFrontRecord{&g_np.session, &g_np.input_delay, &g_np.prediction, &g_np.local_slot,
                                        np_relay_only(c.force_turn)};
    np_sched_bind(&s_sched_record);
    netplay_slots().get_integrity(&g_np.saved_integrity[0], &g_np.saved_integrity[1]);
    if (g_np.rollback_mode) bind_rollback();
    sio_set_multitap(g_np.players > 2 ? 1 : 0);

    g_np.admitted = g_np.tip_staged = 0;
    g_np.staged_tick = 0;
    g_np.sandbox_active = g_np.sandbox_cards_failed = 0;
    g_np.staged_valid = g_np.live_valid = 0;
    g_np.barrier_state = kNpBarrierIdle;
    g_np.barrier_slot = 0;
    // With mc_synced at 0, psx_netplay_poll_admit refuses every frame of a running session until
    // the memory-card exchange has set it.
    g_np.mc_synced = g_np.mc_probe_sent = g_np.save_staged = g_np.guest_save_written = 0;
    g_np.save_target_tick = 0;
    g_np.load_applied = g_np.load_ready_acked = g_np.load_committed = g_np.load_apply_failed = 0;
    g_np.force_input_relay = c.force_input_relay ? 1 : 0;
    g_np.session_id = c.session_id ? c.session_id : 1;
    // Counts from 0 for each match: the silence limit on the peer is held off until 48 frames are
    // finished, unless a barrier is in progress.
    g_np.frames_finished = 0;
    g_np.is_host = local_seat == 0;
    ++g_np.match_generation;
    np_diag_close();
    copy_text(g_np.bind, c.bind);
    copy_text(g_np.peer, c.peer);
    g_np.lobby_server[0] = g_np.lobby_id[0] = '\0';
    if (g_np.is_ice && psx_lobby_in_lobby()) {
        copy_text(g_np.match_kind, "hosted_lobby");
        copy_text(g_np.lobby_server, psx_lobby_default_url());
        if (const PsxLobbyJoinInfo* j = psx_lobby_join_info()) copy_text(g_np.lobby_id, j->lobby_id);
        // Seat 0 hosts by default, but in an ICE lobby match the lobby's own answer replaces that.
        g_np.is_host = psx_lobby_is_host() ? 1 : 0;
    } else {
        copy_text(g_np.match_kind, "direct_ip");
    }
    if (g_np.is_ice) copy_text(g_np.peer, "(ice)");
    sio_netplay_canonicalize_session_pads();

    std::printf("psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
                "force_turn=%d bind=%s peer=%s\n",
                g_np.is_ice ? "ice" : "lan", g_np.local_slot, g_np.input_player, g_np.session_id,
                unsigned(g_np.input_delay), g_np.force_input_relay, c.force_turn ? 1 : 0, c.bind, g_np.peer);
    std::fflush(stdout);
    return 0;
}

// May be called before or after the start, and the pointer survives shutdown.
void psx_netplay_bind_cpu(CPUState* cpu) { g_np.cpu = cpu; }

void psx_netplay_bind_guest_saves() {
    // Refreshed even when the function returns just below, because the coordinator's binding
    // points at these two values on both machines.
    netplay_slots().get_integrity(&g_np.saved_integrity[0], &g_np.saved_integrity[1]);
    // Does nothing before the start, on the host's machine or on a second call. A second pass
    // would record the sandbox as the player's own directory, and shutdown would then restore the
    // wrong one.
    if (!np_live() || g_np.local_slot != 1 || g_np.sandbox_active) return;
    const char* root = netplay_slots().root_dir();
    copy_text(g_np.saved_state_dir, root && *root ? root : netplay_slots().dir());
    // The card paths must be recorded before the rebind below, since shutdown can restore only
    // what is stored here.
    for (int card = 0; card < 2; ++card) {
        char path[kMemcardPathChars] = {};
        memcard_debug_info(card, path, nullptr, nullptr, nullptr);
        copy_text(g_np.saved_card_path[card], path);
    }
    trim_trailing_slashes(g_np.saved_state_dir);
    const std::string sandbox =
        g_np.saved_state_dir[0] ? std::string(g_np.saved_state_dir) + "/netplay" : std::string("saves/netplay");
    netplay_slots().configure(sandbox, g_np.saved_integrity[0], g_np.saved_integrity[1], nullptr, 0);
    // Set before the cards are tried, so that shutdown puts the state directory back even when the
    // card rebind fails.
    g_np.sandbox_active = 1;
    // Cards still bound to the player's own files must not take the host's: the guest refuses them.
    if (memcard_rebind_dir(sandbox.c_str()) != 0) {
        g_np.sandbox_cards_failed = 1;
        std::printf("tessaly: netplay guest sandbox -> %s, but its memory cards cannot go there: the host's cards "
                    "are refused and your own are kept\n",
                    sandbox.c_str());
    } else {
        std::printf("tessaly: netplay guest sandbox -> %s\n", sandbox.c_str());
    }
    std::fflush(stdout);
}

void psx_netplay_shutdown() {
    np_diag_close();
    if (g_np.session) {
        const uint32_t sim = rnet_session_sim_tick(g_np.session);
        // The peer's confirmation must not stop short of the end for a commit the line lost: the last ones go
        // again with the goodbye.
        if (rnet_session_is_running(g_np.session)) np_resend_last_frame_commits();
        // Runs before the statistics are printed and the session is destroyed, so commits that
        // have already arrived still count in the confirmed figure.
        np_take_commits_sent_before_goodbye();
        RNetSessionStats st{};
        rnet_session_get_stats(g_np.session, &st);
        std::printf("psx_netplay: match ended sim=%u frames=%u confirmed=%u peer_bye=%d\n", sim, g_np.frames_finished,
                    rbe_hc_resolved_through(&g_np.hc), st.bye_seen ? 1 : 0);
        std::fflush(stdout);
        // The goodbye needs the session, so it goes out before the destroy.
        rnet_session_send_bye_reason(g_np.session, g_np.bye_reason, g_np.bye_tick);
        rnet_session_destroy(g_np.session);
        g_np.session = nullptr;
        np_publish_live();
    }
    // The coordinator and the scheduler hold addresses inside g_np, so both are unbound before the
    // record is zeroed.
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    np_sched_bind(nullptr);
    if (g_np.sandbox_active) {
        // The order matters: flush while the cards are still bound to the match's files, then
        // rebind to the saved paths, then reload from them. Rebinding first could write the
        // match's card contents over the player's own.
        memcard_flush_all();
        memcard_rebind_paths(g_np.saved_card_path[0], g_np.saved_card_path[1]);
        memcard_reload_bound();
        if (g_np.saved_state_dir[0]) {
            const char* token = netplay_slots().bios_token();
            netplay_slots().configure(g_np.saved_state_dir, g_np.saved_integrity[0], g_np.saved_integrity[1],
                                token && *token ? token : nullptr, netplay_slots().openbios_wordsum());
        }
    }
    CPUState* const cpu = g_np.cpu;
    // Zeroing by bytes requires PsxNetplayState to stay plain data; a member with a constructor,
    // such as std::string, would be corrupted here.
    std::memset(&g_np, 0, sizeof g_np);
    np_publish_live();
    g_np.cpu = cpu;
    rbe_hc_reset(&g_np.hc);
    np_frame_tracking_reset();
    np_starvation_reset();
    psx_netplay_cold_reset();
}

// Clears traces, tracking and latches without itself touching the session, the bindings or the
// sandbox. Shutdown calls it as its last step.
void psx_netplay_cold_reset() {
    np_diag_reset_traces();
    np_frame_tracking_reset();
    np_rollback_reconcile_reset();
    np_starvation_reset();
    psx_netplay_rb_cold_reset();
    netplay_host_overlay_clear_lazy_miss();
    psx_irq_clear_resume_latches();
}

void np_pump_lobby_and_signals() {
    if (g_np.is_ice || psx_lobby_connected()) psx_lobby_pump();
    // Without a session the function leaves before polling, so signals are not taken from the
    // lobby and lost. With one, the queue is drained completely on each call.
    if (!g_np.session) return;
    RNetIceSignal s{};
    while (psx_lobby_poll_ice_signal(&s)) rnet_session_push_signal(g_np.session, &s);
}
