// The launcher slots that change a lobby or carry a match out of it (connect, create, join, leave, kick,
// move, ready, start and the launch record), the local BIOS offer and the session BIOS token.
#include "net/lnch_netplay_internal.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/runtime_paths.h"
#include "core/dispatch.h"
#include "net/lan_lobby_browse.h"
#include "net/lan_lobby_proto.h"
#include "net/lan_lobby_pump.h"
#include "net/lobby_settings.h"
#include "net/rnet_address.h"
#include "platform/address_text.h"

namespace {

// The port repeats kLnchDefaultHostPort, which create falls back to when a bind text has no usable
// port, so the two have to change together. The guest default below repeats kLnchDefaultGuestPort
// in the same way.
constexpr const char* kDefaultHostBind = "0.0.0.0:7777";
constexpr const char* kDefaultGuestBind = "0.0.0.0:7778";
constexpr const char* kAnyHost = "0.0.0.0";
constexpr size_t kHostPartMax = 63;
// Receives pass one byte less than the buffer size, so a probe reads at most 63 bytes of a
// datagram and a join answer at most 1535.
constexpr size_t kProbeRecvBytes = 64;
constexpr size_t kJoinRecvBytes = 1536;
constexpr const char* kOnlineSettledLine = "tessaly: lobby settled session BIOS = %s\n";
constexpr const char* kLanSettledLine = "tessaly: LAN settled session BIOS = %s\n";
constexpr const char* kRelayInferredLine = "tessaly: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n";

// An offer a test fixed for this process (the build has no retail back end to find), or none.
bool s_offer_fixed = false;
PsxLobbyBiosOffer s_fixed_offer = {};

// The slots return these numbers as they are: 0 is success and failures are negative.
// judge_join_answer mixes them with kKeepWaiting, so none of them may become 1.
enum : int { kOk = 0, kRefused = -1, kWrongPassword = -2, kUnreachable = -3, kNoPort = -4 };

// Bounds the seat loops and the seat checks of this file. A state read from a file or a datagram
// may carry any count: -1 gives no seats, and a count above kAeLanSeatsMax gives kAeLanSeatsMax.
int lan_seats(const AeLanLobbyState& st) { return std::clamp(st.seat_count, 0, kAeLanSeatsMax); }

// The number after the last ':' when it is a port, else the fallback.
int port_after_colon(const std::string& text, int fallback) {
    const size_t colon = text.rfind(':');
    uint16_t port = 0;
    return colon != std::string::npos && platform_parse_port(std::string_view(text).substr(colon + 1), &port) ? port
                                                                                                           : fallback;
}

// The host part before the last ':' when it has 1 to 63 characters.
bool host_part(const std::string& text, std::string* out) {
    const size_t colon = text.rfind(':');
    // The colon's index is also the length of the host part, so 0 means an empty host. ":7777"
    // therefore fails here, and create_online handles that form itself.
    if (colon == std::string::npos || colon == 0 || colon > kHostPartMax) return false;
    *out = text.substr(0, colon);
    return true;
}

// The address of a "dotted-ipv4:port" endpoint (7777 when the port is missing or bad).
bool lan_host_address(const std::string& endpoint, RNetSockAddr* out) {
    std::string host;
    if (!host_part(endpoint, &host)) return false;
    uint32_t address = 0;
    // Host names are not looked up: an endpoint such as "myhost:7777" fails here, and join_lan
    // then reports kUnreachable.
    if (!platform_parse_ipv4(host, &address)) return false;
    *out = RNetSockAddr{};
    out->sin_family = AF_INET;
    out->sin_addr.s_addr = htonl(address);
    out->sin_port = htons(static_cast<uint16_t>(port_after_colon(endpoint, kLnchDefaultHostPort)));
    return true;
}

// A monotonic clock keeps the probe and join deadlines right when the system time is changed
// during a wait.
uint64_t now_ms() { return static_cast<uint64_t>(rnet_os_monotonic_ms()); }

void sleep_ms(uint64_t ms) { rnet_os_sleep_micros(static_cast<uint32_t>(ms * 1000)); }

void remove_lan_state_file() {
    std::error_code ec;
    // The error_code form does not throw when the delete fails, and a file that is already gone is
    // no error. The outcome is ignored.
    std::filesystem::remove(ae_np_lan_file(), ec);
}

// Forgets every LAN lobby role: the socket with its recorded guests, the flags and the guest's copy.
void forget_lan_lobby() {
    // This neither tells the guests nor deletes the state file. Callers that need either do it
    // first, while the socket, the recorded guests and the flags still stand.
    ae_np_lan_udp_close();
    g_lnch_hosting_lan = false;
    g_lnch_joined_lan = false;
    g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_lan_endpoint.clear();
}

void print_line(FILE* stream, const char* format, const char* value) {
    std::fprintf(stream, format, value);
    // Flushed at once so that the line also shows up promptly when the stream goes to a pipe or a
    // file.
    std::fflush(stream);
}

// "A retail image": an existing file that a compiled-in back end other than the built-in BIOS matches.
bool is_retail_image(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code form turns a missing or unreadable path into a plain false, so callers may
    // pass any candidate, even an empty one.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    const LobbyBiosSearch& search = lobby_bios_search();
    // The search hooks are optional. Without backend_for_file no file counts as retail, and the
    // offer then says that scph1001 cannot run.
    const BiosBackend* backend = search.backend_for_file ? search.backend_for_file(path, nullptr, nullptr) : nullptr;
    return backend && backend->image && backend->image->built_in == 0;
}

// The create operations' shared start: the bind text the player gave (cut to 95 characters) or the
// default, and its port.
std::string create_bind_text(const char* endpoint) {
    if (!endpoint || !*endpoint) return kDefaultHostBind;
    // The read stops after 95 characters even when the buffer holds no terminator, and the result
    // still fits a 96-byte buffer with its terminator when it is copied back.
    return std::string(endpoint, strnlen(endpoint, kLnchCreateBindBytes - 1));
}

int create_online(const char* name, char* endpoint, const char* password, const PsxLobbyMatchCaps& caps) {
    std::string bind = create_bind_text(endpoint);
    const int requested = port_after_colon(bind, kLnchDefaultHostPort);
    int port = -1;
    // Tries the requested port and the 31 after it, and stops at the top of the port range: 7777
    // covers 7777 to 7808, and 65530 covers just 65530 to 65535.
    for (int p = requested; p < requested + kLnchPortSearchSpan && p <= 65535; ++p) {
        if (rnet_udp_port_available(p)) {
            port = p;
            break;
        }
    }
    if (port < 0) return kNoPort;
    if (port != requested) {
        std::string host;
        if (!host_part(bind, &host)) {
            // ":7777" names a port on any interface, so the host part becomes 0.0.0.0. Other texts
            // without a usable host part cannot be rebuilt around the new port.
            if (bind.empty() || bind[0] != ':') return kNoPort;
            host = kAnyHost;
        }
        bind = host + ":" + std::to_string(port);
        if (bind.size() >= kLnchCreateBindBytes) return kNoPort;
    }
    // Each kNoPort return lies above this line, so a search that fails leaves the caller's text
    // and a running LAN lobby as they were. The caller's buffer must hold 96 bytes, because the
    // player sees the port really used.
    if (endpoint) lnch_copy(endpoint, kLnchCreateBindBytes, bind.c_str());
    // This has to come before forget_lan_lobby, which clears the flag that says the state file
    // belongs to a lobby hosted here.
    if (g_lnch_hosting_lan) remove_lan_state_file();
    forget_lan_lobby();
    psx_lobby_set_max_slots(kLnchLobbySeats);
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_create(name && *name ? name : kLnchDefaultOnlineLobbyName, g_lnch_netplay_game_name.c_str(),
                            psx_lobby_game_version(), password ? password : "", bind.c_str(), &caps);
}

int create_lan(const char* name, char* endpoint, const char* password) {
    const std::string bind = create_bind_text(endpoint);
    if (psx_lobby_in_lobby()) psx_lobby_leave();
    // A LAN socket still open from an earlier lobby could hold the very port that is tested below,
    // so it is closed first.
    ae_np_lan_udp_close();
    g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_lan_my_slot = 0;

    AeLanLobbyState st;
    st.name = name && *name ? name : kAeLanDefaultLobbyName;
    st.game = g_lnch_netplay_game_name.empty() ? kAeLanDefaultGameName : g_lnch_netplay_game_name;
    st.host_endpoint = bind;
    const char* me = psx_lobby_display_name();
    st.host_name = me && *me ? me : kLnchDefaultHostName;
    st.seat_names[0] = st.host_name;
    st.password = password ? password : "";
    st.host_seat = 0;
    st.seat_count = kLnchLobbySeats;
    // 0 is never used as a start number: request_start_lan skips it on wrap-around and
    // build_lan_launch replaces it with 1. A new lobby holds 1, so its first start publishes 2.
    st.start_seq = 1;
    st.started = 0;
    st.seat_ids[0] = ae_np_lan_local_player_id();

    const int port = port_after_colon(st.host_endpoint, kLnchDefaultHostPort);
    // The order matters: the port is tested before this process opens its own socket on it, and
    // the state file is written only once the socket is there. Unlike create_online, a taken port
    // is not replaced by a neighbouring one.
    if (!rnet_udp_port_available(port) || !ae_np_lan_udp_ensure(true, port) || !ae_np_write_lan_state(st)) {
        ae_np_lan_udp_close();
        return kNoPort;
    }
    g_lnch_hosting_lan = true;
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint = st.host_endpoint;
    // A token settled for an earlier lobby must not carry over into this one. request_start_lan
    // settles the new one from the seats.
    g_lnch_session_bios.clear();
    ae_np_lan_reset_slot_bios();
    ae_np_lan_sync_local_slot_bios();
    static bool cleanup_registered = false;
    // atexit runs a handler once for each registration, so the flag keeps repeated creates in one
    // process from stacking up the same cleanup.
    if (!cleanup_registered) {
        std::atexit(ae_np_lan_atexit_cleanup);
        cleanup_registered = true;
    }
    if (endpoint) lnch_copy(endpoint, kLnchCreateBindBytes, bind.c_str());
    return kOk;
}

// The host answers a PING from its lobby socket: anything else there is no lobby to join.
bool lan_host_answers_ping(const RNetSockAddr& host) {
    // The probe uses a socket of its own and leaves g_lnch_lan_udp alone. join_remote opens the
    // lobby socket only after the host has answered.
    RNetSocket s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s)) return false;
    bool answered = false;
    // Without non-blocking mode a receive could wait forever and the deadline below would never be
    // checked.
    if (rnet_os_set_nonblocking(s) == 0) {
        // The PING is sent once and not repeated, so a lost datagram looks the same as no host:
        // false after 750 ms.
        rnet_os_sendto(s, kAeLanPing.text, std::strlen(kAeLanPing.text), &host);
        const uint64_t deadline = now_ms() + kLnchLanProbeWaitMs;
        while (!answered && now_ms() < deadline) {
            char buf[kProbeRecvBytes];
            RNetSockAddr from{};
            const int n = rnet_os_recvfrom(s, buf, sizeof buf - 1, &from, nullptr);
            // Nothing received yet and a receive error are treated alike: sleep 5 ms and try again
            // until the deadline.
            if (n <= 0) {
                sleep_ms(kLnchLanPollSleepMs);
                continue;
            }
            // The answer must come from the exact address and port that was asked. A stray
            // datagram from elsewhere does not end the wait.
            answered = rnet_sockaddr_equal(from, host) && ae_np_lan_has_tag(ae_np_lan_text_of(buf, n), kAeLanPong);
        }
    }
    rnet_os_socket_destroy(&s);
    return answered;
}

