/*
 * Measures a UDP round trip by sending the sender's own monotonic time in a ping and subtracting
 * it from the clock when the pong brings it back, so the clocks of the two machines need not
 * agree. One socket does both jobs: a pump reads waiting datagrams, answers pings and turns pongs
 * into round trips. A probe has to be opened and given a peer before it can ping, though a ping
 * that arrives first also sets the peer. The one-shot measurement runs that whole sequence on a
 * probe of its own and closes it again.
 */
#include "net/rnet_rtt_probe.h"

#include "net/rnet_lines.h"
#include "net/rnet_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kTag[] = "RNETDJ1";
constexpr size_t kDatagramBytes = 256;
// A longer stamp gets no answer. The tag, the PONG line and the newlines add 14 characters, so the
// longest pong is 254 bytes and fits the 256 that a pump reads.
constexpr size_t kEchoMaxChars = 240;

bool resolve_hostport(const char* text, RNetSockAddr* out, bool allow_port0) {
    char host[256];
    uint16_t port = 0;
    if (rnet_os_parse_hostport(text, host, sizeof host, &port) != 0) return false;
    if (port == 0 && !allow_port0) return false;
    return rnet_os_resolve_sockaddr(host, port, out) == 0;
}

}  // namespace

struct RNetRttProbe {
    RNetSocket socket = kRNetInvalidSocket;
    RNetSockAddr peer{};
    int32_t peer_known = 0;
    int64_t answer_window_ms = 0;
    int answers_in_window = 0;
};

int rnet_rtt_probe_open(RNetRttProbe** out, const char* bind) {
    if (!out) return -1;
    *out = nullptr;
    RNetSockAddr at{};
    at.sin_family = AF_INET;
    // Without a bind text the address keeps port 0, which a given text may not have.
    if (bind && !resolve_hostport(bind, &at, false)) return -1;
    auto* p = new RNetRttProbe;
    p->socket = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(p->socket) || rnet_os_setsockopt_reuseaddr(p->socket, 1) != 0 ||
        rnet_os_set_nonblocking(p->socket) != 0 || rnet_os_bind(p->socket, &at) != 0) {
        // Closes the half-made probe through the local pointer; *out was nulled above and stays
        // null on failure.
        rnet_rtt_probe_close(&p);
        return -1;
    }
    *out = p;
    return 0;
}

int rnet_rtt_probe_set_peer(RNetRttProbe* p, const char* peer) {
    if (!p) return -1;
    // Cleared before the new text is looked at, so a name that does not resolve leaves no peer
    // instead of the former one.
    p->peer_known = 0;
    if (!peer || !*peer) return 0;
    RNetSockAddr a{};
    if (!resolve_hostport(peer, &a, false)) return -1;
    p->peer = a;
    p->peer_known = 1;
    return 0;
}

int rnet_rtt_probe_peer_known(const RNetRttProbe* p) { return p && p->peer_known ? 1 : 0; }

int rnet_rtt_probe_ping_ts(RNetRttProbe* p, uint64_t* stamp_out) {
    if (!p || !p->peer_known || !rnet_os_socket_valid(p->socket)) return -1;
    const uint64_t now = static_cast<uint64_t>(rnet_os_monotonic_ms());
    char datagram[64];
    const int n = std::snprintf(datagram, sizeof datagram, "%s\nPING\n%llu\n", kTag, static_cast<unsigned long long>(now));
    // A partly sent datagram counts as a failure, and then stamp_out is not written.
    if (rnet_os_sendto(p->socket, datagram, static_cast<size_t>(n), &p->peer) != n) return -1;
    if (stamp_out) *stamp_out = now;
    return 0;
}

int rnet_rtt_probe_ping(RNetRttProbe* p) { return rnet_rtt_probe_ping_ts(p, nullptr); }

