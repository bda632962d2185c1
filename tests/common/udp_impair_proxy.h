// A loopback UDP proxy between two endpoints that impairs what it carries: delay, jitter, loss,
// duplication and reordering, all drawn from one seeded generator, plus a hook that may rewrite one
// datagram once and a filter that drops the datagrams it picks. It runs on a thread of its own.
//
// Endpoint A sends to 127.0.0.1:port_for_a() and receives B's datagrams from there; endpoint B likewise
// on port_for_b(). So A's peer is port_for_a() and B's peer is port_for_b():
//
//     A (127.0.0.1:a_port) <-> [port_for_a | proxy | port_for_b] <-> B (127.0.0.1:b_port)
//
// Start it after forking any child process that runs an endpoint, never before.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly_test {

struct ImpairSettings {
    uint64_t seed = 1;
    int delay_ms = 0;         // every datagram waits this long
    int jitter_ms = 0;        // plus a uniform 0..jitter_ms
    double loss = 0;          // probability that a datagram is dropped
    double duplicate = 0;     // probability that a second copy follows (with its own delay)
    double reorder = 0;       // probability that a datagram is held back behind later ones
    int reorder_hold_ms = 5;  // how long such a datagram is held beyond its delay
};

enum class ImpairDirection { AtoB, BtoA };

// Sees every datagram that is about to be scheduled, in order, until it returns true: then it has
// rewritten that datagram (in place; it may resize it) and is never called again.
using ImpairRewrite = std::function<bool(ImpairDirection, std::vector<uint8_t>&)>;
// Sees every datagram that arrives; true drops it, whatever the settings say.
using ImpairFilter = std::function<bool(ImpairDirection, const std::vector<uint8_t>&)>;

struct ImpairCounts {
    uint64_t received = 0;
    uint64_t delivered = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t rewritten = 0;
    uint64_t filtered = 0;  // dropped by the filter
};

class UdpImpairProxy {
public:
    UdpImpairProxy() = default;
    ~UdpImpairProxy();
    UdpImpairProxy(const UdpImpairProxy&) = delete;
    UdpImpairProxy& operator=(const UdpImpairProxy&) = delete;

    // Binds two loopback ports (0: any; read them back with port_for_a/port_for_b) and starts forwarding
    // between the endpoints 127.0.0.1:a_port and 127.0.0.1:b_port. False when a port does not bind.
    bool start(uint16_t a_port, uint16_t b_port, const ImpairSettings& settings, uint16_t listen_for_a = 0,
               uint16_t listen_for_b = 0);
    // Stops the thread; datagrams still held are dropped.
    void stop();

    uint16_t port_for_a() const { return port_for_a_; }
    uint16_t port_for_b() const { return port_for_b_; }

    // Takes effect for datagrams that arrive from now on.
    void set_settings(const ImpairSettings& settings);
    void rewrite_once(ImpairRewrite hook);
    bool rewrite_done() const;
    // Null removes it.
    void set_filter(ImpairFilter filter);
    ImpairCounts counts() const;

private:
    struct Held {
        int64_t due_us;
        uint64_t order;
        ImpairDirection dir;
        std::vector<uint8_t> bytes;
    };
    void run();
    void schedule(ImpairDirection dir, std::vector<uint8_t> bytes, int64_t now_us);
    double draw();

    int sock_a_ = -1;  // A talks to this socket
    int sock_b_ = -1;  // B talks to this socket
    uint16_t a_port_ = 0, b_port_ = 0;
    uint16_t port_for_a_ = 0, port_for_b_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;  // guards everything below
    ImpairSettings settings_;
    uint64_t rng_state_ = 0;
    ImpairRewrite rewrite_;
    bool rewrite_done_ = false;
    ImpairFilter filter_;
    ImpairCounts counts_;
    std::vector<Held> held_;
    uint64_t order_ = 0;
};

}  // namespace tessaly_test