int seat_by_id(const AeLanLobbyState& st, const std::string& id) {
    // Free seats carry empty ids, since kick_lan clears them, so an empty id would otherwise match
    // the first free seat.
    if (id.empty()) return -1;
    for (int s = 0; s < lan_seats(st); ++s)
        if (st.seat_ids[s] == id) return s;
    return -1;
}

int seat_by_name(const AeLanLobbyState& st, const std::string& name) {
    // The host's seat is skipped because a guest may bear the host's name; both are "Player" when
    // neither has set one. Exact matches in all seats come before prefixes: looking for "Al" with
    // "Alice" in seat 1 and "Al" in seat 2 gives 2, not 1.
    for (int s = 0; s < lan_seats(st); ++s)
        if (s != st.host_seat && st.seat_names[s] == name) return s;
    for (int s = 0; s < lan_seats(st); ++s)
        if (s != st.host_seat && !st.seat_names[s].empty() && st.seat_names[s].rfind(name, 0) == 0) return s;
    return -1;
}

// What one answer of the host to a join request decides: a code, or kKeepWaiting (with *seat set on 0).
constexpr int kKeepWaiting = 1;
int judge_join_answer(std::string_view d, const std::string& endpoint, AeLanLobbyState* guest, int* seat) {
    const std::string me = lnch_display_name_or_default();
    if (ae_np_lan_has_tag(d, kAeLanErr))
        return ae_np_lan_parse_err_reason(d) == kAeLanReasonBadPassword ? kWrongPassword : kRefused;
    // Parsing works on a copy, so an update that does not parse leaves *guest untouched and the
    // wait goes on. Fields that an update does not set keep what join_remote put in.
    AeLanLobbyState copy = *guest;
    if (ae_np_lan_has_tag(d, kAeLanUpdate3)) {
        // The three update formats find the local seat differently: this one by player id, the
        // second by display name, and the first by its single guest name.
        if (!ae_np_lan_parse_zeph3_update(d, &copy)) return kKeepWaiting;
        *seat = seat_by_id(copy, ae_np_lan_local_player_id());
    } else if (ae_np_lan_has_tag(d, kAeLanUpdate2)) {
        if (!ae_np_lan_parse_zeph2_update(d, &copy)) return kKeepWaiting;
        *seat = seat_by_name(copy, me);
    } else if (ae_np_lan_has_tag(d, kAeLanUpdate1)) {
        // This format knows two seats, so the guest sits opposite the host: host seat 0 gives 1
        // and host seat 1 gives 0. Another guest's name gives -1, which ends as kRefused.
        if (!ae_np_lan_parse_zeph1_update(d, &copy)) return kKeepWaiting;
        *seat = copy.guest_name == me ? 1 - copy.host_seat : -1;
    } else {
        return kKeepWaiting;
    }
    copy.host_endpoint = endpoint;
    *guest = copy;
    // A well-formed update that does not list this player counts as a refusal, not as a reason to
    // wait for the next one.
    return *seat >= 0 ? kOk : kRefused;
}

