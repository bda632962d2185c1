/*
 * Runs one non-blocking pass of a LAN lobby over a single UDP socket, as host or as guest. A host
 * pass reads the lobby from its file, announces it and handles the waiting datagrams; a join or
 * leave it accepts is written back before the new seat list goes to the recorded guests. A guest
 * pass sends its join pulse, then applies the joined host's datagrams to the in-memory lobby copy.
 * Guest addresses, BIOS entries and claims are arrays indexed by seat, so they must change
 * together. Closing the socket forgets the guest addresses but keeps the claims.
 */
#include "net/lan_lobby_pump.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/lan_lobby_proto.h"
#include "net/rnet_address.h"
#include "platform/address_text.h"

namespace {

constexpr size_t kLobbyRecvBufferBytes = 1536;
constexpr size_t kEndpointHostMaxChars = 63;
// Datagrams handled in one pass at most, so that a flood cannot hold the launcher's frame.
constexpr int kDatagramsPerPassMax = 256;
// When all entries are taken, allow_answer reuses the one whose source has been quiet longest.
constexpr int kAnswerSourcesTracked = 32;
// Counting in thousandths keeps the refill in whole numbers: 4 answers per second is exactly 4
// thousandths per millisecond.
constexpr int64_t kMilliTokensPerAnswer = 1000;

// Who may speak for a seated player id: the address the id's join pulses came from and when the last
// one arrived.
struct SeatClaim {
    std::string player_id;  // empty: no claim
    uint32_t address = 0;   // host byte order
    // Renewed by each accepted join, and by ae_np_lan_udp_ensure when it opens a new socket.
    uint64_t last_ms = 0;
};

// A token bucket of answers (beacons and pongs) per source address, in thousandths of an answer.
struct AnswerBudget {
    uint32_t address = 0;
    int64_t milli_tokens = 0;
    uint64_t last_ms = 0;
    bool used = false;
};

struct LanPumpModule {
    SeatClaim claims[kAeLanSeatsMax];
    AnswerBudget budgets[kAnswerSourcesTracked];
};
LanPumpModule s_lan_pump;

uint32_t address_of(const RNetSockAddr& a) { return ntohl(a.sin_addr.s_addr); }

// Takes both values in host byte order and swaps them here, the reverse of address_of. Mixing the
// two orders would break the comparisons with SeatClaim and AnswerBudget addresses.
RNetSockAddr sockaddr_of(uint32_t address, int port) {
    RNetSockAddr a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// An endpoint text's dotted IPv4 address (the part before the last ':', 1 to 63 characters) and port.
bool endpoint_sockaddr(const std::string& endpoint, RNetSockAddr* out) {
    const size_t colon = endpoint.rfind(':');
    // Without a ':' the whole text is the host and the port falls back to the default. Only a
    // numeric address is parsed, so no name lookup can stall the frame.
    const std::string host = colon == std::string::npos ? endpoint : endpoint.substr(0, colon);
    if (host.empty() || host.size() > kEndpointHostMaxChars) return false;
    uint32_t address = 0;
    if (!platform_parse_ipv4(host, &address)) return false;
    *out = sockaddr_of(address, ae_np_lan_endpoint_port(endpoint.c_str()));
    return true;
}

// The endpoint text is parsed again for each datagram, so once a leave or kick has cleared it,
// nothing counts as coming from the host any more.
bool from_joined_host(const RNetSockAddr& from) {
    RNetSockAddr host{};
    return endpoint_sockaddr(g_lnch_lan_endpoint, &host) && rnet_sockaddr_equal(host, from);
}

// Finds or creates the sender's bucket, refills it for the time passed and takes one answer from
// it. A new source starts with 8000 thousandths; after eight immediate answers it must wait 250 ms
// (250 * 4 = 1000) for the next, and 2000 ms of silence fills the bucket again.
bool allow_answer(const RNetSockAddr& from) {
    const uint32_t address = address_of(from);
    const uint64_t now = ae_np_lan_now_ms();
    AnswerBudget* b = nullptr;
    for (AnswerBudget& e : s_lan_pump.budgets)
        if (e.used && e.address == address) b = &e;
    if (!b) {
        b = &s_lan_pump.budgets[0];
        for (AnswerBudget& e : s_lan_pump.budgets) {
            if (!e.used) {
                b = &e;
                break;
            }
            if (e.last_ms < b->last_ms) b = &e;
        }
        *b = AnswerBudget{address, kAeLanAnswersBurst * kMilliTokensPerAnswer, now, true};
    }
    // A clock that went backwards counts as no time passed; the unsigned difference would
    // otherwise be huge and fill the bucket at once.
    const uint64_t elapsed = now >= b->last_ms ? now - b->last_ms : 0;
    b->milli_tokens = std::min<int64_t>(b->milli_tokens + static_cast<int64_t>(elapsed) * kAeLanAnswersPerSecond,
                                        kAeLanAnswersBurst * kMilliTokensPerAnswer);
    // Stored for refused requests too, because the refill up to now is already in the bucket.
    // Keeping the old time would credit the same milliseconds twice.
    b->last_ms = now;
    if (b->milli_tokens < kMilliTokensPerAnswer) return false;
    b->milli_tokens -= kMilliTokensPerAnswer;
    return true;
}

// A seated id may be answered from this sender: its recorded machine (any port), or any machine once
// the recorded one has been silent for several join pulses. An id this host never heard from (seated
// through the file by a player on this machine) stays where it is.
bool may_claim(int seat, const std::string& player_id, const RNetSockAddr& from) {
    const SeatClaim& c = s_lan_pump.claims[seat];
    if (c.player_id.empty() || c.player_id != player_id) return false;
    if (c.address == address_of(from)) return true;
    const uint64_t now = ae_np_lan_now_ms();
    return now >= c.last_ms && now - c.last_ms > kAeLanSeatClaimSilenceMs;
}

// Returns the seat index, or -1. An empty id never matches, since the ids of free seats are empty
// as well and would look like a held seat.
int seat_holding(const AeLanLobbyState& st, const std::string& player_id) {
    for (int s = 0; s < std::min(st.seat_count, kAeLanSeatsMax); ++s)
        if (!player_id.empty() && st.seat_ids[s] == player_id) return s;
    return -1;
}

void answer_ping(const RNetSockAddr& from) {
    if (allow_answer(from)) ae_np_lan_udp_sendto(from, kAeLanPong.text);
}

// The budget is asked last, so a request that gets no beacon because the lobby is missing or
// already started costs the source nothing.
void answer_browse(const RNetSockAddr& from) {
    if (!rnet_ipv4_is_local_scope(address_of(from))) return;
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(&st) || st.started) return;
    if (!allow_answer(from)) return;
    const std::string beacon = ae_np_lan_format_beacon(st);
    if (!beacon.empty()) ae_np_lan_udp_sendto(from, beacon);
}

// Handles first joins and the repeated pulses of seated guests alike: a known id keeps its seat
// and has its name, address and claim renewed. The lock spans the read and the write, so another
// process using it cannot change the seats in between. The password is checked before any seat is
// looked at.
void host_join(const AeLanJoinRequest& r, bool legacy, const RNetSockAddr& from) {
    AeLanFileLock lock;
    if (!lock.held()) return;
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(&st)) return;
    if (!ae_np_lan_password_matches(st.password, r.password)) {
        ae_np_lan_udp_sendto(from, kAeLanErrBadPassword);
        return;
    }
    const int held = seat_holding(st, r.player_id);
    // The host's own id skips the claim check because ae_np_lan_seat_guest refuses it anyway,
    // which ends in the same "full" answer.
    if (held >= 0 && held != st.host_seat && !may_claim(held, r.player_id, from)) {
        ae_np_lan_udp_sendto(from, kAeLanErrFull);
        return;
    }
    const int seat = ae_np_lan_seat_guest(st, r.player_id.c_str(), r.display_name.c_str());
    if (seat < 0) {
        ae_np_lan_udp_sendto(from, kAeLanErrFull);
        return;
    }
    st.started = 0;
    ae_np_lan_sync_legacy_names(st);
    // The per-seat arrays change only after the file was written. A failed write leaves them
    // matching the old state, and the guest's next pulse tries again.
    if (!ae_np_write_lan_state(st)) return;
    g_lnch_lan_slot_bios[seat] = legacy ? AeLanSeatBios{} : r.bios;
    // Taken from every accepted pulse, so a guest whose port changes receives later updates at the
    // new one.
    g_lnch_lan_peers[seat] = from;
    g_lnch_lan_peer_ok[seat] = 1;
    s_lan_pump.claims[seat] = SeatClaim{r.player_id, address_of(from), ae_np_lan_now_ms()};
    ae_np_lan_send_update_to_peers(st);
}

