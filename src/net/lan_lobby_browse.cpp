/*
 * Finds LAN lobbies by sending a broadcast query from a short-lived datagram socket and filing the
 * replies in a global table keyed by endpoint. A rescan opens the window; repeated ticks then pump
 * the socket until the deadline, when stale rows are dropped and a pending promotion from the
 * state file runs. s_browse carries this between calls, and the validity of its socket alone tells
 * whether a window is open. Answers and state-file rows both enter the table through
 * ae_np_lan_store_discovered, so a lobby found twice under one endpoint keeps one row.
 */
#include "net/lan_lobby_browse.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/lan_lobby_proto.h"
#include "net/lan_lobby_pump.h"

AeLanDiscoveredLobby g_lnch_lan_discovered[kAeLanDiscoveredMax] = {};
int32_t g_lnch_lan_discovered_n = 0;
int32_t g_lnch_lan_latency_ms = -1;

namespace {

// Holds the longest beacon that ae_np_lan_format_beacon builds, 767 bytes, plus the terminator the
// pump adds.
constexpr size_t kBrowseRecvBufferBytes = 1024;
// Bounds one pump call, so a steady stream of datagrams cannot hold up the caller; the rest waits
// for the next pass.
constexpr int kBeaconsPerPassMax = 256;

struct LanBrowseModule {
    RNetSocket g_lan_browse_sock = kRNetInvalidSocket;
    uint64_t g_lan_browse_t0 = 0;
    uint64_t g_lan_browse_deadline = 0;
    // Set by a rescan of a launcher that neither hosts nor has joined; cleared by the first
    // run_pending_promotion, whatever that decides.
    bool g_lan_browse_file_pending = false;
};
LanBrowseModule s_browse;

// N is deduced from the array, so longer text is cut to N - 1 characters and the field is always
// terminated: 63 for a 64-byte field.
template <size_t N>
void copy_field(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// A row for the state file's lobby, with the host's own lobby options.
AeLanDiscoveredLobby row_of_file(const AeLanLobbyState& st, int latency_ms) {
    AeLanDiscoveredLobby row{};
    copy_field(row.endpoint, st.host_endpoint);
    copy_field(row.name, st.name.empty() ? kAeLanDefaultLobbyName : st.name);
    copy_field(row.game, st.game.empty() ? kAeLanDefaultGameName : st.game);
    row.occupied = ae_np_lan_occupied_seats(st);
    row.seat_count = std::max(st.seat_count, kAeLanSeatsMin);
    row.has_password = st.password.empty() ? 0 : 1;
    row.latency_ms = latency_ms;
    row.input_delay = g_lnch_lobby_input_delay;
    row.input_prediction = g_lnch_lobby_input_prediction;
    row.rollback = g_lnch_rollback != 0 ? 1 : 0;
    row.start_seq = st.start_seq == 0 ? 1 : st.start_seq;
    row.last_seen_ms = ae_np_lan_now_ms();
    return row;
}

// The flag is cleared before the hosting and joined checks, so a promotion overtaken by hosting or
// joining is dropped, not postponed.
void run_pending_promotion() {
    if (!s_browse.g_lan_browse_file_pending) return;
    s_browse.g_lan_browse_file_pending = false;
    if (!g_lnch_hosting_lan && !g_lnch_joined_lan) ae_np_lan_file_promote_without_rtt();
}

// The address comes from the datagram's sender and only the port from the beacon's own endpoint
// text. That text is used whole only when inet_ntop fails.
void take_beacon(std::string_view d, const RNetSockAddr& from, uint64_t now) {
    AeLanBeaconInfo b;
    if (!ae_np_lan_parse_beacon(d, &b)) return;
    AeLanDiscoveredLobby row{};
    copy_field(row.name, b.name);
    copy_field(row.game, b.game);
    char address[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &from.sin_addr, address, sizeof address))
        std::snprintf(row.endpoint, sizeof row.endpoint, "%s:%d", address, ae_np_lan_endpoint_port(b.endpoint.c_str()));
    else
        copy_field(row.endpoint, b.endpoint);
    row.occupied = b.occupied;
    row.seat_count = b.seat_count;
    row.has_password = b.has_password;
    row.start_seq = b.start_seq;
    row.input_delay = b.input_delay;
    row.input_prediction = b.input_prediction;
    row.rollback = b.rollback;
    // Capped before the cast because the row's field is a signed 32-bit number.
    row.latency_ms = static_cast<int32_t>(std::min<uint64_t>(now - s_browse.g_lan_browse_t0, INT32_MAX));
    row.last_seen_ms = now;
    if (row.endpoint[0] != '\0') ae_np_lan_store_discovered(row);
}

}  // namespace

void ae_np_lan_store_discovered(const AeLanDiscoveredLobby& row) {
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
        if (std::strcmp(g_lnch_lan_discovered[i].endpoint, row.endpoint) == 0) {
            g_lnch_lan_discovered[i] = row;
            return;
        }
    }
    if (g_lnch_lan_discovered_n < kAeLanDiscoveredMax) {
        g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = row;
        return;
    }
    // The table is full here, so all rows are compared; the strict test lets the lowest index win
    // a tie.
    int oldest = 0;
    for (int i = 1; i < kAeLanDiscoveredMax; ++i)
        if (g_lnch_lan_discovered[i].last_seen_ms < g_lnch_lan_discovered[oldest].last_seen_ms) oldest = i;
    g_lnch_lan_discovered[oldest] = row;
}

