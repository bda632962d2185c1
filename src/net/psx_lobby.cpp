// The lobby client's connection (one worker thread per attempt, handed over to the main thread or left to
// end alone when given up), its teardown, the player's identity, the send queue, the requests, the
// received signals and the TURN credential cache.
#include "net/psx_lobby.h"

#include "base/host_clock.h"
#include "net/psx_lobby_internal.h"
#include "net/rnet_ice_agent.h"
#include "net/rnet_tcp.h"
#include "net/rnet_ws.h"
#include "platform/address_text.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

// The one record behind nearly every function here. Connecting and tearing down replace it whole,
// so pointers handed out into it stay usable but their contents may change.
PsxLobbyClientState g_lc;

namespace {

// These sizes bound the finished JSON text. A request that does not fit is refused, because a cut
// one would not parse.
constexpr int kCreateTextBytes = 1536;
constexpr int kJoinTextBytes = 1024;
constexpr int kReadyTextBytes = 384;
// Twice 2047: a text that fills a 2048-byte signal buffer still fits when every character becomes
// a two-character escape.
constexpr int kSignalEscapedMax = 4094;
constexpr int kTurnRenewMarginSecs = 60;
constexpr int kMaxResolved = 8;

// One connect attempt, shared by its worker thread and, until it gives the attempt up, the main thread.
// The worker writes fd, rc and key before it publishes; the main thread reads them only after it has seen
// the attempt published. An attempt given up (teardown, a new connect) is never waited for: its worker
// sees that, closes what it connected and ends by itself.
struct ConnectAttempt {
    // The state leaves kRunning once, by a compare-exchange: the worker moves it to kPublished or
    // the main thread to kAbandoned. Whichever side comes second finds the other's value and
    // closes the socket, so it is closed or taken over exactly once.
    enum : int { kRunning, kPublished, kAbandoned };
    std::atomic<int> state{kRunning};
    RNetSocket fd = kRNetInvalidSocket;
    int rc = -1;
    char key[kRNetWsKeyBytes] = {};
};
struct ConnectWorker {
    std::shared_ptr<ConnectAttempt> attempt;  // the running or published attempt of this connection
};
ConnectWorker s_cw;

// Replaceable, so that code asking lobby_now_ms can be run against a made-up time.
uint64_t (*s_clock)() = psx_host_mono_ms;
int32_t s_max_slots = 2;

// Writes at most cap - 1 characters and a terminator; a null source gives an empty text. Source
// and destination must not overlap, since snprintf does not allow it.
void copy_cut(char* dst, size_t cap, const char* src) {
    if (!src) src = "";
    std::snprintf(dst, cap, "%s", src);
}

bool attempt_published() {
    return s_cw.attempt && s_cw.attempt->state.load() == ConnectAttempt::kPublished;
}

// Runs on a detached thread, so it takes its arguments by value and never touches g_lc. The result
// code is 0 for a connected socket with its upgrade request sent, -1 when given up, -2 when no
// address resolved, -3 when no address connected and -4 when the upgrade request could not be
// sent.
void worker_main(std::shared_ptr<ConnectAttempt> attempt, std::string host, int port, std::string path) {
    RNetSocket result_fd = kRNetInvalidSocket;
    int rc = -3;
    RNetSockAddr addrs[kMaxResolved];
    const int count = rnet_tcp_resolve_all(host.c_str(), static_cast<uint16_t>(port), addrs, kMaxResolved);
    if (count == 0) rc = -2;
    // Asked again between the slow steps, so that an abandoned worker stops soon instead of going
    // through the remaining addresses.
    auto stale = [&attempt] { return attempt->state.load() == ConnectAttempt::kAbandoned; };
    for (int i = 0; i < count && !stale(); ++i) {
        RNetSocket s = rnet_tcp_socket_create();
        if (!rnet_os_socket_valid(s)) continue;
        // An address that fails costs only its own socket; the loop goes on to the next one.
        if (rnet_tcp_connect_start(s, &addrs[i]) != 0 || wait_socket_connected(s) != 0) {
            rnet_os_socket_destroy(&s);
            continue;
        }
        // Blocking mode is for sending the upgrade request on this thread; collect_attempt makes
        // the socket non-blocking again for the main thread.
        rnet_tcp_set_blocking(s, 1);
        if (stale()) {
            rnet_os_socket_destroy(&s);
            rc = -1;
            break;
        }
        char key[kRNetWsKeyBytes] = {};
        const int sent = lobby_send_ws_upgrade(s, host.c_str(), port, path.c_str(), key);
        if (stale()) {
            rnet_os_socket_destroy(&s);
            rc = -1;
        } else if (sent != 0) {
            rnet_os_socket_destroy(&s);
            rc = -4;
        } else {
            // The key goes along with the socket because a WebSocket server derives its handshake
            // answer from it.
            std::memcpy(attempt->key, key, sizeof key);
            result_fd = s;
            rc = 0;
        }
        // The first address that connects ends the search, even when the upgrade request then
        // fails on it.
        break;
    }
    // These two plain fields must be written before the exchange below: it is what makes them
    // visible to the main thread.
    attempt->fd = rc == 0 ? result_fd : kRNetInvalidSocket;
    attempt->rc = rc;
    int running = ConnectAttempt::kRunning;
    // Given up meanwhile: nobody will take the socket.
    if (!attempt->state.compare_exchange_strong(running, ConnectAttempt::kPublished))
        rnet_os_socket_destroy(&attempt->fd);
}

// The current attempt is no longer wanted. A running worker is told and left to end alone; a published
// socket is closed here.
void abandon_attempt() {
    // The attempt is taken out of s_cw first, so psx_lobby_connecting reports 0 from here on. The
    // local pointer keeps it alive while its state is settled.
    const std::shared_ptr<ConnectAttempt> attempt = std::move(s_cw.attempt);
    s_cw.attempt.reset();
    if (!attempt) return;
    int running = ConnectAttempt::kRunning;
    // A failed exchange means the worker has already published, so fd is complete and now belongs
    // to this thread.
    if (!attempt->state.compare_exchange_strong(running, ConnectAttempt::kAbandoned))
        rnet_os_socket_destroy(&attempt->fd);
}

// Takes what a published attempt connected. True when its socket became the lobby socket.
bool collect_attempt() {
    // Returns at once while the worker is still running, so this can be called repeatedly without
    // stalling the main thread.
    if (!attempt_published()) return false;
    const std::shared_ptr<ConnectAttempt> attempt = std::move(s_cw.attempt);
    s_cw.attempt.reset();
    RNetSocket fd = attempt->fd;
    attempt->fd = kRNetInvalidSocket;
    // A failed attempt has already left s_cw, so the caller sees it as neither connecting nor
    // connected; the result code is not kept.
    if (attempt->rc != 0) {
        rnet_os_socket_destroy(&fd);
        return false;
    }
    g_lc.socket = fd;
    // From here the main thread uses the socket and must not be held up by it.
    rnet_os_set_nonblocking(fd);
    rnet_tcp_peer_address(fd, g_lc.server_peer_address, sizeof g_lc.server_peer_address);
    // With a host name in the URL, this line shows which of its addresses was reached.
    if (g_lc.server_peer_address[0] && std::strcmp(g_lc.server_peer_address, g_lc.url_host) != 0) {
        std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.server_peer_address,
                     g_lc.url_host);
        std::fflush(stderr);
    }
    copy_cut(g_lc.ws_key, sizeof g_lc.ws_key, attempt->key);
    // Open but not upgraded: requests are accepted from now on, yet they wait in the send queue
    // until the handshake is done.
    g_lc.open = 1;
    g_lc.upgraded = 0;
    g_lc.response[0] = '\0';
    g_lc.response_len = 0;
    return true;
}