int join_remote(const std::string& endpoint, const RNetSockAddr& host, const char* password) {
    ae_np_lan_udp_close();
    AeLanLobbyState guest;
    guest.name = kLnchDirectLobbyName;
    guest.game = g_lnch_netplay_game_name.empty() ? kAeLanDefaultGameName : g_lnch_netplay_game_name;
    guest.host_endpoint = endpoint;
    guest.password = password ? password : "";

    // kUnreachable doubles as "nothing decided yet": the loop runs while it stands, and it is also
    // the result when the socket cannot be opened or the deadline passes.
    int code = kUnreachable;
    int seat = -1;
    if (ae_np_lan_udp_ensure(false, 0)) {
        // The join request carries the BIOS offer, so the offer is refreshed before the text is
        // built. The null path means that the remembered BIOS decides, not a choice on screen.
        ae_np_refresh_bios_offer(nullptr);
        const std::string request = ae_np_lan_format_join(ae_np_lan_local_player_id(), lnch_display_name_or_default(),
                                                          guest.password, psx_lobby_bios_offer());
        ae_np_lan_udp_sendto(host, request);
        const uint64_t deadline = now_ms() + kLnchLanJoinWaitMs;
        while (code == kUnreachable && now_ms() < deadline) {
            char buf[kJoinRecvBytes];
            RNetSockAddr from{};
            const int n = rnet_os_recvfrom(g_lnch_lan_udp, buf, sizeof buf - 1, &from, nullptr);
            if (n <= 0) {
                sleep_ms(kLnchLanPollSleepMs);
                continue;
            }
            // Skips datagrams from other senders without sleeping, so they use up no more of the
            // one-second wait than it takes to read them.
            if (!rnet_sockaddr_equal(from, host)) continue;
            const int verdict = judge_join_answer(ae_np_lan_text_of(buf, n), endpoint, &guest, &seat);
            if (verdict != kKeepWaiting) code = verdict;
        }
    }
    // The role flags for a guest are set only after kOk. Each failure closes the socket and clears
    // the guest's copy, so no half-joined lobby is left.
    if (code != kOk) {
        ae_np_lan_udp_close();
        g_lnch_joined_lan = false;
        g_lnch_remote_lan = false;
        g_lnch_remote_lan_state = AeLanLobbyState{};
        g_lnch_lan_endpoint.clear();
        return code;
    }
    ae_np_lan_sync_legacy_names(guest);
    g_lnch_remote_lan = true;
    g_lnch_remote_lan_state = guest;
    g_lnch_hosting_lan = false;
    g_lnch_joined_lan = true;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = endpoint;
    g_lnch_lan_join_pulse_ms = ae_np_lan_now_ms();
    return kOk;
}