// Only a guest's own LEAVE empties a seat: one that names no seat, the host's, or a seat whose guest sends
// from another address changes nothing, so no sender on the LAN can reopen a started lobby or unseat a guest.
void host_leave(std::string_view d, bool by_id, const RNetSockAddr& from) {
    // A ZEPH3 leave names a player id, the ZEPH1 form a display name. An empty argument must stop
    // here, because it would equal the empty id or name of a free seat.
    const std::string arg = ae_np_lan_parse_leave_argument(d);
    if (arg.empty()) return;
    AeLanFileLock lock;
    if (!lock.held()) return;
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(&st)) return;
    int seat = -1;
    for (int s = 0; s < st.seat_count && seat < 0; ++s) {
        if (by_id && st.seat_ids[s] == arg) {
            if (s == st.host_seat) return;
            seat = s;
        } else if (!by_id && s != st.host_seat && st.seat_names[s] == arg) {
            seat = s;
        }
    }
    if (seat < 0 || !g_lnch_lan_peer_ok[seat] || !rnet_sockaddr_equal(g_lnch_lan_peers[seat], from)) return;
    st.seat_names[seat].clear();
    st.seat_ids[seat].clear();
    g_lnch_lan_slot_bios[seat] = AeLanSeatBios{};
    s_lan_pump.claims[seat] = SeatClaim{};
    st.started = 0;
    ae_np_lan_sync_legacy_names(st);
    ae_np_write_lan_state(st);
    // Cleared before the fan-out, so the guest that just left is not sent the new seat list.
    g_lnch_lan_peer_ok[seat] = 0;
    ae_np_lan_send_update_to_peers(st);
}