// The record back to a fresh start; the identity survives.
void reset_state_keeping_identity() {
    // The identity is set aside because the whole record is overwritten below. A new field that
    // should survive has to be saved and restored here too.
    char name[sizeof g_lc.display_name], fp[sizeof g_lc.disc_fp], game[sizeof g_lc.game_name],
        version[sizeof g_lc.game_version];
    std::memcpy(name, g_lc.display_name, sizeof name);
    std::memcpy(fp, g_lc.disc_fp, sizeof fp);
    std::memcpy(game, g_lc.game_name, sizeof game);
    std::memcpy(version, g_lc.game_version, sizeof version);
    static const PsxLobbyClientState kFresh;
    // One assignment empties the queues, the lists, the lobby and the TURN cache together. It also
    // forgets the socket handle, so callers close the socket first.
    g_lc = kFresh;
    std::memcpy(g_lc.display_name, name, sizeof name);
    std::memcpy(g_lc.disc_fp, fp, sizeof fp);
    std::memcpy(g_lc.game_name, game, sizeof game);
    std::memcpy(g_lc.game_version, version, sizeof version);
    if (!g_lc.game_version[0]) copy_cut(g_lc.game_version, sizeof g_lc.game_version, "0.0.0");
    psx_lobby_match_caps_reset(&g_lc.caps);
}