int join_lan(const std::string& endpoint, const char* password) {
    if (endpoint.empty()) return kRefused;
    if (psx_lobby_in_lobby()) psx_lobby_leave();
    // A lobby picked from the LAN list brings its match settings along. An endpoint typed by hand
    // that is not in the list leaves delay, prediction and rollback as they were.
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
        const AeLanDiscoveredLobby& row = g_lnch_lan_discovered[i];
        if (endpoint != row.endpoint) continue;
        g_lnch_lobby_input_delay = row.input_delay;
        g_lnch_lobby_input_prediction = row.input_prediction;
        g_lnch_rollback = row.rollback ? 1 : 0;
        break;
    }
    RNetSockAddr host{};
    // The short probe comes first so that a dead address fails after 750 ms. With the join wait of
    // 1000 ms, a call may block its thread for about 1.75 seconds.
    if (!lan_host_address(endpoint, &host) || !lan_host_answers_ping(host)) return kUnreachable;
    // A lobby that another instance hosts on this machine, even from this folder's state file, is joined
    // by datagrams like any other: only the host's START gives a guest the session BIOS and its launch.
    return join_remote(endpoint, host, password);
}

void leave_lan() {
    // Must run before forget_lan_lobby, which closes the socket and clears the endpoint that these
    // farewells need. A host kicks each recorded guest; a guest sends its player id so that the
    // host can tell who left.
    if (g_lnch_hosting_lan) {
        for (int s = 0; s < kAeLanSeatsMax && rnet_os_socket_valid(g_lnch_lan_udp); ++s)
            if (g_lnch_lan_peer_ok[s]) ae_np_lan_udp_sendto(g_lnch_lan_peers[s], kAeLanKick.text);
        remove_lan_state_file();
        g_lnch_hosting_lan = false;
    } else if (g_lnch_joined_lan) {
        RNetSockAddr host{};
        if (lan_host_address(g_lnch_lan_endpoint, &host) && rnet_os_socket_valid(g_lnch_lan_udp))
            ae_np_lan_udp_sendto(host, ae_np_lan_format_leave(ae_np_lan_local_player_id()));
    }
}

// Writes a changed seat list of the hosted lobby and sends it to the guests.
bool publish_seats(AeLanLobbyState& st) {
    st.started = 0;
    ae_np_lan_sync_legacy_names(st);
    // The file is written before the guests hear of the change, so a failed write returns false
    // and no guest sees a seat list that the host has not stored.
    if (!ae_np_write_lan_state(st)) return false;
    ae_np_lan_send_update_to_peers(st);
    return true;
}