void host_datagram(std::string_view d, const RNetSockAddr& from) {
    if (ae_np_lan_has_tag(d, kAeLanPing)) {
        answer_ping(from);
    } else if (ae_np_lan_has_tag(d, kAeLanBrowse)) {
        answer_browse(from);
    } else if (ae_np_lan_has_tag(d, kAeLanJoin3)) {
        AeLanJoinRequest r;
        if (ae_np_lan_parse_join(d, &r)) host_join(r, false, from);
    } else if (ae_np_lan_has_tag(d, kAeLanJoin1)) {
        AeLanJoinRequest r;
        if (!ae_np_lan_parse_legacy_join(d, &r)) return;
        char id[32];
        // The legacy join carries no id, so one is built from address and port; port 7777 gives
        // the ending "1e61". The same socket gets the same id on each pulse and so finds its seat
        // again. The text is 6 + 8 + 1 + 4 = 19 characters, well within the buffer.
        std::snprintf(id, sizeof id, "zeph1-%08x-%04x", address_of(from), ntohs(from.sin_port));
        r.player_id = id;
        host_join(r, true, from);
    } else if (ae_np_lan_has_tag(d, kAeLanLeave3)) {
        host_leave(d, true, from);
    } else if (ae_np_lan_has_tag(d, kAeLanLeave1)) {
        host_leave(d, false, from);
    }
}

void leave_after_update() {
    g_lnch_joined_lan = false;
    g_lnch_remote_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    ae_np_lan_udp_close();
}

// Unlike leave_after_update, this also wipes the lobby copy, including the typed password held in
// it.
void leave_after_kick() {
    g_lnch_lan_endpoint.clear();
    g_lnch_joined_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_remote_lan = false;
    ae_np_lan_udp_close();
}

// Made single-line like the names the host stores, so that the comparisons with seat names in the
// older update forms can match.
std::string local_display_name() {
    const char* name = psx_lobby_display_name();
    return ae_np_lan_single_line(name && *name ? name : kAeLanDefaultPlayerName);
}