const char* effective_version() { return g_lc.game_version[0] ? g_lc.game_version : "0.0.0"; }

int64_t wall_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Works on wall-clock seconds. Credentials received at 1000 with a lifetime of 600 are valid from
// 1000 to 1599; a clock set back before 1000 makes them invalid rather than longer-lived.
bool turn_valid_at(const PsxLobbyTurnCredentials& t, int64_t now) {
    return t.ok && t.received_at > 0 && t.ttl_secs > 0 && now >= t.received_at &&
           now - t.received_at < static_cast<int64_t>(t.ttl_secs);
}

// Sends one frame through the outbox; a connection that cannot take it any more is torn down.
int send_frame(const char* text) {
    if (rnet_ws_outbox_send_text(&g_lc.outbox, g_lc.socket, text) == 0) return 0;
    lobby_teardown();
    return -1;
}

bool connected_and_upgraded() { return psx_lobby_connected() && g_lc.upgraded; }

// Without a finished handshake the message just stays queued, which is why the requests can call
// this unconditionally.
void flush_if_upgraded() {
    if (connected_and_upgraded()) lobby_flush_queue();
}

}  // namespace

uint64_t lobby_now_ms() { return s_clock(); }
// Null puts the real clock back.
void lobby_set_clock_for_tests(uint64_t (*clock)()) { s_clock = clock ? clock : psx_host_mono_ms; }

// Escapes quotes, backslashes, newlines, returns and tabs, and drops the other control characters.
// max_chars counts output bytes without the terminator. A null source gives an empty text.
void lobby_json_escape(const char* src, char* dst, size_t cap, size_t max_chars) {
    if (!dst || cap == 0) return;
    size_t n = 0;
    // One byte of the buffer is kept for the terminator, whatever max_chars allows.
    const size_t limit = max_chars < cap - 1 ? max_chars : cap - 1;
    for (const char* p = src ? src : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char pair = 0;
        if (c == '"' || c == '\\') pair = static_cast<char>(c);
        else if (c == '\n') pair = 'n';
        else if (c == '\r') pair = 'r';
        else if (c == '\t') pair = 't';
        else if (c < 0x20) continue;
        if (pair) {
            // A pair is written whole or not at all, so the output never ends in a lone backslash
            // that would swallow the closing quote. With a limit of 2, the text a"b gives just a,
            // since the escaped quote would need bytes 2 and 3.
            if (n + 2 > limit) break;
            dst[n++] = '\\';
            dst[n++] = pair;
        } else {
            if (n + 1 > limit) break;
            dst[n++] = static_cast<char>(c);
        }
    }
    dst[n] = '\0';
}

const char* psx_lobby_url_override() {
    const char* env = std::getenv("PSX_NET_LOBBY_URL");
    // A variable that is set but empty counts as not set.
    return env && *env ? env : nullptr;
}

const char* psx_lobby_default_url() {
    const char* env = psx_lobby_url_override();
    return env ? env : kPsxLobbyDefaultUrl;
}