int kick_lan(int seat) {
    // The lock object lives until the function returns, which puts the read, the change and the
    // write of the state file under one hold.
    AeLanFileLock lock;
    AeLanLobbyState st;
    if (!lock.held() || !ae_np_read_lan_state(&st)) return kRefused;
    // Neither the host's own seat nor an empty one can be kicked.
    if (seat < 0 || seat >= lan_seats(st) || seat == st.host_seat || st.seat_names[seat].empty()) return kRefused;
    st.seat_names[seat].clear();
    st.seat_ids[seat].clear();
    g_lnch_lan_slot_bios[seat] = AeLanSeatBios{};
    st.started = 0;
    ae_np_lan_sync_legacy_names(st);
    if (!ae_np_write_lan_state(st)) return kRefused;
    // The guest is told first and its peer flag cleared afterwards. From then on the START loop of
    // request_start_lan and the kick loop of leave_lan pass over this seat.
    if (g_lnch_lan_peer_ok[seat]) {
        ae_np_lan_udp_sendto(g_lnch_lan_peers[seat], kAeLanKick.text);
        g_lnch_lan_peer_ok[seat] = 0;
    }
    ae_np_lan_send_update_to_peers(st);
    return kOk;
}

int move_lan(int from, int to) {
    AeLanFileLock lock;
    AeLanLobbyState st;
    if (!lock.held() || !ae_np_read_lan_state(&st)) return kRefused;
    // Only the upper bound is checked here; ae_np_move_member has already refused seats below 1
    // and equal seats.
    if (from >= lan_seats(st) || to >= lan_seats(st)) return kRefused;
    std::swap(st.seat_names[from], st.seat_names[to]);
    std::swap(st.seat_ids[from], st.seat_ids[to]);
    if (st.host_seat == from)
        st.host_seat = to;
    else if (st.host_seat == to)
        st.host_seat = from;
    // The addresses move with the names and ids. Otherwise a later KICK for a seat would go to the
    // player who sat there before.
    std::swap(g_lnch_lan_peers[from], g_lnch_lan_peers[to]);
    std::swap(g_lnch_lan_peer_ok[from], g_lnch_lan_peer_ok[to]);
    return publish_seats(st) ? kOk : kRefused;
}

const char* choices_bios_path(const LobbyLauncherChoices* choices) {
    return choices ? choices->bios_path : nullptr;
}

int request_start_online(const LobbyLauncherChoices* choices) {
    if (!psx_lobby_in_lobby() || !psx_lobby_is_host()) return kRefused;
    ae_np_refresh_bios_offer(choices_bios_path(choices));
    psx_lobby_set_ready(1);
    PsxLobbyMatchCaps caps = ae_netplay_caps_from_choices(choices);
    // The settled token is written into caps, which the start request below sends on. When it
    // comes back empty, this side takes openbios.
    psx_lobby_settle_session_bios(caps.session_bios, sizeof caps.session_bios);
    const std::string settled = caps.session_bios[0] ? caps.session_bios : kAeLanBiosOpen;
    ae_np_set_session_bios_token(settled.c_str());
    print_line(stdout, kOnlineSettledLine, settled.c_str());
    return psx_lobby_request_start(&caps);
}

int request_start_lan(const LobbyLauncherChoices* choices) {
    AeLanFileLock lock;
    AeLanLobbyState st;
    // A start needs at least two occupied seats, so a host alone in the lobby is refused.
    if (!lock.held() || !ae_np_read_lan_state(&st) || ae_np_lan_occupied_seats(st) < 2) return kRefused;
    ae_np_refresh_bios_offer(choices_bios_path(choices));
    AeLanLobbyState again;
    const bool reread = ae_np_read_lan_state(&again);
    // The refreshed offer has to be in the local seat's record before the settlement reads
    // g_lnch_lan_slot_bios. If the second read of the state fails, the match goes on with the
    // first copy and openbios.
    ae_np_lan_sync_local_slot_bios();
    const char* token = reread ? ae_np_lan_settle_session_bios(again, g_lnch_lan_slot_bios) : kAeLanBiosOpen;
    ae_np_set_session_bios_token(token);
    print_line(stdout, kLanSettledLine, token);
    if (reread) st = again;
    // An unsigned counter at its top wraps to 0, and this turns that 0 into 1. Other values simply
    // go up by one, as from 1 to 2.
    st.start_seq = st.start_seq + 1 == 0 ? 1 : st.start_seq + 1;
    st.started = 1;
    // The stored `started` flag is what build_lan_launch looks for on the host's side, so a failed
    // write stops the start before any guest is told.
    if (!ae_np_write_lan_state(st)) return kRefused;
    ae_np_lan_send_update_to_peers(st);
    // START carries the BIOS token. A guest's build_lan_launch waits until it has one, so the seat
    // update alone does not launch a guest.
    const std::string start = ae_np_lan_format_start(st.start_seq, g_lnch_lobby_input_delay, g_lnch_lobby_input_prediction,
                                                     g_lnch_rollback, token);
    for (int s = 0; s < kAeLanSeatsMax && rnet_os_socket_valid(g_lnch_lan_udp); ++s)
        if (g_lnch_lan_peer_ok[s]) ae_np_lan_udp_sendto(g_lnch_lan_peers[s], start);
    return kOk;
}

