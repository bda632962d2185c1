// The datagram transport on loopback sockets: direct UDP to a given or learned peer, the hub, and the
// ICE callbacks.
#include "net/rnet_transport.h"

#include "common/udp_endpoint.h"
#include "common/udp_ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSession = 77;

using Machine = tessaly_test::UdpEndpoint;

// The encoder returns the length it wrote and the buffer is cut to that. Equal arguments give
// equal bytes, so tests can compare whole datagrams.
Bytes ready(uint8_t slot, uint32_t session = kSession) {
    Bytes b(64);
    b.resize(static_cast<size_t>(rnet_proto_encode_ready(b.data(), b.size(), kRNetMagic, session, slot)));
    return b;
}

Bytes start() {
    Bytes b(64);
    b.resize(static_cast<size_t>(rnet_proto_encode_start(b.data(), b.size(), kRNetMagic, kSession, 0)));
    return b;
}

// The 5 matters to the hub test: read as a slot number, it would claim seat 5.
Bytes delay_sync() {
    Bytes b(64);
    b.resize(static_cast<size_t>(rnet_proto_encode_delay_sync(b.data(), b.size(), kRNetMagic, kSession, 5, 40)));
    return b;
}

// Tests bind port 0 and let the system choose, so the real port has to be asked from the socket.
// It is converted from network byte order.
uint16_t local_port(const RNetTransport& t) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(static_cast<int>(t.socket), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// One datagram through the transport within a bounded wait; empty when none came.
Bytes take(RNetTransport* t, int wait_ms = 2000) {
    Bytes b(kRNetDatagramMaxBytes);
    if (rnet_os_poll_recv(t->socket, wait_ms) != 1) return {};
    const int n = rnet_transport_recv(t, b.data(), b.size());
    // Empty therefore also stands for a datagram that arrived but that the transport dropped.
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

// What the session does with a received datagram: only a valid one of its session adopts the sender.
bool accept_like_session(RNetTransport* t, const Bytes& d) {
    // The decoder is given the magic but not the session, so the session id is compared here.
    RNetDatagram m;
    if (rnet_proto_decode(d.data(), d.size(), kRNetMagic, &m) != 0 || m.session_id != kSession) return false;
    // Receiving only leaves an unknown sender pending. This call makes it the peer, so it has to
    // follow the receive that it judges.
    rnet_transport_accept_pending_peer(t);
    return true;
}

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        rnet_transport_init(&t_);
        rnet_transport_set_session(&t_, kRNetMagic, kSession);
    }
    // Also runs after a start that failed and after a test that has already shut down, so shutdown
    // must tolerate being repeated.
    void TearDown() override { rnet_transport_shutdown(&t_); }
    RNetTransport t_;
};

TEST_F(Transport, APeerWithPortZeroFailsAndLeavesNothingOpen) {
    EXPECT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:0", "1.2.3.4:0"), -1);
    EXPECT_EQ(t_.kind, RNET_TRANSPORT_NONE);
    EXPECT_FALSE(rnet_os_socket_valid(t_.socket));
    // A peer without a port is refused like one with port 0. The same object is reused after each
    // failure, so a failed start must leave it ready for another.
    EXPECT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:0", "1.2.3.4"), -1);
    EXPECT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:x", nullptr), -1);
    EXPECT_EQ(t_.kind, RNET_TRANSPORT_NONE);
}

TEST_F(Transport, AStartOnAPortAnotherSocketHoldsFails) {
    const unsigned port = tessaly_test::free_udp_run(1);
    tessaly_test::UdpHolder holder(port);
    // Unless the port is really held, the failures below would prove nothing.
    ASSERT_TRUE(holder.bound());
    const std::string bind = "0.0.0.0:" + std::to_string(port);
    EXPECT_EQ(rnet_transport_start_lan(&t_, bind.c_str(), nullptr), -1);
    EXPECT_EQ(t_.kind, RNET_TRANSPORT_NONE);
    EXPECT_EQ(rnet_transport_start_lan_hub(&t_, bind.c_str()), -1);

    // Nor can a second transport share a port the first one holds.
    ASSERT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
    // The fixture does not know this one, so the test has to shut it down itself.
    RNetTransport second;
    rnet_transport_init(&second);
    const std::string taken = "127.0.0.1:" + std::to_string(local_port(t_));
    EXPECT_EQ(rnet_transport_start_lan(&second, taken.c_str(), nullptr), -1);
    rnet_transport_shutdown(&second);
}

