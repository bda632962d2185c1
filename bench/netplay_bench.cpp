// Delay-based lockstep of the netplay front between two processes, each running the front as the per-vblank
// barrier drives it (pump, stage the pad, admit, wait up to 1 ms for a datagram), without a machine: admitted
// frames per second unpaced, and the wait per frame when both are paced at the guest's 59.94 Hz, directly
// over loopback and through the tests' impairment proxy (40 ms each way, 2 % loss).
//
// Usage: bench_netplay [FRAMES]   (default 1200 paced frames; unpaced runs 5 times as many)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/host_clock.h"
#include "common/udp_impair_proxy.h"
#include "netplay/netplay_front.h"

namespace {

constexpr double kFramePeriodMs = 1000.0 / 59.94;

struct SideResult {
    uint32_t frames = 0;
    double seconds = 0, wait_ms = 0, max_wait_ms = 0;
};

struct Run {
    const char* name;
    bool proxied, paced;
    int delay;
    const char* enter_frames;  // PSX_NET_STARVATION_ENTER_FRAMES, null: the default
};

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One machine's match: the front plays `frames` frames and reports through the pipe.
SideResult play(int seat, unsigned bind, unsigned peer, const Run& run, uint32_t frames) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = seat;
    c.input_delay = run.delay;
    c.session_id = 60;
    psx_netplay_copy_endpoint(c.bind, ("127.0.0.1:" + std::to_string(bind)).c_str());
    psx_netplay_copy_endpoint(c.peer, ("127.0.0.1:" + std::to_string(peer)).c_str());
    SideResult r;
    if (psx_netplay_start(&c) != 0) return r;
    const PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    // Until the first frame is admitted the other machine may still be starting.
    while (!psx_netplay_poll_admit()) {
        psx_netplay_pump();
        psx_netplay_stage_local(&pad);
        psx_netplay_wait_recv(1);
    }
    psx_netplay_finish_frame();
    const double start = now_ms();
    double deadline = start + kFramePeriodMs;
    for (uint32_t f = 0; f < frames; ++f) {
        const double t0 = now_ms();
        for (;;) {
            psx_netplay_pump();
            if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&pad);
            if (psx_netplay_poll_admit()) break;
            if (psx_netplay_peer_disconnected(psx_netplay_running_liveness_timeout_ms())) return r;
            psx_netplay_wait_recv(1);
        }
        const double waited = now_ms() - t0;
        r.wait_ms += waited;
        r.max_wait_ms = std::max(r.max_wait_ms, waited);
        psx_netplay_finish_frame();
        ++r.frames;
        if (run.paced) {
            const double left = deadline - now_ms();
            if (left > 0) psx_host_sleep_micros(static_cast<uint64_t>(left * 1000));
            deadline = std::max(deadline + kFramePeriodMs, now_ms() - 12 * kFramePeriodMs);
        }
    }
    r.seconds = (now_ms() - start) / 1000.0;
    // A few more rounds so that the other machine gets its last inputs before the goodbye.
    for (int i = 0; i < 200; ++i) {
        psx_netplay_pump();
        psx_netplay_wait_recv(1);
    }
    psx_netplay_shutdown();
    return r;
}

pid_t spawn_side(int seat, unsigned bind, unsigned peer, const Run& run, uint32_t frames, int out_fd) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The front's lines stay out of the figures.
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    if (run.enter_frames) setenv("PSX_NET_STARVATION_ENTER_FRAMES", run.enter_frames, 1);
    const SideResult r = play(seat, bind, peer, run, frames);
    const ssize_t n = write(out_fd, &r, sizeof r);
    _exit(n == sizeof r ? 0 : 1);
}

bool udp_port_free(unsigned port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// Four consecutive free ports from one the system hands out.
unsigned free_port_run() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        const unsigned base = ntohs(a.sin_port);
        if (base + 4 > 65535) continue;
        bool all = true;
        for (unsigned i = 0; i < 4 && all; ++i) all = udp_port_free(base + i);
        if (all) return base;
    }
    return 41000;
}

bool run_match(const Run& run, uint32_t frames, SideResult out[2]) {
    const unsigned base = free_port_run();
    tessaly_test::UdpImpairProxy proxy;
    int fds[2][2];
    if (pipe(fds[0]) != 0 || pipe(fds[1]) != 0) return false;
    const unsigned host_peer = run.proxied ? base + 2 : base + 1;
    const unsigned guest_peer = run.proxied ? base + 3 : base;
    const pid_t host = spawn_side(0, base, host_peer, run, frames, fds[0][1]);
    const pid_t guest = spawn_side(1, base + 1, guest_peer, run, frames, fds[1][1]);
    if (run.proxied) {
        tessaly_test::ImpairSettings s;
        s.seed = 60;
        s.delay_ms = 40;
        s.loss = 0.02;
        if (!proxy.start(uint16_t(base), uint16_t(base + 1), s, uint16_t(base + 2), uint16_t(base + 3))) return false;
    }
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
        ok = read(fds[side][0], &out[side], sizeof out[side]) == ssize_t(sizeof out[side]) && ok;
        close(fds[side][0]);
        close(fds[side][1]);
    }
    int status = 0;
    waitpid(host, &status, 0);
    waitpid(guest, &status, 0);
    proxy.stop();
    return ok && out[0].frames == frames && out[1].frames == frames;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t frames = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1200;
    const Run runs[] = {
        {"loopback, unpaced, D 2", false, false, 2, nullptr},
        {"loopback, paced, D 2", false, true, 2, nullptr},
        {"proxy 40 ms + 2 % loss, paced, D 6", true, true, 6, nullptr},
        {"proxy 40 ms + 2 % loss, paced, D 6, latch at 64 misses", true, true, 6, "64"},
    };
    std::printf("%-58s %12s %14s %14s\n", "path", "frames/s", "wait/frame ms", "longest ms");
    for (const Run& run : runs) {
        SideResult r[2];
        const uint32_t n = run.paced ? frames : frames * 5;
        if (!run_match(run, n, r)) {
            std::printf("%-58s failed\n", run.name);
            continue;
        }
        // The host's figures; the guest's are alike.
        std::printf("%-58s %12.1f %14.2f %14.1f\n", run.name, r[0].frames / r[0].seconds, r[0].wait_ms / r[0].frames,
                    std::max(r[0].max_wait_ms, r[1].max_wait_ms));
        std::fflush(stdout);
    }
    return 0;
}