// After an accepted update: the local seat is the one holding the local id, else the guest was dropped.
void find_local_seat_by_id() {
    const std::string& me = ae_np_lan_local_player_id();
    const AeLanLobbyState& st = g_lnch_remote_lan_state;
    for (int s = 0; s < st.seat_count; ++s) {
        if (st.seat_ids[s] == me) {
            g_lnch_lan_my_slot = s;
            // A ZEPH4 update has just overwritten all entries with the host's view, so the local
            // one is set again from the current offer.
            ae_np_lan_sync_local_slot_bios();
            return;
        }
    }
    leave_after_update();
}

// The endpoint is put back from the one this guest joined, because ae_np_read_lan_state calls a
// copy without an endpoint unusable. The argument is moved from and must not be read afterwards.
void accept_update(AeLanLobbyState& copy) {
    copy.host_endpoint = g_lnch_lan_endpoint;
    ae_np_lan_sync_legacy_names(copy);
    g_lnch_remote_lan_state = std::move(copy);
}

// The ZEPH2 form is matched by name instead of id. A seat already known is kept while it has any
// name, since the host may have added a suffix such as " (2)" and the local name would no longer
// match.
void guest_update_by_name() {
    const AeLanLobbyState& st = g_lnch_remote_lan_state;
    const int mine = g_lnch_lan_my_slot;
    if (mine >= 0 && mine < st.seat_count && !st.seat_names[mine].empty()) return;
    const std::string me = local_display_name();
    for (int s = 0; s < st.seat_count; ++s) {
        if (s != st.host_seat && st.seat_names[s] == me) {
            g_lnch_lan_my_slot = s;
            return;
        }
    }
    leave_after_update();
}

void guest_start(std::string_view d) {
    AeLanStartOrder o;
    if (!ae_np_lan_parse_start(d, &o)) return;
    g_lnch_remote_lan_state.started = 1;
    // Zero means the order carried no generation, so the copy keeps its own.
    if (o.start_seq != 0) g_lnch_remote_lan_state.start_seq = o.start_seq;
    if (!o.options) return;
    // The fields come in a fixed order, so the count tells which were read: with 2, delay and
    // prediction are applied and the rollback setting stays. The token is set in any case and is
    // "openbios" when none was read.
    if (o.fields > 0) g_lnch_lobby_input_delay = o.input_delay;
    if (o.fields > 1) g_lnch_lobby_input_prediction = o.input_prediction;
    if (o.fields > 2) g_lnch_rollback = o.rollback;
    ae_np_set_session_bios_token(o.bios_token.c_str());
}

void guest_datagram(std::string_view d) {
    if (ae_np_lan_has_tag(d, kAeLanUpdate4)) {
        // Parsed into a copy that replaces the lobby only when the message is accepted, so a
        // refused update leaves the seats as they were.
        AeLanLobbyState copy = g_lnch_remote_lan_state;
        if (!ae_np_lan_parse_zeph4_update(d, &copy, g_lnch_lan_slot_bios)) return;
        accept_update(copy);
        find_local_seat_by_id();
    } else if (ae_np_lan_has_tag(d, kAeLanUpdate3)) {
        AeLanLobbyState copy = g_lnch_remote_lan_state;
        if (!ae_np_lan_parse_zeph3_update(d, &copy)) return;
        accept_update(copy);
        find_local_seat_by_id();
    } else if (ae_np_lan_has_tag(d, kAeLanUpdate2)) {
        AeLanLobbyState copy = g_lnch_remote_lan_state;
        if (!ae_np_lan_parse_zeph2_update(d, &copy)) return;
        accept_update(copy);
        guest_update_by_name();
    } else if (ae_np_lan_has_tag(d, kAeLanUpdate1)) {
        AeLanLobbyState& st = g_lnch_remote_lan_state;
        if (!ae_np_lan_parse_zeph1_update(d, &st)) return;
        if (local_display_name() == st.guest_name)
            g_lnch_lan_my_slot = 1 - st.host_seat;
        else
            leave_after_update();
    } else if (ae_np_lan_has_tag(d, kAeLanStart)) {
        guest_start(d);
    } else if (ae_np_lan_has_tag(d, kAeLanKick) || ae_np_lan_has_tag(d, kAeLanErr)) {
        leave_after_kick();
    }
}