int psx_lobby_connect(const char* url) {
    // Collected first, so that an attempt that has just succeeded counts as connected below, and
    // one that has failed makes room for a new one.
    lobby_finish_connect_worker();
    if ((g_lc.open && rnet_os_socket_valid(g_lc.socket)) || s_cw.attempt) return 0;
    lobby_rtt_reset_all();
    // Closed before the reset, which would otherwise lose the handle.
    rnet_os_socket_destroy(&g_lc.socket);
    reset_state_keeping_identity();
    rnet_os_startup();

    std::string address = url ? url : psx_lobby_default_url();
    // TLS is not spoken here. The earlier connection state is already cleared when an address is
    // turned down.
    if (address.rfind("wss://", 0) == 0) return -1;
    if (address.rfind("ws://", 0) == 0) address.erase(0, 5);
    const size_t slash = address.find('/');
    // Everything up to the first slash is host and port, the rest is the path: host:9000/play
    // gives host, 9000 and /play. Without a slash, substr takes the whole text and the path is a
    // single slash.
    std::string hostport = address.substr(0, slash).substr(0, 191);
    std::string path = slash == std::string::npos ? "/" : address.substr(slash).substr(0, 127);
    std::string host = hostport;
    int port = kPsxLobbyDefaultPort;
    const size_t colon = hostport.rfind(':');
    // Without a colon the default port stands. A closing bracket marks an IPv6 literal, whose own
    // colons must not be taken for a port separator.
    if (colon != std::string::npos && hostport.find(']') == std::string::npos) {
        host = hostport.substr(0, colon);
        uint16_t number = 0;
        if (!platform_parse_port(std::string_view(hostport).substr(colon + 1), &number)) return -1;
        port = number;
    }
    host = host.substr(0, 127);
    // Kept for collect_attempt, which compares it with the address actually reached.
    copy_cut(g_lc.url_host, sizeof g_lc.url_host, host.c_str());
    g_lc.url_port = port;
    copy_cut(g_lc.url_path, sizeof g_lc.url_path, path.c_str());

    // Shared ownership lets either side finish first: the worker's copy keeps the attempt alive
    // after the main thread has dropped its own.
    auto attempt = std::make_shared<ConnectAttempt>();
    try {
        // std::thread throws when the system cannot start one; s_cw is still empty then, so
        // nothing looks as if it were connecting.
        std::thread(worker_main, attempt, host, port, path).detach();
    } catch (...) {
        return -3;
    }
    s_cw.attempt = std::move(attempt);
    return 0;
}

// Does not wait for the worker: it takes over a published result and otherwise does nothing.
void lobby_finish_connect_worker() { collect_attempt(); }

// True once the worker's socket has been taken over, which is before the WebSocket handshake has
// finished.
int psx_lobby_connected() { return g_lc.open && rnet_os_socket_valid(g_lc.socket) ? 1 : 0; }
// Stays 1 after the worker has published, until lobby_finish_connect_worker collects the result.
int psx_lobby_connecting() { return s_cw.attempt ? 1 : 0; }

void lobby_teardown() {
    // The worker is told first, so that it cannot hand over a socket to a connection that is being
    // closed.
    abandon_attempt();
    lobby_rtt_reset_all();
    if (!g_lc.launch_pending) g_lc.accept_signals = 0;
    rnet_os_socket_destroy(&g_lc.socket);
    reset_state_keeping_identity();
}


void psx_lobby_set_display_name(const char* name) {
    // A null name keeps the present one; an empty name clears it.
    if (name) copy_cut(g_lc.display_name, sizeof g_lc.display_name, name);
}
const char* psx_lobby_display_name() { return g_lc.display_name; }
const char* psx_lobby_player_id() { return g_lc.player_id; }

// A null game name clears the stored one, while a null or empty version becomes 0.0.0.
void psx_lobby_set_game_identity(const char* game_name, const char* version) {
    copy_cut(g_lc.game_name, sizeof g_lc.game_name, game_name);
    copy_cut(g_lc.game_version, sizeof g_lc.game_version, version && *version ? version : "0.0.0");
}
const char* psx_lobby_game_version() { return effective_version(); }

void psx_lobby_set_disc_fp(const char* fingerprint) {
    // Cleared before the checks, so a rejected fingerprint leaves none instead of the previous
    // disc's.
    g_lc.disc_fp[0] = '\0';
    if (!fingerprint || std::strlen(fingerprint) != 64) return;
    char lower[65];
    for (int i = 0; i < 64; ++i) {
        // The cast matters: isxdigit and tolower are undefined for negative char values.
        const unsigned char c = static_cast<unsigned char>(fingerprint[i]);
        if (!std::isxdigit(c)) return;
        lower[i] = static_cast<char>(std::tolower(c));
    }
    lower[64] = '\0';
    // Stored only after all 64 digits have passed, in lower case, so equal fingerprints also
    // compare equal as text.
    std::memcpy(g_lc.disc_fp, lower, sizeof lower);
}
const char* psx_lobby_disc_fp() { return g_lc.disc_fp; }