// The seats of a LAN launch: every seat in use (a name or an id) is in the mask, and the count covers them,
// the occupied ones and the local seat.
void lan_seats_of_launch(const AeLanLobbyState& st, int local_seat, RirazaLauncherCNetplayLaunch* out) {
    const int seats = lan_seats(st);
    int highest = -1;
    uint32_t mask = 0;
    for (int s = 0; s < seats; ++s) {
        if (st.seat_names[s].empty() && st.seat_ids[s].empty()) continue;
        mask |= 1u << s;
        highest = s;
    }
    // The number of occupied seats is not enough when there are gaps: seats 0 and 2 in use give
    // mask 5 and two players, but the count must be 3 to include seat 2.
    out->slot_count = std::max({ae_np_lan_occupied_seats(st), highest + 1, local_seat + 1});
    // With no seat in use, the mask covers the whole count: 2 gives 3. A 32-bit value must not be
    // shifted by 32, hence the separate case.
    out->player_mask = mask ? mask : (out->slot_count >= 32 ? ~0u : (1u << out->slot_count) - 1);
}

// Builds the pending LAN launch once the lobby has started (a guest also needs the host's BIOS token).
bool build_lan_launch() {
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(&st) || !st.started) return false;
    const bool host = g_lnch_hosting_lan;
    if (!host && g_lnch_session_bios.empty()) return false;
    // The host's match binds the same port as its lobby socket, so the socket is closed before the
    // launch is handed out.
    ae_np_lan_udp_close();
    RirazaLauncherCNetplayLaunch& l = g_lnch_pending_direct_launch;
    l = RirazaLauncherCNetplayLaunch{};
    l.valid = 1;
    // A guest whose seat is unknown (-1) takes seat 1, next to the host's usual seat 0.
    l.local_slot = host ? st.host_seat : (g_lnch_lan_my_slot < 0 ? 1 : g_lnch_lan_my_slot);
    l.input_player = -1;
    if (host) {
        const size_t colon = st.host_endpoint.rfind(':');
        const std::string port = colon == std::string::npos ? "7777" : st.host_endpoint.substr(colon + 1);
        std::snprintf(l.bind, sizeof l.bind, "%s:%s", kAnyHost, port.c_str());
    } else {
        // Port 0 by socket convention leaves the choice to the system. The guest needs no fixed
        // port, as it has the host's endpoint as its peer.
        lnch_copy(l.bind, std::string("0.0.0.0:0"));
        lnch_copy(l.peer, st.host_endpoint);
    }
    l.session_id = st.start_seq == 0 ? 1 : st.start_seq;
    l.input_delay = g_lnch_lobby_input_delay;
    l.input_prediction = g_lnch_lobby_input_prediction;
    l.slot_capacity = kLnchLobbySeats;
    lan_seats_of_launch(st, l.local_slot, &l);
    l.rollback = g_lnch_rollback ? 1 : 0;
    return true;
}

bool online_launch_pending() { return g_lnch_pending_direct_launch.valid || psx_lobby_launch_pending(); }

// The online launch's seats: the listed members and the local seat, limited to the record's capacity.
void online_seats_of_launch(const PsxLobbyJoinInfo& join, RirazaLauncherCNetplayLaunch* out) {
    const int local = join.local_slot;
    const int players = std::max(0, join.player_count);
    int highest = local;
    uint32_t mask = 0;
    for (int i = 0; i < psx_lobby_member_count(); ++i) {
        PsxLobbySlot slot{};
        if (!psx_lobby_member_get(i, &slot)) continue;
        highest = std::max(highest, slot.slot);
        if (slot.slot >= 0 && slot.slot < 32) mask |= 1u << slot.slot;
    }
    if (local >= 0 && local < 32) mask |= 1u << local;
    // Takes whichever is larger, the highest seat plus one or the reported player count. Highest
    // seat 2 with two players gives 3, which the next line cuts to a capacity of 2.
    const int c = highest >= players ? highest + 1 : players;
    // Reads out->slot_capacity, so the caller must set it first. A count below 2 is raised to the
    // full capacity.
    out->slot_count = c >= 2 ? std::min(c, out->slot_capacity) : out->slot_capacity;
    // An empty mask is filled from the count. Otherwise, seats beyond the count are cut off: mask
    // 5 with a count of 2 becomes 1.
    if (!mask)
        mask = out->slot_count >= 32 ? ~0u : (1u << out->slot_count) - 1;
    else if (out->slot_count < 32)
        mask &= (1u << out->slot_count) - 1;
    out->player_mask = mask;
}

}  // namespace

const char* ae_np_lan_settle_session_bios(const AeLanLobbyState& st, const AeLanSeatBios bios[kAeLanSeatsMax]) {
    // The retail BIOS needs every named seat to have reported that it can run it; one seat without
    // a report is enough for openbios. After that the host's wish for retail outweighs a guest's
    // vote for openbios, but a host that prefers openbios gets it.
    if (st.seat_count < 1) return kAeLanBiosOpen;
    int occupied = 0;
    bool blocked = false, open_vote = false;
    for (int s = 0; s < lan_seats(st); ++s) {
        if (st.seat_names[s].empty()) continue;
        ++occupied;
        const AeLanSeatBios& b = bios[s];
        if (!b.present || !b.can_scph1001) blocked = true;
        if (b.present && b.prefer_openbios) open_vote = true;
    }
    // A host seat outside the array falls back to seat 0 instead of indexing past the end.
    const AeLanSeatBios& h = bios[st.host_seat >= 0 && st.host_seat < kAeLanSeatsMax ? st.host_seat : 0];
    const bool host_prefers_retail = h.present && !h.prefer_openbios && h.can_scph1001;
    return occupied > 0 && !blocked && (host_prefers_retail || !open_vote) ? kAeLanBiosRetail : kAeLanBiosOpen;
}

