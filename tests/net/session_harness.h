// Peer sessions under test: a session with recording callbacks and an optional fake clock, a scripted
// peer (a plain loopback socket that speaks datagrams the test writes), an in-memory datagram pipe
// between two sessions with a filter that may drop or change what passes, lockstep driving, and a child
// process that runs one end and hands back its result.
#pragma once

#include "net/rnet_session.h"

#include "common/udp_endpoint.h"
#include "common/udp_ports.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace session_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSession = 0x5E55;
constexpr int64_t kClockStart = 1000000;

inline std::string loopback(unsigned port) { return "127.0.0.1:" + std::to_string(port); }

// One session and what its callbacks saw.
struct Peer {
    RNetSession* s = nullptr;
    int64_t* clock = nullptr;  // null: the real monotonic clock
    std::vector<std::pair<uint32_t, std::vector<RNetInputRecord>>> published;
    // The pad sample of a tick; by default 8 bytes naming the slot and the tick.
    std::function<void(uint32_t, RNetInputRecord*)> sample;
    // ICE signals for the peer, in the order the session gave them.
    std::vector<RNetIceSignal> signals;

    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { rnet_session_destroy(s); }

    static void on_sample(uint32_t tick, RNetInputRecord* out, void* user) {
        auto* p = static_cast<Peer*>(user);
        if (p->sample) return p->sample(tick, out);
        out->payload_len = 8;
        out->payload[0] = static_cast<uint8_t>(rnet_session_local_slot(p->s));
        for (int i = 0; i < 4; ++i) out->payload[1 + i] = static_cast<uint8_t>(tick >> (8 * i));
    }
    static void on_publish(uint32_t tick, const RNetInputRecord* row, uint8_t players, void* user) {
        static_cast<Peer*>(user)->published.emplace_back(tick, std::vector<RNetInputRecord>(row, row + players));
    }
    static int64_t on_clock(void* user) { return *static_cast<Peer*>(user)->clock; }
    static void on_signal(const RNetIceSignal* signal, void* user) { static_cast<Peer*>(user)->signals.push_back(*signal); }

    // A session of `players` seats at `slot`; false when create refused.
    bool create(uint8_t players, uint8_t slot, uint8_t delay, int64_t* fake_clock = nullptr, uint32_t occupied = 0) {
        clock = fake_clock;
        RNetSessionConfig c{players, slot, delay, 3, kSession, kRNetMagic, occupied};
        RNetSessionCallbacks cb{on_sample, on_publish, fake_clock ? on_clock : nullptr, on_signal, this};
        s = rnet_session_create(&c, &cb);
        return s != nullptr;
    }
};

// Another machine played by the test: a loopback socket that sends the session datagrams the test builds.
class Scripted {
public:
    explicit Scripted(uint8_t slot = 0) : slot_(slot) {}
    uint16_t port() const { return sock_.port(); }
    uint8_t slot() const { return slot_; }
    void aim(uint16_t session_port) { session_port_ = session_port; }

    // Encodes with `encode(buffer, capacity)` and sends the result to the session.
    void send(const std::function<int(uint8_t*, size_t)>& encode) const {
        uint8_t buf[kRNetDatagramMaxBytes];
        const int n = encode(buf, sizeof buf);
        ASSERT_GT(n, 0);
        sock_.send_to(session_port_, Bytes(buf, buf + n));
    }
    // Everything that has arrived, decoded (datagrams that do not decode are skipped).
    std::vector<RNetDatagram> drain() const {
        std::vector<RNetDatagram> out;
        for (Bytes d = sock_.receive(0); !d.empty(); d = sock_.receive(0)) {
            RNetDatagram m;
            if (rnet_proto_decode(d.data(), d.size(), kRNetMagic, &m) == 0) out.push_back(m);
        }
        return out;
    }

    void ready() const {
        send([&](uint8_t* b, size_t c) { return rnet_proto_encode_ready(b, c, kRNetMagic, kSession, slot_); });
    }
    void hello(uint8_t players, uint8_t delay) const {
        send([&](uint8_t* b, size_t c) {
            return rnet_proto_encode_hello(b, c, kRNetMagic, kSession, slot_, players, delay);
        });
    }
    void start() const {
        send([&](uint8_t* b, size_t c) { return rnet_proto_encode_start(b, c, kRNetMagic, kSession, 0); });
    }

private:
    tessaly_test::UdpEndpoint sock_;
    uint8_t slot_;
    uint16_t session_port_ = 0;
};