void ae_np_lan_age_discovered(uint64_t now_ms) {
    int kept = 0;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
        const AeLanDiscoveredLobby& row = g_lnch_lan_discovered[i];
        // The first test keeps the unsigned subtraction from wrapping for a row stamped later than
        // now_ms. An age of exactly 8000 ms is kept, 8001 is dropped.
        if (now_ms > row.last_seen_ms && now_ms - row.last_seen_ms > kAeLanDiscoveredMaxAgeMs) continue;
        g_lnch_lan_discovered[kept++] = row;
    }
    g_lnch_lan_discovered_n = kept;
}

bool ae_np_lan_browse_open() { return rnet_os_socket_valid(s_browse.g_lan_browse_sock) != 0; }

// The socket goes into s_browse only after every step that can fail, so a failed start leaves the
// window closed. A call during a running window does not extend its deadline.
void ae_np_lan_browse_start(uint32_t window_ms) {
    if (ae_np_lan_browse_open()) return;
    rnet_os_startup();
    RNetSocket sock = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(sock)) return;
    // Port and address stay zero: the system picks a free port on all interfaces, and the answers
    // come back to it.
    RNetSockAddr any{};
    any.sin_family = AF_INET;
    if (rnet_os_set_nonblocking(sock) != 0) {
        rnet_os_socket_destroy(&sock);
        return;
    }
    // Without this option the system refuses sends to the broadcast address.
    rnet_os_setsockopt_broadcast(sock, 1);
    if (rnet_os_bind(sock, &any) != 0) {
        rnet_os_socket_destroy(&sock);
        return;
    }
    RNetSockAddr to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const size_t len = std::strlen(kAeLanBrowse.text);
    for (int p = kAeLanBrowseFirstPort; p < kAeLanBrowseFirstPort + kAeLanBrowsePorts; ++p) {
        to.sin_port = htons(static_cast<uint16_t>(p));
        rnet_os_sendto(sock, kAeLanBrowse.text, len, &to);
    }
    s_browse.g_lan_browse_sock = sock;
    s_browse.g_lan_browse_t0 = ae_np_lan_now_ms();
    s_browse.g_lan_browse_deadline = s_browse.g_lan_browse_t0 + window_ms;
}

void ae_np_lan_browse_pump() {
    char buf[kBrowseRecvBufferBytes];
    for (int i = 0; i < kBeaconsPerPassMax && ae_np_lan_browse_open(); ++i) {
        RNetSockAddr from{};
        const int n = rnet_os_recvfrom(s_browse.g_lan_browse_sock, buf, sizeof buf - 1, &from, nullptr);
        if (n < 1) break;
        buf[n] = '\0';
        take_beacon(ae_np_lan_text_of(buf, static_cast<size_t>(n)), from, ae_np_lan_now_ms());
    }
    const uint64_t now = ae_np_lan_now_ms();
    // The signed difference also works once the deadline has passed: 5 ms late gives -5 and the
    // window closes, as it does at exactly 0.
    if (!ae_np_lan_browse_open() || static_cast<int64_t>(s_browse.g_lan_browse_deadline - now) > 0) return;
    rnet_os_socket_destroy(&s_browse.g_lan_browse_sock);
    s_browse.g_lan_browse_deadline = 0;
    s_browse.g_lan_browse_t0 = 0;
    // Ageing comes before the promotion, since a stale row with the same endpoint would otherwise
    // make the promotion skip the state file's lobby.
    ae_np_lan_age_discovered(now);
    run_pending_promotion();
}

void ae_np_lan_browse_tick() {
    if (ae_np_lan_browse_open())
        ae_np_lan_browse_pump();
    else
        run_pending_promotion();
}

void ae_np_lan_rescan() {
    if (g_lnch_hosting_lan) {
        g_lnch_lan_latency_ms = 0;
        ae_np_lan_browse_start(kAeLanHostBrowseWindowMs);
        AeLanLobbyState st;
        // The host's own row is stored at once with latency 0, without waiting for any answer.
        if (ae_np_read_lan_state_file(&st) && !st.started) ae_np_lan_store_discovered(row_of_file(st, 0));
        return;
    }
    if (g_lnch_joined_lan) return;
    s_browse.g_lan_browse_file_pending = true;
    ae_np_lan_browse_start(kAeLanBrowseWindowMs);
    // When the socket could not be opened no deadline will come, so the promotion runs right away.
    if (ae_np_lan_browse_open())
        ae_np_lan_browse_pump();
    else
        run_pending_promotion();
}

bool ae_np_lan_list_visible() {
    AeLanLobbyState st;
    return ae_np_read_lan_state_file(&st) && !st.started;
}

void ae_np_lan_file_promote_without_rtt() {
    AeLanLobbyState st;
    const bool usable = ae_np_read_lan_state_file(&st);
    // Reset even when the file is unusable or its lobby has started.
    g_lnch_lan_latency_ms = -1;
    if (!usable || st.started) return;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (st.host_endpoint == g_lnch_lan_discovered[i].endpoint) return;
    const AeLanDiscoveredLobby row = row_of_file(st, -1);
    if (row.endpoint[0] != '\0') ae_np_lan_store_discovered(row);
}