void receive_datagrams() {
    char buf[kLobbyRecvBufferBytes];
    // The socket is tested before every read because a kick or an update without the local seat
    // closes it in the middle of the pass.
    for (int i = 0; i < kDatagramsPerPassMax && rnet_os_socket_valid(g_lnch_lan_udp); ++i) {
        RNetSockAddr from{};
        // One byte is held back for the NUL written below. No data, an error and an empty datagram
        // all end the pass; whatever is still queued waits for the next one.
        const int n = rnet_os_recvfrom(g_lnch_lan_udp, buf, sizeof buf - 1, &from, nullptr);
        if (n < 1) return;
        buf[n] = '\0';
        const std::string_view d = ae_np_lan_text_of(buf, static_cast<size_t>(n));
        if (g_lnch_hosting_lan) host_datagram(d, from);
        if (g_lnch_joined_lan && g_lnch_remote_lan && from_joined_host(from)) guest_datagram(d);
    }
}

void send_join_pulse() {
    RNetSockAddr host{};
    if (!endpoint_sockaddr(g_lnch_lan_endpoint, &host)) return;
    ae_np_refresh_bios_offer(nullptr);
    const std::string join = ae_np_lan_format_join(ae_np_lan_local_player_id(), local_display_name(),
                                                   g_lnch_remote_lan_state.password, psx_lobby_bios_offer());
    if (!join.empty()) ae_np_lan_udp_sendto(host, join);
}

void announce(const AeLanLobbyState& st, int port) {
    const uint64_t now = ae_np_lan_now_ms();
    // A stored time of 0 means nothing was announced yet, so the first pass sends at once and
    // later ones at least 2000 ms apart.
    if (g_lnch_lan_beacon_announce_ms != 0 && now - g_lnch_lan_beacon_announce_ms < kAeLanBeaconAnnounceMs) return;
    g_lnch_lan_beacon_announce_ms = now;
    // Sending to the broadcast address needs this option. Setting it before each announcement also
    // covers a socket that was closed and opened again.
    rnet_os_setsockopt_broadcast(g_lnch_lan_udp, 1);
    const std::string beacon = ae_np_lan_format_beacon(st);
    if (!beacon.empty()) ae_np_lan_udp_sendto(sockaddr_of(INADDR_BROADCAST, port), beacon);
}

}  // namespace

// An open socket is returned as it is, whatever bind and port ask for, so a change of port or role
// takes effect only after ae_np_lan_udp_close. Unbound sockets get a port from the system with
// their first send.
bool ae_np_lan_udp_ensure(bool bind, int port) {
    rnet_os_startup();
    if (rnet_os_socket_valid(g_lnch_lan_udp)) return true;
    if (bind && (port < 0 || port > 65535)) return false;
    g_lnch_lan_udp = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(g_lnch_lan_udp)) return false;
    bool ok = rnet_os_set_nonblocking(g_lnch_lan_udp) == 0;
    if (ok && bind) {
        const RNetSockAddr any = sockaddr_of(INADDR_ANY, port);
        ok = rnet_os_bind(g_lnch_lan_udp, &any) == 0;
    }
    if (!ok) {
        // A socket that is blocking or lacks its port is not kept, so the next call starts over
        // instead of finding it open.
        ae_np_lan_udp_close();
        return false;
    }
    // No pulse could arrive while the socket was closed: the seats' silence counts from now.
    const uint64_t now = ae_np_lan_now_ms();
    for (SeatClaim& c : s_lan_pump.claims)
        if (!c.player_id.empty()) c.last_ms = now;
    return true;
}

void ae_np_lan_udp_close() {
    rnet_os_socket_destroy(&g_lnch_lan_udp);
    g_lnch_lan_udp = kRNetInvalidSocket;
    std::fill(std::begin(g_lnch_lan_peer_ok), std::end(g_lnch_lan_peer_ok), 0);
}