// A session on a fake clock whose one peer is a scripted machine: the host (slot 0) of a scripted guest
// when the session's slot is 0, else the guest of a scripted host. The seats of neither stay empty.
struct WithScripted {
    int64_t clock = kClockStart;
    Peer session;
    Scripted other;
    uint8_t players, slot, delay;
    WithScripted(uint8_t slot, uint8_t delay = 3, uint8_t players = 2, uint8_t other_slot = 0xFF)
        : other(other_slot != 0xFF ? other_slot : (slot == 0 ? 1 : 0)), players(players), slot(slot), delay(delay) {}
    // Started, still shaking hands.
    bool open() {
        const unsigned port = tessaly_test::free_udp_run(1);
        other.aim(static_cast<uint16_t>(port));
        const uint32_t occupied = (1u << slot) | (1u << other.slot()) | 1u;
        return session.create(players, slot, delay, &clock, occupied) &&
               rnet_session_start_lan(session.s, loopback(port).c_str(), loopback(other.port()).c_str()) == 0;
    }
    bool open_running() { return open() && run(); }
    // Running: the scripted guest said READY, or the scripted host sent START.
    bool run() {
        pump();
        if (slot == 0) other.ready();
        else other.start();
        pump();
        other.drain();
        return rnet_session_is_running(session.s) != 0;
    }
    void pump(int rounds = 3, int step_ms = 1) {
        for (int i = 0; i < rounds; ++i) {
            clock += step_ms;
            rnet_session_pump(session.s);
        }
    }
};

inline std::vector<RNetDatagram> of_type(const std::vector<RNetDatagram>& all, uint16_t type) {
    std::vector<RNetDatagram> out;
    for (const RNetDatagram& m : all)
        if (m.type == type) out.push_back(m);
    return out;
}

// Two sessions joined by memory: what one sends the other receives, after a filter that may change a
// datagram or drop it (returning false).
struct Pipe {
    enum Dir { HostToGuest, GuestToHost };
    struct End {
        Pipe* pipe;
        Dir out;
        std::deque<Bytes> inbox;
    };
    End host{this, HostToGuest, {}};
    End guest{this, GuestToHost, {}};
    std::function<bool(Dir, Bytes&)> filter;

    static int send(void* user, const uint8_t* data, size_t len) {
        auto* end = static_cast<End*>(user);
        Pipe* p = end->pipe;
        Bytes d(data, data + len);
        if (p->filter && !p->filter(end->out, d)) return static_cast<int>(len);
        (end->out == HostToGuest ? p->guest : p->host).inbox.push_back(std::move(d));
        return static_cast<int>(len);
    }
    static int recv(void* user, uint8_t* buf, size_t cap, size_t* out_len) {
        auto* end = static_cast<End*>(user);
        if (end->inbox.empty()) return -1;
        const Bytes d = std::move(end->inbox.front());
        end->inbox.pop_front();
        *out_len = std::min(cap, d.size());
        std::copy(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(*out_len), buf);
        return 0;
    }
    void join(Peer& h, Peer& g) {
        ASSERT_EQ(rnet_session_start_pipe(h.s, send, recv, &host), 0);
        ASSERT_EQ(rnet_session_start_pipe(g.s, send, recv, &guest), 0);
    }
};

inline uint16_t type_of(const Bytes& d) { return d.size() >= 6 ? static_cast<uint16_t>(d[4] | (d[5] << 8)) : 0; }

// Two sessions of two seats on loopback UDP, the guest learning the host from its first datagram.
struct LoopbackPair {
    Peer host, guest;
    bool open(uint8_t delay, int64_t* clock, uint8_t guest_delay = 0) {
        const unsigned base = tessaly_test::free_udp_run(2);
        if (!host.create(2, 0, delay, clock) || !guest.create(2, 1, guest_delay ? guest_delay : delay, clock)) return false;
        return rnet_session_start_lan(host.s, loopback(base).c_str(), loopback(base + 1).c_str()) == 0 &&
               rnet_session_start_lan(guest.s, loopback(base + 1).c_str(), nullptr) == 0;
    }
};

// Pumps both sessions (moving a fake clock by step_ms a round) until done() or the rounds run out.
inline bool pump_until(Peer& a, Peer& b, const std::function<bool()>& done, int rounds = 2000, int step_ms = 1) {
    for (int i = 0; i < rounds; ++i) {
        if (done()) return true;
        rnet_session_pump(a.s);
        rnet_session_pump(b.s);
        if (a.clock) *a.clock += step_ms;
        if (b.clock && b.clock != a.clock) *b.clock += step_ms;
    }
    return done();
}

// Admits and advances both sessions in lockstep until both reach `tick`.
inline bool lockstep_to(Peer& a, Peer& b, uint32_t tick, int rounds = 20000) {
    return pump_until(
        a, b,
        [&] {
            for (Peer* p : {&a, &b})
                if (rnet_session_sim_tick(p->s) < tick && rnet_session_try_admit(p->s, rnet_session_sim_tick(p->s)))
                    rnet_session_advance(p->s);
            return rnet_session_sim_tick(a.s) >= tick && rnet_session_sim_tick(b.s) >= tick;
        },
        rounds);
}

// Forks a child that runs body and hands back its result (killed after `seconds`).
struct Child {
    pid_t pid = -1;
    int fd = -1;
};

inline Child spawn(const std::function<std::string()>& body, int seconds) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(seconds));
        const std::string r = body();
        if (write(fds[1], r.data(), r.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

inline std::optional<std::string> collect(Child c) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(c.fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(c.fd);
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace session_test