namespace {

// Whether a ping from `from` gets an answer: the known peer always; before one, a few a second.
bool may_answer(RNetRttProbe* p, const RNetSockAddr& from) {
    if (p->peer_known) return rnet_sockaddr_equal(from, p->peer);
    const int64_t now = rnet_os_monotonic_ms();
    if (now - p->answer_window_ms >= 1000) {
        p->answer_window_ms = now;
        p->answers_in_window = 0;
    }
    if (p->answers_in_window >= kRNetRttUnknownAnswersPerSecond) return false;
    ++p->answers_in_window;
    return true;
}

}  // namespace

int rnet_rtt_probe_pump_ex(RNetRttProbe* p, int* rtt_out, uint64_t* stamp_out) {
    if (!p || !rnet_os_socket_valid(p->socket)) return -1;
    for (;;) {
        char buf[kDatagramBytes + 1];
        RNetSockAddr from{};
        int would_block = 0;
        const int n = rnet_os_recvfrom(p->socket, buf, kDatagramBytes, &from, &would_block);
        // An empty queue is the normal end of a pump; other receive failures give -1.
        if (n < 0) return would_block ? 0 : -1;
        if (n == 0) continue;
        const std::string_view text(buf, static_cast<size_t>(n));
        if (rnet_line_of(text, 0) != kTag) continue;
        const std::string_view kind = rnet_line_of(text, 1);
        if (kind == "PING") {
            // A ping without a third line is answered with the stamp 0.
            const std::string_view stamp = rnet_has_line(text, 2) ? rnet_line_of(text, 2) : std::string_view("0");
            if (stamp.size() <= kEchoMaxChars && may_answer(p, from)) {
                std::string pong = std::string(kTag) + "\nPONG\n" + std::string(stamp) + "\n";
                rnet_os_sendto(p->socket, pong.data(), pong.size(), &from);
            }
            if (!p->peer_known) {
                p->peer = from;
                p->peer_known = 1;
            }
        } else if (kind == "PONG") {
            uint64_t stamp = 0;
            if (!rnet_parse_stamp(rnet_line_of(text, 2), &stamp)) continue;
            if (stamp_out) *stamp_out = stamp;
            if (rtt_out) {
                const uint64_t now = static_cast<uint64_t>(rnet_os_monotonic_ms());
                // A stamp of 5200 read at 5250 gives 50 ms. A stamp ahead of this clock gives no
                // round trip and reading goes on, though stamp_out already holds it.
                if (now >= stamp) {
                    const uint64_t rtt = now - stamp;
                    *rtt_out = rtt > kRNetRttMaxMs ? kRNetRttMaxMs : static_cast<int>(rtt);
                    return 1;
                }
            }
        }
    }
}

int rnet_rtt_probe_pump(RNetRttProbe* p, int* rtt_out) { return rnet_rtt_probe_pump_ex(p, rtt_out, nullptr); }

// The ping goes out once and is not repeated, so a lost datagram costs the whole timeout and gives
// 0. A timeout below 1 counts as 1 ms.
int rnet_rtt_probe_once(const char* peer, int timeout_ms, int* rtt_out) {
    RNetRttProbe* p = nullptr;
    if (rnet_rtt_probe_open(&p, nullptr) != 0) return 0;
    int result = 0;
    if (rnet_rtt_probe_set_peer(p, peer) == 0 && rnet_rtt_probe_ping(p) == 0) {
        const int64_t end = rnet_os_monotonic_ms() + (timeout_ms < 1 ? 1 : timeout_ms);
        while (result == 0 && rnet_os_monotonic_ms() < end) {
            int rtt = 0;
            if (rnet_rtt_probe_pump(p, &rtt) == 1) {
                if (rtt_out) *rtt_out = rtt;
                result = 1;
            } else {
                // Sleeps until something arrives or 5 ms pass, so that the loop neither spins nor
                // overruns its end by much.
                rnet_os_poll_recv(p->socket, 5);
            }
        }
    }
    rnet_rtt_probe_close(&p);
    return result;
}

// Nulls the caller's pointer, so closing twice does nothing the second time.
void rnet_rtt_probe_close(RNetRttProbe** p) {
    if (!p || !*p) return;
    rnet_os_socket_destroy(&(*p)->socket);
    delete *p;
    *p = nullptr;
}