void ae_np_lan_udp_sendto(const RNetSockAddr& to, std::string_view text) {
    if (rnet_os_socket_valid(g_lnch_lan_udp)) rnet_os_sendto(g_lnch_lan_udp, text.data(), text.size(), &to);
}

int ae_np_lan_endpoint_port(const char* endpoint) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    uint16_t port = 0;
    return colon && platform_parse_port(colon + 1, &port) ? port : kAeLanDefaultPort;
}

void ae_np_lan_send_update_to_peers() {
    AeLanLobbyState st;
    if (ae_np_read_lan_state(&st)) ae_np_lan_send_update_to_peers(st);
}

// Works on a copy because the legacy names must be brought in line before formatting. Both forms
// go to each guest, which uses the one it understands; one that reads both gets the BIOS entries
// from the ZEPH4 form sent second.
void ae_np_lan_send_update_to_peers(const AeLanLobbyState& state) {
    AeLanLobbyState st = state;
    ae_np_lan_sync_legacy_names(st);
    if (g_lnch_hosting_lan) ae_np_lan_sync_local_slot_bios();
    const std::string zeph3 = ae_np_lan_format_zeph3_update(st);
    const std::string zeph4 = ae_np_lan_format_zeph4_update(st, g_lnch_lan_slot_bios);
    if (zeph3.empty() && zeph4.empty()) return;
    for (int s = 0; s < kAeLanSeatsMax && rnet_os_socket_valid(g_lnch_lan_udp); ++s) {
        if (!g_lnch_lan_peer_ok[s]) continue;
        if (!zeph3.empty()) ae_np_lan_udp_sendto(g_lnch_lan_peers[s], zeph3);
        if (!zeph4.empty()) ae_np_lan_udp_sendto(g_lnch_lan_peers[s], zeph4);
    }
}

void ae_np_lan_sync_local_slot_bios() {
    ae_np_refresh_bios_offer(nullptr);
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    int seat = -1;
    if (g_lnch_hosting_lan) {
        // The host's seat comes from the lobby state, as g_lnch_lan_my_slot is the guest's own
        // seat. Without a valid seat or a present offer the existing entry stays.
        AeLanLobbyState st;
        if (ae_np_read_lan_state(&st)) seat = st.host_seat;
    } else {
        seat = g_lnch_lan_my_slot;
    }
    if (seat < 0 || seat >= kAeLanSeatsMax || !offer || !offer->present) return;
    AeLanSeatBios& b = g_lnch_lan_slot_bios[seat];
    b.present = 1;
    b.prefer_openbios = offer->prefer_openbios ? 1 : 0;
    b.can_scph1001 = offer->can_scph1001 ? 1 : 0;
    // An offer with neither BIOS still counts as able to run openbios, so at least one of the two
    // flags is set for a present entry.
    b.can_openbios = offer->can_openbios || !offer->can_scph1001 ? 1 : 0;
}

// Hosting takes precedence and returns before the guest part. The host's state is read on each
// pass, so changes that another process made to the file are announced too.
void ae_np_lan_udp_pump() {
    if (g_lnch_hosting_lan) {
        AeLanLobbyState st;
        if (!ae_np_read_lan_state(&st)) return;
        const int port = ae_np_lan_endpoint_port(st.host_endpoint.c_str());
        if (!ae_np_lan_udp_ensure(true, port)) return;
        if (!st.started) announce(st, port);
        receive_datagrams();
        return;
    }
    if (!g_lnch_joined_lan || !g_lnch_remote_lan) return;
    if (!ae_np_lan_udp_ensure(false, 0)) return;
    const uint64_t now = ae_np_lan_now_ms();
    // A time of 0 sends the first pulse at once. The pulse goes on while the guest is seated,
    // because it keeps the host's claim fresh: 5 missed pulses, 2000 ms, let another machine take
    // over the id.
    if (g_lnch_lan_join_pulse_ms == 0 || now - g_lnch_lan_join_pulse_ms >= kAeLanJoinPulseMs) {
        g_lnch_lan_join_pulse_ms = now;
        send_join_pulse();
    }
    receive_datagrams();
}