TEST_F(Transport, TheFirstSenderIsAdoptedOnlyAfterAValidDatagram) {
    // An empty peer string means the same as a null one: learn the peer from what arrives.
    ASSERT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:0", ""), 0);
    const uint16_t port = local_port(t_);
    Machine stranger, peer;
    // Without a peer the direct transport reports -1, whereas a hub without guests returns 0.
    EXPECT_EQ(rnet_transport_send(&t_, ready(0).data(), ready(0).size()), -1);  // nobody to send to yet

    stranger.send_to(port, Bytes{1, 2, 3, 4, 5});
    const Bytes garbage = take(&t_);
    // While no peer is known, even garbage is handed to the caller, which decides whether its
    // sender may be adopted.
    EXPECT_EQ(garbage, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_FALSE(accept_like_session(&t_, garbage));
    EXPECT_FALSE(t_.peer_known);
    stranger.send_to(port, ready(1, kSession + 1));  // valid, but of another session
    EXPECT_FALSE(accept_like_session(&t_, take(&t_)));
    EXPECT_FALSE(t_.peer_known);

    peer.send_to(port, ready(1));
    EXPECT_TRUE(accept_like_session(&t_, take(&t_)));
    EXPECT_TRUE(t_.peer_known);
    EXPECT_EQ(ntohs(t_.peer.sin_port), peer.port());
    const Bytes hello = ready(0);
    EXPECT_EQ(rnet_transport_send(&t_, hello.data(), hello.size()), static_cast<int>(hello.size()));
    EXPECT_EQ(peer.receive(), hello);
    EXPECT_TRUE(stranger.receive(50).empty());

    // From now on only the peer is heard: the stranger's datagram is dropped unseen.
    stranger.send_to(port, ready(1));
    // Both datagrams are queued before the single receive call below, so that call must pass over
    // the stranger's and go on to the peer's.
    peer.send_to(port, Bytes{9});
    EXPECT_EQ(take(&t_), Bytes{9});
    stranger.send_to(port, ready(1));
    // Silence can only be shown by waiting it out, hence 50 ms instead of the default 2000.
    EXPECT_TRUE(take(&t_, 50).empty());
    EXPECT_EQ(ntohs(t_.peer.sin_port), peer.port());
}

// Another machine is never heard; only the first valid datagram of the session it sends is remembered (the
// machine of this match at another address than the one given), never a stranger's garbage.
TEST_F(Transport, AGivenPeerIsTheOnlyOneHeard) {
    Machine peer, other, stranger;
    ASSERT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:0", peer.endpoint().c_str()), 0);
    const uint16_t port = local_port(t_);
    stranger.send_to(port, {1, 2, 3});
    stranger.send_to(port, ready(1, kSession + 1));
    // The third foreign datagram, but the first that is valid and of this session, so its sender
    // is the one to be remembered.
    other.send_to(port, ready(1));
    peer.send_to(port, ready(1));
    EXPECT_EQ(take(&t_), ready(1));
    EXPECT_TRUE(take(&t_, 50).empty());
    RNetSockAddr from{};
    // The sender is noted while its datagram is being dropped inside a receive, so this is asked
    // only after take has run.
    ASSERT_EQ(rnet_transport_stranger(&t_, &from), 1);
    char text[24];
    ASSERT_TRUE(rnet_sockaddr_text(from, text, sizeof text));
    EXPECT_EQ(std::string(text), other.endpoint());
    const Bytes d = ready(0);
    EXPECT_EQ(rnet_transport_send(&t_, d.data(), d.size()), static_cast<int>(d.size()));
    EXPECT_EQ(peer.receive(), d);
}

class Hub : public Transport {
protected:
    void SetUp() override {
        // The base sets up the transport and its session first; the hub start depends on both.
        Transport::SetUp();
        ASSERT_EQ(rnet_transport_start_lan_hub(&t_, "127.0.0.1:0"), 0);
        port_ = local_port(t_);
    }
    // Each guest speaks once so that the hub knows its seat.
    void seat(const Machine& guest, uint8_t slot) {
        // Learning and relaying happen inside the receive call, so a guest has its seat only once
        // its datagram has been taken.
        guest.send_to(port_, ready(slot));
        ASSERT_EQ(take(&t_), ready(slot));
    }
    uint16_t port_ = 0;
};

TEST_F(Hub, RelaysASeatsDatagramToTheOtherSeatsOnly) {
    Machine g1, g2;
    const Bytes d = ready(0);
    EXPECT_EQ(rnet_transport_send(&t_, d.data(), d.size()), 0);  // no guest known
    seat(g1, 1);
    seat(g2, 2);
    EXPECT_EQ(g1.receive(), ready(2));  // g2's first datagram already went to g1
    EXPECT_TRUE(g2.receive(50).empty());

    // One receive does both jobs: it hands the datagram to the hub's own side and relays it to the
    // other seat, not back to g1.
    g1.send_to(port_, ready(1));
    EXPECT_EQ(take(&t_), ready(1));
    EXPECT_EQ(g2.receive(), ready(1));
    EXPECT_TRUE(g1.receive(50).empty());

    // Two guests get a copy, yet the result is the length of one datagram, not the sum.
    EXPECT_EQ(rnet_transport_send(&t_, d.data(), d.size()), static_cast<int>(d.size()));
    EXPECT_EQ(g1.receive(), d);
    EXPECT_EQ(g2.receive(), d);
}

TEST_F(Hub, StartAndDelaySyncAreRelayedFromASeatButTeachNothing) {
    Machine g1, g2, stranger;
    seat(g1, 1);
    seat(g2, 2);
    // Seating g2 was relayed to g1. This copy must be read off first, or the next receive on g1
    // would return it.
    EXPECT_EQ(g1.receive(), ready(2));
    // Their byte 10 is no slot: START's tick 0 would otherwise claim the hub's seat.
    g1.send_to(port_, start());
    EXPECT_EQ(take(&t_), start());
    EXPECT_EQ(g2.receive(), start());
    g1.send_to(port_, delay_sync());
    EXPECT_EQ(take(&t_), delay_sync());
    EXPECT_EQ(g2.receive(), delay_sync());
    // Seat 0 would come from START's tick and seat 5 from the delay value, had either been read as
    // a slot.
    EXPECT_FALSE(t_.slot_known[0]);
    EXPECT_FALSE(t_.slot_known[5]);

    // From an address no seat spoke from they are not relayed at all.
    stranger.send_to(port_, start());
    stranger.send_to(port_, delay_sync());
    // The hub's own side does not get them either, unlike the invalid datagrams of the next test.
    EXPECT_TRUE(take(&t_, 50).empty());
    EXPECT_TRUE(g1.receive(50).empty());
    EXPECT_TRUE(g2.receive(50).empty());
}

TEST_F(Hub, DatagramsNotOfTheSessionAreHandedOnButNeitherLearnedNorRelayed) {
    Machine g1, stranger;
    seat(g1, 1);
    Bytes bad_trailer = ready(3);
    // One flipped bit in the last byte breaks the trailer while the slot still reads 3, so a hub
    // that skipped the check would learn seat 3.
    bad_trailer.back() ^= 1;
    for (const Bytes& d : {bad_trailer, ready(3, kSession + 1), Bytes{1, 2, 3}}) {
        stranger.send_to(port_, d);
        // The transport does not reject these itself; the caller sees them unchanged and has to
        // decode them.
        EXPECT_EQ(take(&t_), d);
        EXPECT_FALSE(t_.slot_known[3]);
        EXPECT_TRUE(g1.receive(50).empty());
    }
}

TEST_F(Hub, ASeatIsNotTakenOverByASecondSource) {
    Machine g1, g2, impostor;
    seat(g1, 1);
    seat(g2, 2);
    EXPECT_EQ(g1.receive(), ready(2));
    impostor.send_to(port_, ready(1));
    impostor.send_to(port_, ready(0));  // nor is the hub's own seat
    // A claim to a seat held by another address is dropped whole: neither handed to the hub nor
    // relayed to g2.
    EXPECT_TRUE(take(&t_, 50).empty());
    EXPECT_TRUE(g2.receive(50).empty());
    EXPECT_EQ(ntohs(t_.slot_address[1].sin_port), g1.port());
    EXPECT_FALSE(t_.slot_known[0]);

    const Bytes d = ready(0);
    rnet_transport_send(&t_, d.data(), d.size());
    EXPECT_TRUE(impostor.receive(50).empty());
    g1.send_to(port_, ready(1));
    EXPECT_EQ(take(&t_), ready(1));
    // The hub's own datagram was sent before g1's was taken and relayed, so g2 reads them in that
    // order.
    EXPECT_EQ(g2.receive(), d);
    EXPECT_EQ(g2.receive(), ready(1));
}

// Stands in for an ICE agent. The transport takes plain function pointers, so the callbacks are
// static and get their object back through the user pointer.
struct FakeIce {
    std::deque<Bytes> inbox;
    std::vector<Bytes> sent;
    static int send(void* user, const uint8_t* data, size_t len) {
        static_cast<FakeIce*>(user)->sent.emplace_back(data, data + len);
        return static_cast<int>(len);
    }
    static int recv(void* user, uint8_t* buf, size_t cap, size_t* out_len) {
        auto* self = static_cast<FakeIce*>(user);
        // An empty inbox is -1 here, which the transport turns into 0, its answer for "nothing
        // there".
        if (self->inbox.empty()) return -1;
        // Copied, because pop_front destroys the element before its bytes are used.
        const Bytes d = self->inbox.front();
        self->inbox.pop_front();
        *out_len = std::min(cap, d.size());
        // A datagram longer than the buffer is cut: with a cap of 64, 100 bytes become 64 and the
        // rest is gone, since the entry has already been popped.
        std::copy(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(*out_len), buf);
        return 0;
    }
};

TEST_F(Transport, TheIceKindCarriesDatagramsThroughItsCallbacks) {
    FakeIce ice;
    // Started on a socket first, so that the switch to ICE has something to close; the socket must
    // be invalid afterwards.
    ASSERT_EQ(rnet_transport_start_lan(&t_, "127.0.0.1:0", nullptr), 0);
    rnet_transport_start_ice(&t_, FakeIce::send, FakeIce::recv, &ice);
    EXPECT_EQ(t_.kind, RNET_TRANSPORT_ICE);
    EXPECT_FALSE(rnet_os_socket_valid(t_.socket));
    uint8_t buf[64];
    EXPECT_EQ(rnet_transport_recv(&t_, buf, sizeof buf), 0);
    ice.inbox.push_back(ready(1));
    EXPECT_EQ(rnet_transport_recv(&t_, buf, sizeof buf), static_cast<int>(ready(1).size()));
    const Bytes d = ready(0);
    EXPECT_EQ(rnet_transport_send(&t_, d.data(), d.size()), static_cast<int>(d.size()));
    // Stops the test before sent[0] is read from an empty vector.
    ASSERT_EQ(ice.sent.size(), 1u);
    EXPECT_EQ(ice.sent[0], d);
    rnet_transport_shutdown(&t_);
    EXPECT_EQ(t_.kind, RNET_TRANSPORT_NONE);
    // After shutdown a send fails, but a receive just reports nothing, as on an idle transport.
    EXPECT_EQ(rnet_transport_send(&t_, d.data(), d.size()), -1);
    EXPECT_EQ(rnet_transport_recv(&t_, buf, sizeof buf), 0);
}

}  // namespace