// Held to 2 to 8 seats: 1 becomes 2 and 12 becomes 8. The value goes out with the next create
// request.
void psx_lobby_set_max_slots(int count) { s_max_slots = count < 2 ? 2 : count > 8 ? 8 : count; }
int32_t lobby_max_slots_setting() { return s_max_slots; }

// With kPsxLobbySendQueue messages waiting, another is dropped and the caller is not told. Text
// longer than an entry is cut, so requests check their length beforehand.
void lobby_queue(const char* text) {
    if (!text || g_lc.send_count >= kPsxLobbySendQueue) return;
    copy_cut(g_lc.send_queue[g_lc.send_count++], sizeof g_lc.send_queue[0], text);
}

void lobby_flush_queue() {
    const int count = g_lc.send_count;
    // Emptied before sending, because a failed send resets the whole record. The loop stops there,
    // as the entries are gone as well.
    g_lc.send_count = 0;
    for (int i = 0; i < count; ++i)
        if (send_frame(g_lc.send_queue[i]) != 0) return;
}

void lobby_queue_list_request() {
    char game[192], version[96], text[512];
    lobby_json_escape(g_lc.game_name, game, sizeof game, 126);
    lobby_json_escape(effective_version(), version, sizeof version, 62);
    // A "dev" build leaves the version out and so asks for lobbies of every version; without a
    // game name as well, it asks for all of them.
    if (std::strcmp(effective_version(), "dev") != 0)
        std::snprintf(text, sizeof text, "{\"op\":\"list\",\"game_name\":\"%s\",\"game_version\":\"%s\"}", game, version);
    else if (g_lc.game_name[0])
        std::snprintf(text, sizeof text, "{\"op\":\"list\",\"game_name\":\"%s\"}", game);
    else
        std::snprintf(text, sizeof text, "{\"op\":\"list\"}");
    lobby_queue(text);
}

// May be called while connecting: the request then waits in the queue, which survives the takeover
// of the socket.
int psx_lobby_request_list() {
    g_lrtt.list_on_next_list = 1;
    lobby_queue_list_request();
    flush_if_upgraded();
    return 0;
}

int psx_lobby_list_count() { return g_lc.list_count; }
int psx_lobby_list_get(int index, PsxLobbyListEntry* out) {
    if (!out || index < 0 || index >= g_lc.list_count) return 0;
    *out = g_lc.list[index];
    return 1;
}