void ae_np_set_session_bios_token(const char* token) {
    // Anything but the two known tokens, null included, clears the stored one. An empty token
    // keeps a guest's LAN launch from being built.
    const bool known = token && (std::strcmp(token, kAeLanBiosOpen) == 0 || std::strcmp(token, kAeLanBiosRetail) == 0);
    g_lnch_session_bios = known ? token : "";
}

void ae_np_fix_bios_offer_for_tests(const PsxLobbyBiosOffer* offer) {
    s_offer_fixed = offer != nullptr;
    // The offer is copied, so the caller's record need not outlive the call.
    s_fixed_offer = offer ? *offer : PsxLobbyBiosOffer{};
}

void ae_np_refresh_bios_offer(const char* bios_path) {
    if (s_offer_fixed) {
        psx_lobby_set_bios_offer(&s_fixed_offer);
        return;
    }
    const char* argv0 = g_lnch_argv0.c_str();
    const LobbyBiosSearch& search = lobby_bios_search();
    const bool given = bios_path && *bios_path;
    // An empty path from the player stays empty here and matches no image. A given one goes
    // through resolve_path when that hook is set, else it is taken as written.
    const std::filesystem::path chosen = !given              ? std::filesystem::path()
                                         : search.resolve_path ? search.resolve_path(bios_path, argv0)
                                                               : std::filesystem::path(bios_path);
    const std::filesystem::path cached = read_cached_path(argv0, kLnchBiosSidecar);
    PsxLobbyBiosOffer offer{};
    offer.present = 1;
    offer.can_openbios = s_openbios_allowed && psx_bios_bundled() ? 1 : 0;
    // The candidates are tried in turn, and the search near the program runs only when neither the
    // chosen nor the remembered file is a retail image.
    offer.can_scph1001 = psx_bios_has_selectable() && (is_retail_image(chosen) || is_retail_image(cached) ||
                                                       (search.discover_retail_near &&
                                                        is_retail_image(search.discover_retail_near(argv0))))
                             ? 1
                             : 0;
    // A given path alone decides the preference: if it is no retail image, openbios is preferred
    // even when the remembered file is one. The remembered file counts only when no path was
    // given.
    offer.prefer_openbios = is_retail_image(given ? chosen : cached) ? 0 : 1;
    // A player who cannot run openbios must not vote for it, since the settlement counts such a
    // vote against retail.
    if (!offer.can_openbios && offer.can_scph1001) offer.prefer_openbios = 0;
    psx_lobby_set_bios_offer(&offer);
}

int ae_np_connect(void*) {
    const auto identify = [] {
        psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_lobby_game_version());
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
        // This is the game's player count; create_online later replaces it with kLnchLobbySeats
        // for the lobby it opens.
        psx_lobby_set_max_slots(g_lnch_game_players);
    };
    identify();
    const int result = psx_lobby_connect(ae_np_default_url(nullptr));
    identify();
    return result;
}

int ae_np_create(void*, const char* name, char* endpoint, const char* password, const RirazaLauncherCSettings* settings,
                 int lan, int) {
    // The seat count passed by the caller is ignored: both kinds of lobby get kLnchLobbySeats.
    g_lnch_host_max_slots = kLnchLobbySeats;
    LobbyLauncherChoices choices{};
    const LobbyLauncherChoices* given = lobby_launcher_choices(settings, &choices) ? &choices : nullptr;
    const PsxLobbyMatchCaps caps = ae_netplay_caps_from_choices(given);
    return lan ? create_lan(name, endpoint, password) : create_online(name, endpoint, password, caps);
}

int ae_np_join(void*, const char* lobby_id, const char* password, char* bind) {
    std::string guest_bind = kDefaultGuestBind;
    if (bind) {
        // Reads at most 63 characters, so an unterminated buffer is not overrun. A bind without a
        // valid port is replaced by the default, in the caller's buffer too, which must hold 64
        // bytes.
        const std::string text(bind, strnlen(bind, kLnchJoinBindBytes - 1));
        const size_t colon = text.rfind(':');
        const bool usable =
            colon != std::string::npos && platform_parse_port(std::string_view(text).substr(colon + 1), nullptr);
        if (usable)
            guest_bind = text;
        else
            lnch_copy(bind, kLnchJoinBindBytes, kDefaultGuestBind);
    }
    const size_t prefix = std::strlen(kLnchLanIdPrefix);
    if (lobby_id && std::strncmp(lobby_id, kLnchLanIdPrefix, prefix) == 0) return join_lan(lobby_id + prefix, password);
    forget_lan_lobby();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_join(lobby_id, password ? password : "", guest_bind.c_str());
}

