// State transfer throughput of the peer session: the host sends an 8 MiB blob to a guest in a child
// process over loopback UDP, directly and through the impairment proxy with 0 % and 5 % loss (with 5 %
// duplication and reordering and 1-3 ms of delay). Per path it prints the median and best of the
// throughput the sender's last progress line reports and of the whole transfer (BEGIN to the final
// acknowledgement), over ROUNDS transfers.
//
//   bench_netxfer [ROUNDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/udp_impair_proxy.h"
#include "net/rnet_session.h"

namespace {

constexpr uint32_t kSession = 0xBE7C;
constexpr uint32_t kBlobBytes = kRNetStateMaxBytes;

void quiet_sample(uint32_t, RNetInputRecord* out, void*) { out->payload_len = 8; }
void ignore_row(uint32_t, const RNetInputRecord*, uint8_t, void*) {}

RNetSession* make_session(uint8_t slot) {
    RNetSessionConfig config{2, slot, 3, 3, kSession, kRNetMagic, 0};
    RNetSessionCallbacks cb{quiet_sample, ignore_row, nullptr, nullptr, nullptr};
    return rnet_session_create(&config, &cb);
}

std::string endpoint(unsigned port) { return "127.0.0.1:" + std::to_string(port); }

// The guest: takes blobs until the host says goodbye (or a minute passes).
[[noreturn]] void run_guest(unsigned port) {
    RNetSession* s = make_session(1);
    if (!s || rnet_session_start_lan(s, endpoint(port).c_str(), nullptr) != 0) _exit(1);
    const int64_t give_up = rnet_os_monotonic_ms() + 60000;
    while (!rnet_session_peer_disconnected(s, 0) && rnet_os_monotonic_ms() < give_up) {
        rnet_session_pump(s);
        if (rnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr)) rnet_session_state_finish(s, 0);
        rnet_session_wait_recv(s, 1);
    }
    rnet_session_destroy(s);
    _exit(0);
}

bool pump_until(RNetSession* s, bool (*done)(RNetSession*), int64_t ms) {
    const int64_t end = rnet_os_monotonic_ms() + ms;
    while (!done(s) && rnet_os_monotonic_ms() < end) {
        rnet_session_pump(s);
        rnet_session_wait_recv(s, 1);
    }
    return done(s);
}

// The KiB/s of the last "rnet_state: " line in text.
double last_progress_kib_s(const std::string& text) {
    const size_t at = text.rfind("rnet_state: ");
    if (at == std::string::npos) return 0;
    const size_t open = text.find('(', at);
    return open == std::string::npos ? 0 : std::atof(text.c_str() + open + 1);
}

struct Round {
    double line_kib_s;
    double whole_mib_s;
};

// One transfer; proxy_loss < 0 means no proxy.
// A port the system hands out just now (free for whoever binds it next).
unsigned any_free_port() {
    RNetSocket s = rnet_os_socket_create_dgram();
    RNetSockAddr a{};
    rnet_os_resolve_sockaddr("127.0.0.1", 0, &a);
    socklen_t len = sizeof a;
    unsigned port = 0;
    if (rnet_os_bind(s, &a) == 0 && getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    rnet_os_socket_destroy(&s);
    return port;
}

bool one_round(double proxy_loss, uint64_t seed, const std::vector<uint8_t>& blob, Round* out) {
    const unsigned host_port = any_free_port(), guest_port = any_free_port();
    if (!host_port || !guest_port || host_port == guest_port) return false;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) run_guest(guest_port);
    tessaly_test::UdpImpairProxy proxy;
    unsigned peer = guest_port;
    if (proxy_loss >= 0) {
        tessaly_test::ImpairSettings impair;
        impair.seed = seed;
        impair.delay_ms = 1;
        impair.jitter_ms = 2;
        impair.loss = proxy_loss;
        impair.duplicate = proxy_loss;
        impair.reorder = proxy_loss;
        if (!proxy.start(static_cast<uint16_t>(host_port), static_cast<uint16_t>(guest_port), impair)) return false;
        peer = proxy.port_for_a();
    }
    RNetSession* host = make_session(0);
    bool ok = host && rnet_session_start_lan(host, endpoint(host_port).c_str(), endpoint(peer).c_str()) == 0 &&
              pump_until(host, [](RNetSession* s) { return rnet_session_is_running(s) != 0; }, 20000);
    // The progress lines go to a file while the blob travels.
    char path[] = "/tmp/bench_netxfer_XXXXXX";
    const int log = mkstemp(path);
    const int saved = dup(2);
    std::fflush(stderr);
    dup2(log, 2);
    const int64_t began = rnet_os_monotonic_ms();
    ok = ok && rnet_session_state_begin(host, 0, 1, blob.data(), kBlobBytes) == 0 &&
         pump_until(host, [](RNetSession* s) { return rnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr) == 1; },
                    60000);
    const int64_t took = rnet_os_monotonic_ms() - began;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    lseek(log, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = read(log, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(log);
    unlink(path);
    if (host) {
        rnet_session_state_finish(host, 0);
        for (int i = 0; i < 3; ++i) {
            rnet_session_send_bye(host);
            rnet_os_sleep_micros(20000);
        }
        rnet_session_destroy(host);
    }
    proxy.stop();
    int status = 0;
    waitpid(child, &status, 0);
    out->line_kib_s = last_progress_kib_s(text);
    out->whole_mib_s = took > 0 ? kBlobBytes / 1048576.0 * 1000.0 / static_cast<double>(took) : 0;
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<uint8_t> blob(kBlobBytes);
    for (uint32_t i = 0; i < kBlobBytes; ++i) blob[i] = static_cast<uint8_t>(i * 131u + (i >> 13));
    struct Path {
        const char* name;
        double loss;
    } paths[] = {{"direct loopback", -1}, {"proxy, no loss", 0}, {"proxy, 5% loss/dup/reorder", 0.05}};
    for (const Path& p : paths) {
        std::vector<double> line, whole;
        int failed = 0;
        for (int r = 0; r < rounds; ++r) {
            Round one{};
            if (one_round(p.loss, static_cast<uint64_t>(r + 1), blob, &one)) {
                line.push_back(one.line_kib_s);
                whole.push_back(one.whole_mib_s);
            } else {
                ++failed;
            }
        }
        const double best_line = line.empty() ? 0 : *std::max_element(line.begin(), line.end());
        const double best_whole = whole.empty() ? 0 : *std::max_element(whole.begin(), whole.end());
        std::printf("netxfer 8 MiB, %s: progress line %.0f KiB/s median (best %.0f), whole transfer %.1f MiB/s median "
                    "(best %.1f), %d of %d rounds%s\n",
                    p.name, median(line), best_line, median(whole), best_whole, rounds - failed, rounds,
                    failed ? " (some failed)" : "");
    }
    return 0;
}