int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps) {
    // Only the socket is needed here. Before the handshake is done, the request is queued and
    // still reported as 0.
    if (!psx_lobby_connected()) return -1;
    const char* game = game_name && *game_name ? game_name : g_lc.game_name[0] ? g_lc.game_name : "Game";
    const char* version = game_version && *game_version ? game_version : g_lc.game_version[0] ? g_lc.game_version
                                                                                                : "0.0.0";
    // Copied because version may point into g_lc.game_version, which the next line rewrites.
    std::string version_used = version;
    // Only a given game name changes the stored identity; a version given alone is used for this
    // request and not kept.
    if (game_name && *game_name) psx_lobby_set_game_identity(game_name, version_used.c_str());
    const char* bind = host_bind && *host_bind ? host_bind : "0.0.0.0:7777";
    copy_cut(g_lc.local_bind, sizeof g_lc.local_bind, bind);
    char e_name[192], e_game[192], e_version[96], e_password[384], e_bind[192], e_display[192], e_fp[160];
    // The limits count escaped characters: a name made only of quotes keeps 63 of them within 126.
    lobby_json_escape(name && *name ? name : "Lobby", e_name, sizeof e_name, 126);
    lobby_json_escape(game, e_game, sizeof e_game, 126);
    lobby_json_escape(version_used.c_str(), e_version, sizeof e_version, 62);
    lobby_json_escape(password ? password : "", e_password, sizeof e_password, 254);
    lobby_json_escape(g_lc.local_bind, e_bind, sizeof e_bind, 126);
    lobby_json_escape(g_lc.display_name[0] ? g_lc.display_name : "Host", e_display, sizeof e_display, 126);
    lobby_json_escape(g_lc.disc_fp, e_fp, sizeof e_fp, 128);
    char member[1024] = "";
    // Without valid capabilities member stays empty and the request carries none; otherwise it
    // starts with its own comma, which is why the format below has none before it.
    if (caps && caps->valid) {
        if (append_match_caps_json(member, sizeof member, caps) < 0) return -1;
        g_lc.caps = *caps;
    }
    // Cleared so that an earlier refusal is not taken for the answer to this request.
    g_lc.join.last_error[0] = '\0';
    char text[kCreateTextBytes];
    const int n = std::snprintf(text, sizeof text,
                                "{\"op\":\"create\",\"name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\","
                                "\"password\":\"%s\",\"max_slots\":%d,\"host_bind\":\"%s\",\"display_name\":\"%s\","
                                "\"disc_fp\":\"%s\"%s}",
                                e_name, e_game, e_version, e_password, s_max_slots, e_bind, e_display, e_fp, member);
    // Checked against the queue entry as well, since lobby_queue would otherwise cut the JSON.
    if (n < 0 || n >= kCreateTextBytes || n >= static_cast<int>(sizeof g_lc.send_queue[0])) return -1;
    lobby_queue(text);
    flush_if_upgraded();
    return 0;
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
    if (!psx_lobby_connected() || !lobby_id || !*lobby_id) return -1;
    // Differs from the host's default port, so a host and a guest on one machine do not collide.
    const char* bind = guest_bind && *guest_bind ? guest_bind : "0.0.0.0:7778";
    copy_cut(g_lc.local_bind, sizeof g_lc.local_bind, bind);
    char e_id[96], e_password[384], e_bind[192], e_display[192], e_game[192], e_version[96], e_fp[160];
    lobby_json_escape(lobby_id, e_id, sizeof e_id, 78);
    lobby_json_escape(password ? password : "", e_password, sizeof e_password, 254);
    lobby_json_escape(g_lc.local_bind, e_bind, sizeof e_bind, 126);
    lobby_json_escape(g_lc.display_name[0] ? g_lc.display_name : "Guest", e_display, sizeof e_display, 126);
    lobby_json_escape(g_lc.game_name, e_game, sizeof e_game, 126);
    lobby_json_escape(effective_version(), e_version, sizeof e_version, 62);
    lobby_json_escape(g_lc.disc_fp, e_fp, sizeof e_fp, 128);
    g_lc.join.last_error[0] = '\0';
    char text[kJoinTextBytes];
    const int n = std::snprintf(text, sizeof text,
                                "{\"op\":\"join\",\"lobby_id\":\"%s\",\"password\":\"%s\",\"guest_bind\":\"%s\","
                                "\"display_name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\","
                                "\"disc_fp\":\"%s\"}",
                                e_id, e_password, e_bind, e_display, e_game, e_version, e_fp);
    // A request cut short would be no JSON at all: one that does not fit is not sent.
    if (n < 0 || n >= kJoinTextBytes) return -1;
    lobby_queue(text);
    flush_if_upgraded();
    return 0;
}

void lobby_clear_local_lobby() {
    // Must come before launch_pending is cleared: it reads that flag to decide whether signals are
    // still accepted. The connection, the lobby list and the join record, with its last error, are
    // left alone.
    lobby_stop_waiting_room_probes();
    g_lc.slot_count = 0;
    g_lc.local_ready = 0;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    g_lrtt.host_adv_state = 0;
    g_lrtt.host_adv_deadline_ms = 0;
    g_lc.in_lobby = 0;
    g_lc.is_host = 0;
    g_lc.host_player_id[0] = '\0';
    psx_lobby_match_caps_reset(&g_lc.caps);
    g_lc.next_waiting_ping_ms = 0;
    // -1 stands for not measured; 0 would read as a perfect connection.
    for (int32_t& l : g_lc.member_latency) l = -1;
}

int psx_lobby_kick(int seat) {
    // Only the host may ask, for seats 0 to 7. The member list is not changed here; only the
    // request goes out.
    if (!psx_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host || seat < 0 || seat > 7) return -1;
    char text[64];
    std::snprintf(text, sizeof text, "{\"op\":\"kick\",\"slot\":%d}", seat);
    lobby_queue(text);
    flush_if_upgraded();
    return 0;
}