void ae_np_leave(void*) {
    // The farewells go out first, while the socket and the roles still exist. The online lobby is
    // left as well, whichever kind was active.
    leave_lan();
    forget_lan_lobby();
    g_lnch_lan_my_slot = -1;
    g_lnch_pending_direct_launch = RirazaLauncherCNetplayLaunch{};
    psx_lobby_leave();
}

int ae_np_kick_member(void*, int seat) {
    switch (lnch_situation()) {
    case LnchSituation::kLanHost:
        return kick_lan(seat);
    case LnchSituation::kLanGuest:
        return kRefused;
    case LnchSituation::kOnline:
        break;
    }
    return psx_lobby_in_lobby() && psx_lobby_is_host() ? psx_lobby_kick(seat) : kRefused;
}

int ae_np_move_member(void*, int from, int to) {
    // Seat 0, where create_lan puts the host, can be neither end of a move.
    if (from < 1 || to < 1 || from == to) return kRefused;
    switch (lnch_situation()) {
    case LnchSituation::kLanHost:
        return move_lan(from, to);
    case LnchSituation::kLanGuest:
        return kRefused;
    case LnchSituation::kOnline:
        break;
    }
    return psx_lobby_in_lobby() && psx_lobby_is_host() ? psx_lobby_move_member(from, to) : kRefused;
}

int ae_np_set_ready(void*, int ready) {
    // The offer is refreshed before the ready flag is set, so readiness is not announced with an
    // outdated BIOS offer. Taking readiness back skips the file checks.
    if (ready) ae_np_refresh_bios_offer(nullptr);
    if (!psx_lobby_connected() || !psx_lobby_in_lobby()) return kRefused;
    psx_lobby_set_ready(ready);
    return kOk;
}

int ae_np_request_start(void*, const RirazaLauncherCSettings* settings) {
    LobbyLauncherChoices choices{};
    const LobbyLauncherChoices* given = lobby_launcher_choices(settings, &choices) ? &choices : nullptr;
    // A joined LAN guest also takes the online branch, which refuses unless this player hosts an
    // online lobby.
    return g_lnch_hosting_lan ? request_start_lan(given) : request_start_online(given);
}

int ae_np_launch_pending(void*) {
    if (!lnch_in_lan()) return online_launch_pending() ? 1 : 0;
    // A launch already built is reported as it is. Building it again at each poll would close the
    // socket and reset the record each time.
    if (g_lnch_pending_direct_launch.valid) return 1;
    return build_lan_launch() || online_launch_pending() ? 1 : 0;
}

void ae_np_clear_pending_lan_launch() { g_lnch_pending_direct_launch = RirazaLauncherCNetplayLaunch{}; }

void ae_np_clear_launch_pending(void*) {
    // Both sources are cleared, because ae_np_launch_pending reports a launch while either one
    // remains.
    g_lnch_pending_direct_launch = RirazaLauncherCNetplayLaunch{};
    psx_lobby_clear_launch_pending();
}

int ae_np_fill_launch(void*, RirazaLauncherCNetplayLaunch* out) {
    if (!out) return 0;
    // A built LAN launch wins over an online one. It stays pending after the copy, so the caller
    // ends it with ae_np_clear_launch_pending.
    if (g_lnch_pending_direct_launch.valid) {
        *out = g_lnch_pending_direct_launch;
        return 1;
    }
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    // Returns before the first write to *out, so the caller's record is unchanged when there is no
    // complete online launch.
    if (!join || !join->set || !caps || !caps->valid) return 0;
    out->valid = 1;
    out->local_slot = join->local_slot;
    out->input_player = -1;
    lnch_copy(out->bind, sizeof out->bind, join->bind);
    lnch_copy(out->peer, sizeof out->peer, join->peer);
    out->session_id = static_cast<uint32_t>(join->session_id);
    out->input_delay = caps->input_delay;
    out->input_prediction = lnch_clamp(caps->input_prediction, kAeLanPredictionMin, kAeLanPredictionMax);
    // Has to be set before online_seats_of_launch, which limits the count and the mask by it.
    out->slot_capacity = kLnchLobbySeats;
    online_seats_of_launch(*join, out);
    out->force_turn = caps->force_turn ? 1 : 0;
    out->rollback = caps->rollback ? 1 : 0;
    // The relay choice goes from strongest to weakest: never in a LAN lobby, then the match caps,
    // then inference. Host and guest endpoints that are equal and not empty mean relay.
    if (lnch_in_lan()) {
        out->force_input_relay = 0;
    } else if (caps->force_input_relay) {
        out->force_input_relay = 1;
    } else if (join->host_endpoint[0] && std::strcmp(join->host_endpoint, join->guest_endpoint) == 0) {
        out->force_input_relay = 1;
        print_line(stderr, kRelayInferredLine, join->host_endpoint);
    } else {
        out->force_input_relay = 0;
    }
    // An empty token in the caps leaves the one already stored in place, such as the openbios that
    // request_start_online fell back to.
    if (caps->session_bios[0]) ae_np_set_session_bios_token(caps->session_bios);
    return 1;
}
