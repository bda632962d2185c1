// The lobby's measurement datagrams as other machines send them: LAN beacon announcements to the beacon
// listener, and pings and answers to the UDP round-trip probe, over loopback in a network namespace of
// the process's own. The input's first byte says whether the probe already knows its peer (the sender);
// then each datagram is a byte choosing the reader (even: beacon, odd: probe), two bytes of length and
// its bytes. A heard lobby must give back a LAN endpoint as the beacon checks them, a round trip must
// stay inside the probe's range, and an answer the probe sends must be a pong echoing at most 240 bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "net/rnet_lan_beacon.h"
#include "net/rnet_lines.h"
#include "net/rnet_rtt_probe.h"

namespace {

constexpr uint16_t kProbePort = 47001;
constexpr uint16_t kSenderPort = 47002;
constexpr char kProbeBind[] = "127.0.0.1:47001";
constexpr char kSenderPeer[] = "127.0.0.1:47002";
constexpr size_t kEchoMaxChars = 240;

int s_sender = -1;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

void send_to(uint16_t port, const uint8_t* bytes, size_t n) {
    const sockaddr_in to = loopback(port);
    ::sendto(s_sender, bytes, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// A dotted quad of four decimal numbers up to 255, a colon and a port 1..65535, nothing else.
bool strict_endpoint(const char* text) {
    const char* colon = std::strrchr(text, ':');
    if (!colon) return false;
    const std::string host(text, static_cast<size_t>(colon - text));
    in_addr a{};
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    if (!colon[1] || std::strlen(colon + 1) > 5) return false;
    int port = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        port = port * 10 + (*p - '0');
    }
    return port >= 1 && port <= 65535;
}

// Whatever the probe answered reached the sender: each answer a pong echoing a short stamp line.
void check_answers() {
    char buf[2048];
    for (;;) {
        const ssize_t n = ::recv(s_sender, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) return;
        const std::string_view text(buf, static_cast<size_t>(n));
        if (rnet_line_of(text, 0) != "RNETDJ1" || rnet_line_of(text, 1) != "PONG" ||
            rnet_line_of(text, 2).size() > kEchoMaxChars)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!fuzz::enter_private_network()) {
        std::fprintf(stderr, "fuzz_lobbyprobe: no network namespace of its own (unshare)\n");
        std::exit(1);
    }
    s_sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = loopback(kSenderPort);
    if (s_sender < 0 || ::bind(s_sender, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) std::exit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    RNetLanBeacon* beacon = nullptr;
    RNetRttProbe* probe = nullptr;
    if (rnet_lan_beacon_listen_open(&beacon, 0) != 0 || rnet_rtt_probe_open(&probe, kProbeBind) != 0) std::abort();
    if (data[0] & 1) rnet_rtt_probe_set_peer(probe, kSenderPeer);

    int64_t now_ms = 10000;
    size_t at = 1;
    while (at + 3 <= size) {
        const bool to_beacon = (data[at] & 1) == 0;
        size_t len = (size_t{data[at + 1]} << 8) | data[at + 2];
        at += 3;
        if (len > size - at) len = size - at;
        const uint8_t* datagram = data + at;
        at += len;
        if (to_beacon) {
            send_to(kRNetLanBeaconPort, datagram, len);
            const int heard = rnet_lan_beacon_listen_pump_at(beacon, now_ms);
            if (heard < 0 || heard > 1) std::abort();
            // The announcement's own lobby id, as the list would ask for it.
            const std::string id(rnet_line_of(std::string_view(reinterpret_cast<const char*>(datagram), len), 2));
            char endpoint[64];
            if (rnet_lan_beacon_lookup_at(beacon, id.c_str(), endpoint, sizeof endpoint, now_ms) &&
                (!std::memchr(endpoint, '\0', sizeof endpoint) || !rnet_lan_endpoint_valid(endpoint) ||
                 !strict_endpoint(endpoint)))
                std::abort();
            now_ms += 700;
        } else {
            send_to(kProbePort, datagram, len);
            int rtt = -1;
            uint64_t stamp = 0;
            const int r = rnet_rtt_probe_pump_ex(probe, &rtt, &stamp);
            if (r < 0 || (r == 1 && (rtt < 0 || rtt > kRNetRttMaxMs))) std::abort();
            check_answers();
        }
    }
    rnet_rtt_probe_close(&probe);
    rnet_lan_beacon_close(&beacon);
    check_answers();
    return 0;
}