int psx_lobby_move_member(int from_seat, int to_seat) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host || from_seat < 0 || from_seat > 7 || to_seat < 0 ||
        to_seat > 7 || from_seat == to_seat)
        return -1;
    char text[96];
    std::snprintf(text, sizeof text, "{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from_seat, to_seat);
    lobby_queue(text);
    flush_if_upgraded();
    return 0;
}

// Sends the local BIOS offer along with the ready flag, so psx_lobby_set_bios_offer has to be
// called before this for a new offer to go out. The local ready state is not changed here.
void psx_lobby_set_ready(int ready) {
    if (!psx_lobby_connected() || !g_lc.in_lobby) return;
    char text[kReadyTextBytes];
    const PsxLobbyBiosOffer& o = g_lc.bios_offer;
    const char* r = ready ? "true" : "false";
    int n;
    if (o.present)
        n = std::snprintf(text, sizeof text,
                          "{\"op\":\"set_ready\",\"ready\":%s,\"bios_offer\":{\"v\":1,\"prefer\":\"%s\","
                          "\"can_openbios\":%s,\"can_scph1001\":%s}}",
                          r, o.prefer_openbios ? "openbios" : "scph1001", o.can_openbios ? "true" : "false",
                          o.can_scph1001 ? "true" : "false");
    else
        n = std::snprintf(text, sizeof text, "{\"op\":\"set_ready\",\"ready\":%s}", r);
    if (n < 0 || n >= kReadyTextBytes) return;
    lobby_queue(text);
    flush_if_upgraded();
}

int psx_lobby_in_lobby() { return g_lc.in_lobby; }
int psx_lobby_is_host() { return g_lc.is_host; }
const char* psx_lobby_host_player_id() { return g_lc.host_player_id; }
PsxLobbyJoinInfo* psx_lobby_join_info() { return &g_lc.join; }
int psx_lobby_member_count() { return g_lc.slot_count; }
int psx_lobby_member_get(int index, PsxLobbySlot* out) {
    if (!out || index < 0 || index >= g_lc.slot_count) return 0;
    *out = g_lc.slots[index];
    return 1;
}

int psx_lobby_member_latency_ms(int seat) {
    if (seat < 0 || seat > 7) return -1;
    // The player's own seat gives -1, as there is no connection to measure. Until the player id is
    // known, no seat can be recognised as the own one.
    if (g_lc.player_id[0]) {
        for (int i = 0; i < g_lc.slot_count; ++i)
            if (g_lc.slots[i].slot == seat && std::strcmp(g_lc.slots[i].player_id, g_lc.player_id) == 0) return -1;
    }
    return g_lc.member_latency[seat];
}

int psx_lobby_member_is_host(const PsxLobbySlot* m) {
    // The empty check keeps a member without an id from matching a host that is not known yet.
    return m && m->player_id[0] && std::strcmp(m->player_id, g_lc.host_player_id) == 0 ? 1 : 0;
}

int psx_lobby_local_ready() { return g_lc.local_ready; }
// A host alone in the lobby is never all ready, whatever the flag says: at least two players are
// needed.
int psx_lobby_all_ready() { return g_lc.all_ready && g_lc.in_lobby && g_lc.join.player_count > 1 ? 1 : 0; }
int psx_lobby_launch_pending() { return g_lc.launch_pending; }

void psx_lobby_clear_launch_pending() {
    g_lc.launch_pending = 0;
    lobby_ice_rtt_stop();
    lobby_rtt_close();
    // When the match has taken over the signals they must keep arriving after the launch;
    // otherwise nobody would read them.
    if (!g_lc.match_owns_signals) g_lc.accept_signals = 0;
}

void psx_lobby_resume_waiting_room_rtt() {
    // The match gives the signals back here. They stay accepted only if another launch is already
    // pending.
    g_lc.match_owns_signals = 0;
    lobby_ice_rtt_stop();
    lobby_rtt_close();
    if (!g_lc.launch_pending) g_lc.accept_signals = 0;
}

