// STUN answers built byte by byte, and a scripted STUN server on 127.0.0.1 that sends them.
#pragma once

#include "common/udp_endpoint.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace stun_test {

constexpr uint8_t kTid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

inline void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, static_cast<uint16_t>(x >> 16));
    put16(v, static_cast<uint16_t>(x));
}

// An IPv4 MAPPED (0x0001) or XOR-MAPPED (0x0020) attribute of address:port.
inline std::vector<uint8_t> address_attr(uint16_t type, uint32_t address, uint16_t port) {
    std::vector<uint8_t> v;
    put16(v, type);
    put16(v, 8);
    v.push_back(0);
    v.push_back(1);
    if (type == 0x0020) {
        port ^= 0x2112;
        address ^= 0x2112A442u;
    }
    put16(v, port);
    put32(v, address);
    return v;
}

inline std::vector<uint8_t> response(const std::vector<std::vector<uint8_t>>& attrs, const uint8_t* tid = kTid,
                              uint16_t type = 0x0101) {
    std::vector<uint8_t> body;
    for (const auto& a : attrs) body.insert(body.end(), a.begin(), a.end());
    std::vector<uint8_t> v;
    put16(v, type);
    put16(v, static_cast<uint16_t>(body.size()));
    put32(v, 0x2112A442u);
    v.insert(v.end(), tid, tid + 12);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

// A scripted STUN server on 127.0.0.1: for each request it receives it sends what reply() makes of the
// request's transaction id, from its own socket or from a second one (another source).
class FakeStunServer {
public:
    using Reply = std::function<std::vector<std::pair<bool, std::vector<uint8_t>>>(int n, const uint8_t* tid)>;
    explicit FakeStunServer(Reply reply) : reply_(std::move(reply)), thread_([this] { run(); }) {}
    ~FakeStunServer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return server_.port(); }
    int requests() const { return requests_.load(); }

private:
    void run() {
        while (!stop_) {
            uint16_t from = 0;
            const std::vector<uint8_t> request = server_.receive(20, &from);
            if (request.size() != 20) continue;
            const int index = requests_++;
            for (const auto& [from_other, bytes] : reply_(index, request.data() + 8))
                (from_other ? other_ : server_).send_to(from, bytes);
        }
    }
    Reply reply_;
    tessaly_test::UdpEndpoint server_, other_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace stun_test