// Ends both kinds of round-trip measurement, but keeps accepting signals while a launch is
// pending, because the coming match needs them.
void lobby_stop_waiting_room_probes() {
    g_lc.match_owns_signals = 0;
    lobby_ice_rtt_stop();
    if (!g_lc.launch_pending) g_lc.accept_signals = 0;
    lobby_rtt_close();
}

int psx_lobby_send_signal(int type, int flag, const char* text) {
    if (!psx_lobby_connected() || !g_lc.in_lobby) return -1;
    char escaped[kSignalEscapedMax + 1], lobby_id[96];
    lobby_json_escape(text, escaped, sizeof escaped, kSignalEscapedMax);
    lobby_json_escape(g_lc.join.lobby_id, lobby_id, sizeof lobby_id, 78);
    // Built as a string, since the escaped text alone may take 4094 characters.
    std::string message = "{\"op\":\"signal\",\"lobby_id\":\"" + std::string(lobby_id) +
                          "\",\"to_player_id\":\"\",\"type\":" + std::to_string(type) +
                          ",\"flag\":" + std::to_string(flag) + ",\"text\":\"" + escaped + "\"}";
    // No frame can go out before the handshake, so the signal waits with the other requests.
    if (!g_lc.upgraded) {
        lobby_queue(message.c_str());
        return 0;
    }
    // Sent straight away, not through the queue. A failure here tears the connection down and
    // returns -1.
    return send_frame(message.c_str());
}

// Takes the oldest signal from the ring. Null outputs are skipped, but the signal is used up all
// the same.
int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t cap) {
    if (g_lc.signal_count == 0) return 0;
    const PsxLobbySignal& s = g_lc.signals[g_lc.signal_head];
    if (type) *type = s.type;
    if (flag) *flag = s.flag;
    if (text && cap) copy_cut(text, cap, s.text);
    // The head wraps round, from 31 to 0 in the ring of 32.
    g_lc.signal_head = (g_lc.signal_head + 1) % kPsxLobbySignalQueue;
    --g_lc.signal_count;
    return 1;
}

int psx_lobby_poll_ice_signal(RNetIceSignal* out) {
    int type = 0, flag = 0;
    if (!psx_lobby_poll_signal(&type, &flag, out->text, sizeof out->text)) return 0;
    // What the sender calls its local description or candidate is the remote one on this side, so
    // those two types are swapped; other types pass unchanged.
    out->type = type == RNET_ICE_SIGNAL_LOCAL_DESCRIPTION ? RNET_ICE_SIGNAL_REMOTE_DESCRIPTION
                : type == RNET_ICE_SIGNAL_LOCAL_CANDIDATE ? RNET_ICE_SIGNAL_REMOTE_CANDIDATE
                                                          : type;
    out->flag = static_cast<uint8_t>(flag);
    return 1;
}

// Only the positions are reset; the old texts stay in the ring but can no longer be polled.
void psx_lobby_clear_signals() { g_lc.signal_head = g_lc.signal_tail = g_lc.signal_count = 0; }
void psx_lobby_set_ice_signal_accept(int accept) { g_lc.accept_signals = accept ? 1 : 0; }

int psx_lobby_request_turn_credentials() {
    if (!psx_lobby_connected()) return -1;
    const int64_t now = wall_seconds();
    // Asked for again 60 seconds before the end: with a lifetime of 600, the cache serves up to an
    // age of 539 and from 540 a new request is queued. A return of 0 covers both cases.
    if (turn_valid_at(g_lc.turn, now) && (now - g_lc.turn.received_at) + kTurnRenewMarginSecs < g_lc.turn.ttl_secs)
        return 0;
    lobby_queue("{\"op\":\"get_turn_credentials\"}");
    g_lc.turn_request_pending = 1;
    return 0;
}

PsxLobbyTurnCredentials* psx_lobby_turn_credentials() {
    PsxLobbyTurnCredentials& t = g_lc.turn;
    // Expired credentials are blanked on reading, so a caller only has to look at ok. Ones that
    // never arrived are left alone, which keeps a pending request marked as pending.
    if (t.ok && t.received_at > 0 && t.ttl_secs > 0 && !turn_valid_at(t, wall_seconds())) {
        t = PsxLobbyTurnCredentials{};
        g_lc.turn_request_pending = 0;
    }
    return &t;
}
