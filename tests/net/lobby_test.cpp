// The lobby client in this process: its connection against a scripted WebSocket server of the test's own,
// the server's messages as the pump would hand them over, the capabilities, the requests and the probes'
// parts it drives. Each test runs in its own process, so the one client starts fresh every time.
#include "net/psx_lobby.h"
#include "net/psx_lobby_internal.h"
#include "net/rnet_ws.h"
#include "net/rnet_ice_agent.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A WebSocket server of the test's own on 127.0.0.1: it answers the upgrade as the test says and reads
// the client's masked text frames.
class ScriptedServer {
public:
    // Port 0 lets the kernel pick a free port, which getsockname reads back into port_, so tests
    // can run side by side. A caller that passes a fixed port has to look at bound() first,
    // because another process may hold it.
    explicit ScriptedServer(uint16_t port = 0) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // A failed bind or listen is only recorded here. Once listen succeeds the kernel completes
        // connections by itself, so the client can connect before the test calls accept_tcp.
        bound_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_fd_, 4) == 0;
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // Closing the accepted socket as well means that a server going out of scope looks to the
    // client like a server that has gone. After close_client fd_ is -1 and is skipped.
    ~ScriptedServer() {
        if (fd_ >= 0) ::close(fd_);
        ::close(listen_fd_);
    }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

    // Accepts the client's TCP connection, pumping it meanwhile.
    bool accept_tcp(int timeout_ms = 10000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        // Returns at once when a client is already held. The 10 ms polls keep psx_lobby_pump
        // running on this thread, and a failed accept leaves fd_ at -1, so the loop tries again
        // until the deadline.
        while (fd_ < 0 && Clock::now() < deadline) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            psx_lobby_pump();
        }
        return fd_ >= 0;
    }
    // What the client sent before it closed the connection (within 10 s); nullopt-like "?" when it did not close.
    std::string until_closed() {
        std::string got;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                char buf[1024];
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                // Zero is an orderly close and a negative result a reset; both count as closed,
                // and what arrived before is returned.
                if (n <= 0) return got;
                got.append(buf, static_cast<size_t>(n));
            }
            psx_lobby_pump();
        }
        // "?" tells a connection left open from one closed without a byte, which gives an empty
        // string.
        return "?";
    }
    // Accepts the client, reads its upgrade request and pumps until the worker has handed the socket
    // over: the worker sends the request before it publishes, so a request on the wire does not yet
    // mean an open connection.
    bool accept_client() {
        // One deadline covers reading the request and waiting for the handover, so a slow accept
        // leaves less time for them.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        accept_tcp();
        // The blank line ends the request's headers. TCP may deliver them in several pieces, so
        // request_ grows until the blank line is there.
        while (fd_ >= 0 && request_.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
            char buf[1024];
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) break;
                request_.append(buf, static_cast<size_t>(n));
            }
            psx_lobby_pump();
        }
        // The request is complete here, but the client may still count as connecting. A test that
        // went on now could look at the client's state before the socket is its own.
        while (psx_lobby_connecting() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            psx_lobby_pump();
        }
        // Both halves are checked because either loop can end on the deadline instead of on
        // success.
        return request_.find("\r\n\r\n") != std::string::npos && !psx_lobby_connecting();
    }
    const std::string& request() const { return request_; }

    // The header name with its colon and space is 19 characters long, and the key is 16 bytes in
    // base64, which is 24 characters. Without the header the result is empty.
    std::string key() const {
        const size_t at = request_.find("Sec-WebSocket-Key: ");
        return at == std::string::npos ? "" : request_.substr(at + 19, 24);
    }
    // extra goes out in the same send, directly behind the blank line, so a test can place
    // WebSocket frames in the bytes that carry the upgrade answer.
    void answer(const std::string& status, const std::string& accept, const std::string& extra = "") {
        raw("HTTP/1.1 " + status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
            "\r\n\r\n" + extra);
    }
    // Derives the accept value from the key the client really sent, so accept_client must have
    // read the request first.
    void upgrade(const std::string& extra = "") {
        char accept[kRNetWsAcceptBytes];
        rnet_ws_accept_key(key().c_str(), accept);
        answer("101 Switching Protocols", accept, extra);
    }
    // MSG_NOSIGNAL turns a write to a client that has closed into an error, which is ignored here;
    // without it SIGPIPE would end the test process.
    void raw(const std::string& bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void text(const std::string& t) const { raw(frame(t)); }
    // Builds one final, unmasked text frame, as a server sends it. Below 126 bytes the length fits
    // the second byte; above that, 126 announces a 16-bit big-endian length. A text of 300 bytes
    // starts 0x81, 126, 1, 44. Texts must stay below 65536 bytes.
    static std::string frame(const std::string& t) {
        std::string f = "\x81";
        if (t.size() < 126) {
            f += static_cast<char>(t.size());
        } else {
            f += static_cast<char>(126);
            f += static_cast<char>(t.size() >> 8);
            f += static_cast<char>(t.size() & 0xFF);
        }
        return f + t;
    }
    void close_client() {
        ::close(fd_);
        // Without this the destructor would close the same number again, which by then may belong
        // to another descriptor.
        fd_ = -1;
    }

    // The client's next text messages, pumping it while waiting (up to 5 s for all of them).
    std::vector<std::string> read_texts(size_t count) {
        std::vector<std::string> out;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // Frames left in stream_ by an earlier call are taken before the socket is polled, so
        // messages that arrived together are not waited for again.
        while (out.size() < count && Clock::now() < deadline) {
            take_frames(&out);
            if (out.size() >= count) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) {
                char buf[8192];
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) break;
                stream_.append(buf, static_cast<size_t>(n));
            }
            psx_lobby_pump();
        }
        // The last read may have completed a frame just as the deadline passed; this picks it up.
        take_frames(&out);
        return out;
    }

private:
    // Moves each complete frame from the front of stream_ to out, unmasked, and leaves a partial
    // one for the next read. The opcode is not looked at, so any frame's payload is handed out as
    // a text.
    void take_frames(std::vector<std::string>* out) {
        for (;;) {
            // The smallest client frame is 2 header bytes and a 4-byte mask. Six bytes also cover
            // the 16-bit length read below, so b[2] and b[3] exist.
            if (stream_.size() < 6) return;
            const auto* b = reinterpret_cast<const uint8_t*>(stream_.data());
            size_t len = b[1] & 0x7F, pos = 2;
            if (len == 126) {
                len = (size_t{b[2]} << 8) | b[3];
                pos = 4;
            }
            // pos is where the mask starts: 2 for a short frame, 4 with the 16-bit length. A
            // 300-byte text needs 4 + 4 + 300 = 308 bytes before it is taken.
            if (stream_.size() < pos + 4 + len) return;
            std::string payload;
            // Client frames are masked: payload byte i is XORed with mask byte i % 4, so byte 5
            // uses mask byte 1.
            for (size_t i = 0; i < len; ++i) payload += static_cast<char>(b[pos + 4 + i] ^ b[pos + (i % 4)]);
            out->push_back(payload);
            stream_.erase(0, pos + 4 + len);
        }
    }
    // fd_ is -1 while no client is held; accept_tcp and the destructor go by that.
    int listen_fd_ = -1, fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
    // request_ is never cleared, so one server object can take one client's upgrade request; a
    // second accept_client would find the first request still in it. stream_ holds frame bytes
    // that are not yet parsed.
    std::string request_, stream_;
};

// The condition is tested before the first pump and once more after the loop, so one that is met
// in the last round still counts. Conditions read the client's state directly, which the pump on
// this same thread updates.
bool pump_until(const std::function<bool()>& done, int seconds = 5) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < deadline) {
        psx_lobby_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A client connected to a scripted server and upgraded, its welcome answered.
struct Connected {
    ScriptedServer server;
    // Stays false when any step fails, because a constructor cannot use ASSERT_TRUE; the tests
    // check it before going further.
    bool ok = false;
    explicit Connected(bool welcome = true) {
        if (psx_lobby_connect(server.url().c_str()) != 0 || !server.accept_client()) return;
        server.upgrade();
        // The answer is on the wire but takes effect only once the pump has read and checked it.
        if (!pump_until([] { return g_lc.upgraded != 0; })) return;
        if (welcome) {
            // Dispatched directly instead of over the socket, so the player id is set as soon as
            // this returns.
            lobby_dispatch_message(R"({"op":"welcome","player_id":"P1"})");
            server.read_texts(2);  // list and the TURN request
        }
        ok = true;
    }
};

TEST(LobbyConnect, AddressFormsAndTheUpgradeRequest) {
    // The TLS scheme is refused at once, without starting an attempt.
    EXPECT_EQ(psx_lobby_connect("wss://secure.example:443/"), -1);
    EXPECT_EQ(psx_lobby_connecting(), 0);
    // A port is decimal 1-65535: 103635 is no port at all (not 38099, its low 16 bits).
    for (const char* url : {"ws://127.0.0.1:103635/", "ws://127.0.0.1:0/", "ws://127.0.0.1:/", "ws://127.0.0.1:80x/"}) {
        EXPECT_EQ(psx_lobby_connect(url), -1) << url;
        EXPECT_EQ(psx_lobby_connecting(), 0) << url;
    }

    // The default port may be in use on the machine, in which case this part is left out instead
    // of failing.
    ScriptedServer on_default_port(kPsxLobbyDefaultPort);
    if (on_default_port.bound()) {
        ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1"), 0);
        ASSERT_TRUE(on_default_port.accept_client());
        // rfind with position 0 can match only at the start, so this tests a prefix. An address
        // without a path asks for "/", and the Host line names the default port although the
        // address left it out.
        EXPECT_EQ(on_default_port.request().rfind("GET / HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n", 0), 0u)
            << on_default_port.request();
        // Ends this connection so that the next connect has to start an attempt of its own.
        psx_lobby_disconnect();
    }
    ScriptedServer server;
    // An address without a scheme is taken too, and its path ends up in the request line.
    const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/rooms/eu";
    ASSERT_EQ(psx_lobby_connect(address.c_str()), 0);
    EXPECT_EQ(psx_lobby_connect(address.c_str()), 0);  // no second attempt while one runs
    ASSERT_TRUE(server.accept_client());
    EXPECT_EQ(server.request().rfind("GET /rooms/eu HTTP/1.1\r\n", 0), 0u) << server.request();
    EXPECT_NE(server.request().find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
    // Nobody has answered the upgrade yet: connected speaks of the TCP connection, while
    // g_lc.upgraded tells whether the WebSocket is open.
    EXPECT_EQ(psx_lobby_connected(), 1);
}

TEST(LobbyConnect, TheUpgradeNeedsTheRightAnswer) {
    struct Case {
        const char* status;
        bool right_accept;
        bool upgraded;
    } cases[] = {{"101 Switching Protocols", true, true},
                 {"101 Switching Protocols", false, false},
                 {"200 OK", true, false}};
    // Only status 101 together with the matching accept value opens the WebSocket. Each of the
    // other two cases gets one of them wrong, and the client must then drop the connection too.
    for (const Case& c : cases) {
        ScriptedServer server;
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        ASSERT_TRUE(server.accept_client());
        char accept[kRNetWsAcceptBytes];
        // The wrong value is well formed but derived from a key this client did not send, so a
        // check of its mere presence or length would let it pass.
        rnet_ws_accept_key(c.right_accept ? server.key().c_str() : "c29tZSBvdGhlciBrZXkgISE=", accept);
        server.answer(c.status, accept);
        // Waits for either outcome; waiting for upgraded alone would spend the whole timeout on
        // the refused cases.
        pump_until([] { return g_lc.upgraded || !psx_lobby_connected(); });
        EXPECT_EQ(g_lc.upgraded, c.upgraded ? 1 : 0) << c.status;
        EXPECT_EQ(psx_lobby_connected(), c.upgraded ? 1 : 0) << c.status;
        // The client is one per process, so each case has to leave it disconnected for the next.
        psx_lobby_disconnect();
    }
}

TEST(LobbyConnect, RequestsMadeBeforeTheUpgradeGoOutInOrderAfterIt) {
    ScriptedServer server;
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(server.accept_client());
    psx_lobby_request_list();
    // Set by hand because no server message has put the client into a lobby; kick and ready are
    // requests of a lobby's host and member.
    g_lc.in_lobby = 1;
    g_lc.is_host = 1;
    psx_lobby_kick(3);
    psx_lobby_set_ready(1);
    // The welcome frame shares a send with the HTTP answer. A client that threw away the bytes
    // behind the blank line would lose it, and got[3] and got[4] would never come.
    server.upgrade(ScriptedServer::frame(R"({"op":"welcome","player_id":"P9"})"));
    const std::vector<std::string> got = server.read_texts(5);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], R"({"op":"list","game_name":"","game_version":"0.0.0"})");
    EXPECT_EQ(got[1], R"({"op":"kick","slot":3})");
    EXPECT_EQ(got[2], R"({"op":"set_ready","ready":true})");
    // The welcome that came with the upgrade answer was read: its list and TURN request follow.
    EXPECT_STREQ(psx_lobby_player_id(), "P9");
    EXPECT_EQ(got[3], R"({"op":"list","game_name":"","game_version":"0.0.0"})");
    EXPECT_EQ(got[4], R"({"op":"get_turn_credentials"})");
}

TEST(LobbyConnect, TheNinthQueuedRequestIsDropped) {
    // Nothing is connected and nothing is pumped, so the queue cannot drain while it fills.
    for (int i = 0; i < 9; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "{\"n\":%d}", i);
        lobby_queue(text);
    }
    EXPECT_EQ(g_lc.send_count, 8);
    // The newest text is the one dropped: the eight slots keep n = 0 to 7 in order, and n = 8 is
    // gone.
    EXPECT_STREQ(g_lc.send_queue[7], "{\"n\":7}");
}

TEST(LobbyConnect, ADisconnectDuringAnAttemptNeverHandsItsSocketOver) {
    ScriptedServer server;
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    // Follows the connect directly, so the worker may be at any step: before its TCP connect,
    // after it, or about to send.
    psx_lobby_disconnect();
    EXPECT_EQ(psx_lobby_connecting(), 0);
    // The worker ends by itself; a socket it connected meanwhile is closed, never used. A disconnect
    // between the worker's last look at the generation and its send lets the upgrade request out, but
    // nothing follows it.
    if (server.accept_tcp(1000)) {
        const std::string got = server.until_closed();
        EXPECT_NE(got, "?") << "the worker's socket was left open";
        // Either nothing was sent or exactly one upgrade request. The first blank line must start
        // four bytes before the end, so a single byte behind the request fails the check.
        EXPECT_TRUE(got.empty() || (got.rfind("GET / HTTP/1.1\r\n", 0) == 0 && got.find("\r\n\r\n") == got.size() - 4))
            << got;
    }
    EXPECT_EQ(psx_lobby_connected(), 0);
    // The given-up attempt must not block a new one to the same address.
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    EXPECT_EQ(psx_lobby_connecting(), 1);
}

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops every further SYN, so a connect to
// it stays pending until the connecting side gives up.
struct UnansweringAddress {
    int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stays 0 when any setup step fails, which the test checks before using the address.
    uint16_t port = 0;
    UnansweringAddress() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // With a backlog of 0 Linux still queues one connection. The filler takes that place, and
        // since nobody calls accept it is never freed. Both sockets must stay open for as long as
        // the address is to stay silent.
        if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_fd, 0) != 0 ||
            ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            ::connect(filler, reinterpret_cast<sockaddr*>(&a), len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~UnansweringAddress() {
        ::close(filler);
        ::close(listen_fd);
    }
    // True when a connect to it is still pending after `ms`.
    bool hangs(int ms) const {
        // Non-blocking, so that connect returns at once with EINPROGRESS and the wait is bounded
        // by poll instead of by the kernel's retries.
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool pending = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EINPROGRESS;
        pollfd p{probe, POLLOUT, 0};
        // A connection made or refused would wake poll; a result of 0 means neither came within
        // ms.
        const bool still = pending && ::poll(&p, 1, ms) == 0;
        ::close(probe);
        return still;
    }
};

TEST(LobbyConnect, ANewConnectNeverWaitsForAnAttemptGivenUp) {
    UnansweringAddress nowhere;
    ASSERT_NE(nowhere.port, 0);
    // Shows first that the address really stays silent here. Otherwise the attempt below could end
    // by itself and the test would pass without proving anything.
    ASSERT_TRUE(nowhere.hangs(200)) << "the fixture's connects are answered";
    const std::string hanging = "ws://127.0.0.1:" + std::to_string(nowhere.port);
    ASSERT_EQ(psx_lobby_connect(hanging.c_str()), 0);
    EXPECT_EQ(psx_lobby_connect(hanging.c_str()), 0);  // the same attempt goes on
    EXPECT_EQ(psx_lobby_connecting(), 1);
    psx_lobby_disconnect();
    EXPECT_EQ(psx_lobby_connecting(), 0);

    // The given-up worker waits up to kRNetWsConnectTimeoutMs for its SYN; the next attempt does not.
    ScriptedServer server;
    // Times the connect call alone. Had it waited for the old worker, it would take about the
    // whole connect timeout; half of it is the bound.
    const auto before = Clock::now();
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(kRNetWsConnectTimeoutMs / 2));
    EXPECT_EQ(psx_lobby_connecting(), 1);
    // The new attempt must also come to an end while the old worker may still be waiting, so
    // neither disturbs the other's result.
    ASSERT_TRUE(server.accept_client());
    server.upgrade();
    EXPECT_TRUE(pump_until([] { return g_lc.upgraded != 0; }));
}

TEST(LobbyConnect, ACloseFrameOrAGoneServerTearsDownAndIdentitySurvives) {
    psx_lobby_set_display_name("Ana");
    psx_lobby_set_game_identity("Game", "1.2.0");
    psx_lobby_set_disc_fp(std::string(64, 'A').c_str());
    // Hex letters are folded to lower case, so fingerprints can be compared as plain strings.
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), std::string(64, 'a'));
    // One digit short, one too many, and the right length with a letter outside hex. Each leaves
    // the value empty instead of keeping the one set before.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        psx_lobby_set_disc_fp(bad.c_str());
        EXPECT_STREQ(psx_lobby_disc_fp(), "") << bad;
    }
    // The last bad value left it empty, so a good one is set again for the check after the
    // teardown.
    psx_lobby_set_disc_fp(std::string(64, 'b').c_str());
    {
        Connected c;
        ASSERT_TRUE(c.ok);
        EXPECT_STREQ(psx_lobby_player_id(), "P1");
        // A close frame: 0x88 is final with the close opcode, 2 is the payload length and 0x03e8
        // is status 1000. It is unmasked, as server frames are.
        c.server.raw("\x88\x02\x03\xe8");
        ASSERT_TRUE(pump_until([] { return !psx_lobby_connected(); }));
    }
    // The player id belongs to the connection and goes with it, while the name, version and
    // fingerprint belong to the player and must outlast it, so that a reconnect can announce them
    // again.
    EXPECT_STREQ(psx_lobby_player_id(), "");
    EXPECT_STREQ(psx_lobby_display_name(), "Ana");
    EXPECT_STREQ(psx_lobby_game_version(), "1.2.0");
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), std::string(64, 'b'));
    EXPECT_STREQ(g_lc.game_name, "Game");

    Connected again;
    ASSERT_TRUE(again.ok);
    // This time the server goes without a close frame, and the client has to learn it from the
    // socket.
    again.server.close_client();
    ASSERT_TRUE(pump_until([] { return !psx_lobby_connected(); }));
    // Writing to a server that has gone fails and the process lives on.
    EXPECT_EQ(psx_lobby_join("L1", "", nullptr), -1);
}

// The server's messages, as the pump dispatches them, on a client that is connected.
class LobbyMessages : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running on a client that is not
        // connected.
        ASSERT_TRUE(conn_.ok);
        psx_lobby_set_display_name("Ana");
    }
    // Runs the message to its end before returning, so a test can check the state on the next line
    // without pumping. Answers to it wait in the send queue until the pump runs.
    void deliver(const std::string& text) { lobby_dispatch_message(text.c_str()); }
    // Reads from the real socket, so it shows what the client actually wrote, masked and framed.
    std::vector<std::string> sent(size_t n) { return conn_.server.read_texts(n); }
    // Constructed before SetUp sets the name, so the welcome is answered without a hello and the
    // two messages read there are all there are. Each test's reads thus begin with its own
    // messages.
    Connected conn_;
};

TEST_F(LobbyMessages, AWelcomeWithoutANameAsksOnlyForTheListAndTurn) {
    psx_lobby_set_display_name("");
    // Cleared directly as well, so the test does not rest on how the setter treats an empty name.
    g_lc.display_name[0] = '\0';
    deliver(R"({"op":"welcome","player_id":"P2"})");
    EXPECT_EQ(g_lc.send_count, 2);
    EXPECT_STREQ(g_lc.send_queue[0], R"({"op":"list","game_name":"","game_version":"0.0.0"})");
    EXPECT_STREQ(g_lc.send_queue[1], R"({"op":"get_turn_credentials"})");
    EXPECT_EQ(g_lc.turn_request_pending, 1);
    psx_lobby_set_display_name("Ana");
    // Empties the queue by hand so that the next welcome's messages start at index 0.
    g_lc.send_count = 0;
    deliver(R"({"op":"welcome","player_id":"P2"})");
    // With a name set, the hello goes out ahead of the list and TURN requests.
    EXPECT_STREQ(g_lc.send_queue[0], R"({"op":"hello","display_name":"Ana"})");
}

TEST_F(LobbyMessages, CreatedAndUpdatesTrackTheSeatsAndTheHost) {
    psx_lobby_create("Room", "Game", "1.0", "pw", "192.168.7.2:7777", nullptr);
    deliver(R"({"op":"created","lobby_id":"L5","session_id":77,"host_endpoint":"198.51.100.2:7777"})");
    EXPECT_EQ(psx_lobby_in_lobby(), 1);
    EXPECT_EQ(psx_lobby_is_host(), 1);
    // The created message carries no seats: the client seats itself at 0 with the id from the
    // welcome and its own name, so the room is usable before the first update.
    ASSERT_EQ(psx_lobby_member_count(), 1);
    PsxLobbySlot s{};
    ASSERT_EQ(psx_lobby_member_get(0, &s), 1);
    EXPECT_EQ(s.slot, 0);
    EXPECT_STREQ(s.player_id, "P1");
    EXPECT_STREQ(s.display_name, "Ana");
    EXPECT_EQ(psx_lobby_join_info()->session_id, 77);
    EXPECT_STREQ(psx_lobby_host_player_id(), "P1");
    EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);  // the own seat
    // Seats run from 0 to 7; 8 is past the end and gives the same -1 as a seat without a
    // measurement.
    EXPECT_EQ(psx_lobby_member_latency_ms(8), -1);

    deliver(R"({"op":"lobby_update","host_player_id":"P7","player_count":2,"all_ready":true,
                "slots":[{"slot":0,"player_id":"P7","display_name":"Bo","ready":true},
                         {"slot":1,"player_id":"P1","display_name":"Ana","ready":true,
                          "bios_offer":{"prefer":"openbios","can_scph1001":true}}]})");
    // host_player_id now names P7, so the client is no longer host although it created the room.
    // It finds its own seat and ready state by its player id P1, here in seat 1.
    EXPECT_EQ(psx_lobby_is_host(), 0);
    EXPECT_EQ(psx_lobby_all_ready(), 1);
    EXPECT_EQ(psx_lobby_local_ready(), 1);
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);
    ASSERT_EQ(psx_lobby_member_get(1, &s), 1);
    EXPECT_EQ(s.has_bios_offer, 1);
    // The offer did not mention can_openbios; when missing it reads as true.
    EXPECT_EQ(s.can_openbios, 1);
    EXPECT_EQ(s.prefer_openbios, 1);
    ASSERT_EQ(psx_lobby_member_get(0, &s), 1);
    EXPECT_EQ(psx_lobby_member_is_host(&s), 1);

    // Round-trip reports keep the largest value per seat.
    deliver(R"({"op":"signal","type":102,"text":"80","from_player_id":"P7"})");
    deliver(R"({"op":"signal","type":102,"text":"40","from_player_id":"P7"})");
    // 40 is smaller than the 80 held, so it changes nothing. 70000 is refused, not clamped;
    // otherwise it would win as the largest. The seat is found through from_player_id, P7 in seat
    // 0.
    deliver(R"({"op":"signal","type":102,"text":"70000","from_player_id":"P7"})");
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 80);
}

TEST_F(LobbyMessages, SeatsOutsideTheEightAreNoMembersAndNoLocalSeat) {
    ASSERT_EQ(psx_lobby_join("L9", "", nullptr), 0);
    deliver(R"({"op":"joined","lobby_id":"L9","local_slot":2147483647})");
    // A seat that cannot exist falls back to 1, the first guest seat.
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);

    // The launch record counts seats up to the highest one; none past the eight may reach it.
    deliver(R"({"op":"lobby_update","slots":[
        {"slot":2147483647,"player_id":"P1","display_name":"Ana","ready":true},
        {"slot":0,"player_id":"P7"},{"slot":-1,"player_id":"P8"},{"slot":8,"player_id":"P9"},
        1,2,3,4,5,{"player_id":"P10"}]})");
    // One entry is left of ten: seats 2147483647, -1 and 8 are outside 0 to 7, the five numbers
    // are not objects, and the last entry names no seat.
    ASSERT_EQ(psx_lobby_member_count(), 1);
    PsxLobbySlot s{};
    ASSERT_EQ(psx_lobby_member_get(0, &s), 1);
    EXPECT_STREQ(s.player_id, "P7");
    EXPECT_EQ(s.slot, 0);
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);
    // The client's own entry said ready, but it sat in a seat that does not exist, so none of it
    // is used.
    EXPECT_EQ(psx_lobby_local_ready(), 0);

    // Seat 7 is the last valid one. The count is of members, 2, and not of seats up to the
    // highest.
    deliver(R"({"op":"lobby_update","slots":[{"slot":0,"player_id":"P7"},{"slot":7,"player_id":"P1"}]})");
    EXPECT_EQ(psx_lobby_member_count(), 2);
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 7);
}

TEST_F(LobbyMessages, ALaunchIsAcceptedOrRefusedByItsEndpoints) {
    struct Case {
        const char* name;
        bool host;
        const char* launch;
        const char* server_peer;
        int pending;
        const char* error;
        // Whom the match will talk to: the host takes the guest's endpoint, a guest the host's,
        // and a relay goes before both.
        const char* peer;
    } cases[] = {
        {"guest with host endpoint", false,
         R"({"op":"launch","host_endpoint":"198.51.100.2:7777","guest_endpoint":"203.0.113.9:7778","session_id":9})",
         "", 1, "", "198.51.100.2:7777"},
        {"guest without host endpoint", false, R"({"op":"launch","guest_endpoint":"203.0.113.9:7778"})", "", 0,
         "missing_endpoints", ""},
        {"host with guest endpoint", true,
         R"({"op":"launch","host_endpoint":"198.51.100.2:7777","guest_endpoint":"203.0.113.9:7778"})", "", 1, "",
         "203.0.113.9:7778"},
        {"ice_p2p without relay", false,
         R"({"op":"launch","host_endpoint":"198.51.100.2:7777","transport":"ice_p2p"})", "", 0, "sfu_required", ""},
        {"public relay, private server", false,
         R"({"op":"launch","host_endpoint":"198.51.100.2:7777","relay_endpoint":"203.0.113.50:9000"})",
         "192.168.1.10", 1, "", "192.168.1.10:9000"},
        {"private relay kept", false,
         R"({"op":"launch","host_endpoint":"198.51.100.2:7777","relay_endpoint":"10.0.0.5:9000"})", "192.168.1.10", 1,
         "", "10.0.0.5:9000"},
    };
    for (const Case& c : cases) {
        // The role comes from created or joined, and the launch reads it to pick the peer.
        deliver(c.host ? R"({"op":"created","lobby_id":"L1"})" : R"({"op":"joined","lobby_id":"L1"})");
        std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7778");
        std::snprintf(g_lc.server_peer_address, sizeof g_lc.server_peer_address, "%s", c.server_peer);
        deliver(c.launch);
        EXPECT_EQ(psx_lobby_launch_pending(), c.pending) << c.name;
        EXPECT_STREQ(psx_lobby_join_info()->last_error, c.error) << c.name;
        if (c.pending) {
            EXPECT_STREQ(psx_lobby_join_info()->peer, c.peer) << c.name;
            // Signals for the match may arrive right after the launch, so they have to be accepted
            // from this moment on.
            EXPECT_EQ(g_lc.accept_signals, 1) << c.name;
        }
        // Leaves the lobby so that no pending launch or error of this case reaches the next one.
        deliver(R"({"op":"left"})");
    }
}

TEST_F(LobbyMessages, APendingLaunchKeepsItsPeerUntilAMemberOfItLeaves) {
    deliver(R"({"op":"welcome","player_id":"P1"})");
    deliver(R"({"op":"created","lobby_id":"L1"})");
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7777");
    // The launch and the update below carry the same seats, so the update changes nothing about
    // who is in the match.
    const char* seats = R"("slots":[{"slot":0,"player_id":"P1","display_name":"Ana","ready":true},
                                   {"slot":1,"player_id":"P7","display_name":"Bo","ready":true}])";
    deliver(std::string(R"({"op":"launch","host_endpoint":"198.51.100.2:7777","guest_endpoint":"203.0.113.9:7778",)") +
            R"("player_count":2,"match_caps":{"input_delay":5},)" + seats + "}");
    ASSERT_EQ(psx_lobby_launch_pending(), 1);
    ASSERT_STREQ(psx_lobby_join_info()->peer, "203.0.113.9:7778");

    // The room moves on while the launch waits to be taken: the launch keeps what it was accepted with.
    deliver(std::string(R"({"op":"lobby_update","guest_endpoint":"","player_count":2,"match_caps":{"input_delay":9},)") +
            seats + "}");
    EXPECT_EQ(psx_lobby_launch_pending(), 1);
    EXPECT_STREQ(psx_lobby_join_info()->peer, "203.0.113.9:7778");
    EXPECT_STREQ(psx_lobby_join_info()->guest_endpoint, "203.0.113.9:7778");
    // The update asked for a delay of 9; the launch was accepted with 5, and both sides must run
    // with the same value.
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 5);
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "");
    deliver(R"({"op":"lobby_update","all_ready":false})");  // no seats: nothing said of the members
    EXPECT_EQ(psx_lobby_launch_pending(), 1);

    // A member of the launch leaves before it is taken: back to the room, with who left.
    testing::internal::CaptureStderr();
    deliver(R"({"op":"lobby_update","guest_endpoint":"","player_count":1,
                "slots":[{"slot":0,"player_id":"P1","display_name":"Ana"}]})");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_lobby_launch_pending(), 0);
    // The update no longer lists P7, so the name has to come from the seats known before it; it
    // must be looked up before the new seats replace them.
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "member_left:Bo");
    EXPECT_NE(err.find("psx_lobby: launch cancelled: Bo left the lobby\n"), std::string::npos) << err;
    EXPECT_EQ(psx_lobby_in_lobby(), 1);
    EXPECT_EQ(psx_lobby_member_count(), 1);
    EXPECT_STREQ(psx_lobby_join_info()->peer, "");
    // Both flags go with the launch, so signals are no longer accepted for a match that will not
    // start.
    EXPECT_EQ(g_lc.match_owns_signals, 0);
    EXPECT_EQ(g_lc.accept_signals, 0);
}

TEST_F(LobbyMessages, SignalsQueueWhileAcceptedAndTheOldestGoesWhenFull) {
    deliver(R"({"op":"joined","lobby_id":"L1"})");
    deliver(R"({"op":"signal","type":3,"text":"dropped: not accepting"})");
    // Null outputs and a text size of 0 are allowed, which makes this a plain test for an empty
    // queue.
    EXPECT_EQ(psx_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);
    psx_lobby_set_ice_signal_accept(1);
    // The queue holds 32. The 33rd signal pushes out c0, so c1 is the oldest left.
    for (int i = 0; i < 33; ++i) deliver(R"({"op":"signal","type":3,"flag":1,"text":"c)" + std::to_string(i) + "\"}");
    // If this type were queued it would push out c1 as well, and the first poll below would give
    // c2.
    deliver(R"({"op":"signal","type":100,"text":"never queued"})");
    int type = 0, flag = 0;
    char text[8];
    ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(text, "c1");
    // Starts at 1 for c1, which is already taken; the loop adds the other 31.
    int left = 1;
    while (psx_lobby_poll_signal(nullptr, nullptr, text, sizeof text)) ++left;
    EXPECT_EQ(left, 32);
    // The poll that ends the loop leaves the buffer alone, so the last text taken is still in it.
    EXPECT_STREQ(text, "c32");
}

TEST_F(LobbyMessages, IceSignalsArriveAsTheRemoteSideOfTheirType) {
    deliver(R"({"op":"joined","lobby_id":"L1"})");
    psx_lobby_set_ice_signal_accept(1);
    // What the sender calls its local description or candidate is the remote one to the receiver.
    // The other two types have no sides and pass unchanged.
    const struct {
        int sent, taken;
    } cases[] = {
        {RNET_ICE_SIGNAL_LOCAL_DESCRIPTION, RNET_ICE_SIGNAL_REMOTE_DESCRIPTION},
        {RNET_ICE_SIGNAL_LOCAL_CANDIDATE, RNET_ICE_SIGNAL_REMOTE_CANDIDATE},
        {RNET_ICE_SIGNAL_GATHERING_DONE, RNET_ICE_SIGNAL_GATHERING_DONE},
        {RNET_ICE_SIGNAL_SET_CONTROLLING, RNET_ICE_SIGNAL_SET_CONTROLLING},
    };
    for (const auto& c : cases)
        deliver(R"({"op":"signal","type":)" + std::to_string(c.sent) + R"(,"flag":1,"text":"t)" +
                std::to_string(c.sent) + "\"}");
    RNetIceSignal s{};
    // All four were queued before the first is taken, so this also checks that they come out in
    // the order they arrived.
    for (const auto& c : cases) {
        ASSERT_EQ(psx_lobby_poll_ice_signal(&s), 1) << c.sent;
        EXPECT_EQ(s.type, c.taken) << c.sent;
        EXPECT_EQ(s.flag, 1) << c.sent;
        EXPECT_EQ(std::string(s.text), "t" + std::to_string(c.sent));
    }
    EXPECT_EQ(psx_lobby_poll_ice_signal(&s), 0);
}

TEST_F(LobbyMessages, ErrorsAndTheParserReadingEachKeyAtItsOwnLevel) {
    // Set by hand, as if a join were under way, to see the error clear it.
    psx_lobby_join_info()->set = 1;
    deliver(R"({"op":"error","code":"full"})");
    EXPECT_EQ(psx_lobby_join_info()->set, 0);
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "full");
    deliver(R"({"op":"joined","lobby_id":"L1"})");
    deliver(R"({"op":"error","code":"rate_limited"})");
    // Being rate limited says nothing about membership, so unlike "full" it leaves the joined
    // lobby in place.
    EXPECT_EQ(psx_lobby_join_info()->set, 1);
    // A quoted key name inside a text value is only text.
    deliver(R"({"op":"error","code":"bad \"session_id\":5 \"op\":\"left\""})");
    EXPECT_EQ(psx_lobby_in_lobby(), 1);
    // The joined message had no session id, and 1 stands in for it. The 5 inside the error text
    // must not be taken for one.
    EXPECT_EQ(psx_lobby_join_info()->session_id, 1);
    deliver(R"({"op":"lobby_update","session_id":4,"slots":[{"player_id":"P1","session_id":99}]})");
    // The seat's own session_id of 99 is one level deeper and is not the message's.
    EXPECT_EQ(psx_lobby_join_info()->session_id, 4);
    deliver(R"({"op":"lobby_update","note":{"match_caps":{"input_delay":9}}})");
    // The caps stand inside "note" and not at the top level, so none were received.
    EXPECT_EQ(psx_lobby_match_caps()->valid, 0);
    deliver(R"({"op":"kicked", "broken)");  // does not parse: ignored
    EXPECT_EQ(psx_lobby_in_lobby(), 1);
    deliver(R"({"op":"kicked"})");
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_EQ(psx_lobby_join_info()->set, 0);
}

// Numbers of any size or kind land inside the int range (a float past it once converted out of range).
TEST(LobbyMessageNumbers, NumbersPastTheIntRangeGiveItsEnds) {
    // Values past either end become that end, and fractions are cut toward zero: 77.9 gives 77 and
    // -3.5 gives -3.
    const struct {
        const char* value;
        int session_id;
    } cases[] = {
        {"2.22222e57", INT32_MAX}, {"-1e300", INT32_MIN},          {"18446744073709551615", INT32_MAX},
        {"4294967296", INT32_MAX}, {"-9223372036854775808", INT32_MIN}, {"77.9", 77},
        {"-3.5", -3},              {"12", 12},
    };
    for (const auto& c : cases) {
        // No connection is needed: the dispatcher works on the client's state alone.
        lobby_dispatch_message((std::string(R"({"op":"joined","lobby_id":"L1","session_id":)") + c.value + "}").c_str());
        EXPECT_EQ(psx_lobby_join_info()->session_id, c.session_id) << c.value;
    }
    lobby_dispatch_message(R"({"op":"lobby_update","match_caps":{"input_delay":1e300,
                              "input_prediction":18446744073709551615,"aspect_num":-2.5e40}})");
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    ASSERT_EQ(caps->valid, 1);
    // The delay and the prediction are clamped once more to their own upper limits, 20 and 16.
    // aspect_num has no such narrower limit here and shows the end of the int range itself.
    EXPECT_EQ(caps->input_delay, 20);
    EXPECT_EQ(caps->input_prediction, 16);
    EXPECT_EQ(caps->aspect_num, INT32_MIN);
}

TEST_F(LobbyMessages, TheListIsFilteredAndVersionlessEntriesListAsDev) {
    psx_lobby_set_game_identity("Game", "1.0");
    deliver(R"({"op":"lobby_list","lobbies":[
        {"lobby_id":"A","game_name":"Game","game_version":"1.0","lan_endpoints":["192.168.1.4:7777","",5,"x"]},
        {"lobby_id":"B","game_name":"Game"},
        {"lobby_id":"C","game_name":"Game","game_version":"2.0"},
        {"lobby_id":"D","game_name":"Other","game_version":"1.0"}]})");
    // C has another version and D another game, so both are filtered out. B names no version,
    // which is not taken as a mismatch.
    ASSERT_EQ(psx_lobby_list_count(), 2);
    PsxLobbyListEntry e{};
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    EXPECT_STREQ(e.lobby_id, "A");
    // Of the four values only the first counts: the empty text, the number and "x" are no
    // endpoints.
    EXPECT_EQ(e.lan_endpoint_count, 1);
    // -1 means not measured yet; 0 would read as a perfect connection. The seat limit was missing
    // as well and reads as 2.
    EXPECT_EQ(e.rtt_ms, -1);
    EXPECT_EQ(e.max_slots, 2);
    ASSERT_EQ(psx_lobby_list_get(1, &e), 1);
    EXPECT_STREQ(e.game_version, "dev");
    EXPECT_EQ(psx_lobby_list_get(2, &e), 0);
}

TEST_F(LobbyMessages, TurnCredentialsAreCachedRenewedAndNeverLogged) {
    tessaly_test::CapturedOutput out;
    out.capture();
    deliver(R"({"op":"turn_credentials","ok":true,"turn_host":"turn.example","username":"u1","password":"s3cr3t-pw",
                "ttl_secs":150})");
    out.collect();
    EXPECT_FALSE(out.said("s3cr3t-pw"));
    // The answer named no port, so the usual TURN port 3478 is used.
    EXPECT_TRUE(out.said("turn=turn.example:3478 user=u1 ttl=150s"));
    // Points at the client's own cached credentials, so the writes below age them without waiting.
    PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    ASSERT_EQ(t->ok, 1);
    EXPECT_EQ(t->stun_port, 3478);
    g_lc.send_count = 0;
    // Received 100 s ago with a lifetime of 150 s, they have 50 s left.
    t->received_at = static_cast<int64_t>(std::time(nullptr)) - 100;
    EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
    EXPECT_EQ(g_lc.send_count, 1);  // fewer than 60 s left
    g_lc.send_count = 0;
    // With 200 s of lifetime 100 s are left, so the cached credentials serve and nothing is sent.
    t->ttl_secs = 200;
    EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
    EXPECT_EQ(g_lc.send_count, 0);
    // 90 s of lifetime ended 10 s ago. The getter checks this itself, so a caller does not get
    // expired credentials marked ok.
    t->ttl_secs = 90;  // expired
    EXPECT_EQ(psx_lobby_turn_credentials()->ok, 0);
    deliver(R"({"op":"turn_credentials","ok":true,"turn_host":"turn.example","username":"u1"})");
    EXPECT_EQ(psx_lobby_turn_credentials()->ok, 0);  // no password: incomplete
}

TEST_F(LobbyMessages, TurnCredentialsWithAPortPast16BitsAreNotUsed) {
    // A bad TURN port refuses the whole answer, since nothing works without it. A bad STUN port
    // costs only the STUN host: the credentials stay ok and stun_port goes back to 3478.
    const struct {
        const char* ports;
        int ok;
        const char* stun_host;
        int stun_port;
        const char* said;
    } cases[] = {
        {R"("turn_port":70000)", 0, "", 0, "turn_port 70000 is outside 1..65535"},
        {R"("turn_port":0)", 0, "", 0, "turn_port 0 is outside"},
        {R"("turn_port":-3478)", 0, "", 0, "turn_port -3478 is outside"},
        {R"("turn_port":65535,"stun_port":70000)", 1, "", 3478, "stun_port 70000 is outside 1..65535; STUN server stun.example not used"},
        {R"("turn_port":1,"stun_port":0)", 1, "", 3478, "STUN server stun.example not used"},
        {R"("turn_port":1,"stun_port":65535)", 1, "stun.example", 65535, "turn=turn.example:1"},
    };
    for (const auto& c : cases) {
        // A good answer first, so that anything of it surviving the refused one would show.
        deliver(R"({"op":"turn_credentials","ok":true,"turn_host":"turn.example","username":"u","password":"p",
                    "stun_host":"stun.example"})");
        ASSERT_EQ(psx_lobby_turn_credentials()->ok, 1);
        tessaly_test::CapturedOutput out;
        out.capture();
        deliver(std::string(R"({"op":"turn_credentials","ok":true,"turn_host":"turn.example","username":"u",
                                "password":"p","stun_host":"stun.example",)") + c.ports + "}");
        out.collect();
        EXPECT_TRUE(out.said(c.said)) << c.ports;
        const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
        EXPECT_EQ(t->ok, c.ok) << c.ports;
        if (!c.ok) {
            // Nothing of a refused answer nor of the previous one stays to be used.
            EXPECT_STREQ(t->turn_host, "") << c.ports;
            EXPECT_STREQ(t->password, "") << c.ports;
            continue;
        }
        EXPECT_STREQ(t->stun_host, c.stun_host) << c.ports;
        EXPECT_EQ(t->stun_port, c.stun_port) << c.ports;
    }
}

// A server without TURN answers the waiting room's every request alike: the refusal is told once (the count
// of repeats at most once a minute), and the waiting room asks again only after a while.
TEST_F(LobbyMessages, ARefusedTurnRequestIsToldOnceAndAskedAgainAfterAWhile) {
    deliver(R"({"op":"joined","lobby_id":"L1"})");
    // Seated directly, so that the waiting room's step has members to measure and a reason to want
    // TURN.
    g_lc.slots[0] = PsxLobbySlot{0, "H", "Host", 0, 0, 0, 0, 0};
    g_lc.slots[1] = PsxLobbySlot{1, "P2", "Ana", 0, 0, 0, 0, 0};
    g_lc.slot_count = 2;
    tessaly_test::CapturedOutput out;
    out.capture();
    for (int i = 0; i < 50; ++i) deliver(R"({"op":"turn_credentials","ok":false,"error":"no_turn"})");
    // Clears the queue so that the count below is of this step's requests alone.
    g_lc.send_count = 0;
    lobby_ice_rtt_step();
    out.collect();
    const std::string refused = "psx_lobby: turn_credentials failed (no_turn)";
    const size_t first = out.err.find(refused);
    EXPECT_NE(first, std::string::npos) << out.err;
    // Searches for the shorter beginning, so a second refusal and a line with a repeat count would
    // both be found.
    EXPECT_EQ(out.err.find("psx_lobby: turn_credentials", first + 1), std::string::npos) << out.err;
    EXPECT_EQ(g_lc.send_count, 0) << "asked again at once";
    // Moves the retry time to now instead of waiting for it.
    g_lc.turn_retry_ms = lobby_now_ms();  // the while has passed
    lobby_ice_rtt_step();
    ASSERT_EQ(g_lc.send_count, 1);
    EXPECT_STREQ(g_lc.send_queue[0], R"({"op":"get_turn_credentials"})");
}

TEST(RepeatedLine, TheFirstIsToldThenACountAtMostOnceAMinute) {
    RNetRepeatedLine line;
    // Starts at a value that cannot be right, so the first call has to write the 0 itself.
    uint32_t repeats = 99;
    EXPECT_TRUE(rnet_repeated_line_due(line, 1000, &repeats));
    EXPECT_EQ(repeats, 0u);
    // From 1100 to 60900 in steps of 100 this makes 599 calls, all within a minute of the line
    // told at 1000.
    for (uint64_t t = 1100; t < 61000; t += 100) EXPECT_FALSE(rnet_repeated_line_due(line, t, &repeats)) << t;
    EXPECT_TRUE(rnet_repeated_line_due(line, 61000, &repeats));
    // The count includes the call that tells it: 599 held back and this one. Likewise 2 at the end
    // is the call at 61001 and the one at 200000.
    EXPECT_EQ(repeats, 600u);
    EXPECT_FALSE(rnet_repeated_line_due(line, 61001, &repeats));
    EXPECT_TRUE(rnet_repeated_line_due(line, 200000, &repeats));
    EXPECT_EQ(repeats, 2u);
}

TEST_F(LobbyMessages, SignalTextsAreEscapedAndCut) {
    deliver(R"({"op":"joined","lobby_id":"L1"})");
    // Quote, backslash and newline are escaped so that the JSON stays valid; the control byte 0x01
    // is left out.
    ASSERT_EQ(psx_lobby_send_signal(3, 0, "a\"b\\c\nd\x01"), 0);
    std::vector<std::string> got = sent(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], R"({"op":"signal","lobby_id":"L1","to_player_id":"","type":3,"flag":0,"text":"a\"b\\c\nd"})");
    // The escaped text may have 4094 characters. After 4093 the quote would need two more, 4095 in
    // all, so it is dropped whole; half of it, a lone backslash, would escape the closing quote
    // and break the message.
    ASSERT_EQ(psx_lobby_send_signal(1, 0, std::string(4093, 'x').append("\"").c_str()), 0);
    got = sent(1);
    ASSERT_EQ(got.size(), 1u);
    const std::string prefix = R"({"op":"signal","lobby_id":"L1","to_player_id":"","type":1,"flag":0,"text":")";
    EXPECT_EQ(got[0], prefix + std::string(4093, 'x') + "\"}");  // the escape pair no longer fits
    ASSERT_EQ(psx_lobby_send_signal(1, 0, std::string(5000, 'y').c_str()), 0);
    got = sent(1);
    ASSERT_EQ(got.size(), 1u);
    // 5000 characters are cut to 4094; the 2 are the closing quote and brace.
    EXPECT_EQ(got[0].size(), prefix.size() + 4094 + 2);
}

TEST(LobbyCaps, ReadingClampsAndDefaultsWritingFilters) {
    ingest_match_caps_from_json(R"({"match_caps":{"input_delay":25,"input_prediction":1,"session_bios":"retail"}})");
    // Points at the client's own caps, so it shows the second message below without being fetched
    // again.
    const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
    EXPECT_EQ(c->valid, 1);
    EXPECT_EQ(c->input_delay, 20);
    EXPECT_EQ(c->input_prediction, 2);
    EXPECT_EQ(c->bios_hle, 1);  // missing reads true
    // A value that is not a known choice reads as empty, meaning not settled.
    EXPECT_STREQ(c->session_bios, "");
    ingest_match_caps_from_json(R"({"match_caps":{"input_delay":-3,"input_prediction":40,"session_bios":"scph1001"}})");
    EXPECT_EQ(c->input_delay, 0);
    EXPECT_EQ(c->input_prediction, 16);
    EXPECT_STREQ(c->session_bios, "scph1001");
    PsxLobbyMatchCaps reset;
    psx_lobby_match_caps_reset(&reset);
    // A reset turns bios_hle off, unlike a received message that leaves the key out, which reads
    // as on.
    EXPECT_EQ(reset.bios_hle, 0);
    EXPECT_EQ(reset.input_delay, 2);

    // Characters that do not belong in a language tag are left out, an empty language is written
    // as "en", and 16 letters come out as 15.
    struct Case {
        const char* language;
        const char* written;
    } cases[] = {{"pt-BR!", "pt-BR"}, {"", "en"}, {"abcdefghijklmnop", "abcdefghijklmno"}};
    for (const Case& k : cases) {
        // A fresh copy each time, so a case differs from the defaults only in its language and
        // BIOS.
        PsxLobbyMatchCaps w = reset;
        std::snprintf(w.language, sizeof w.language, "%s", k.language);
        std::snprintf(w.session_bios, sizeof w.session_bios, "retail");
        char buf[1024];
        ASSERT_GT(append_match_caps_json(buf, sizeof buf, &w), 0);
        EXPECT_NE(std::strstr(buf, (std::string("\"language\":\"") + k.written + "\"").c_str()), nullptr) << buf;
        // An unknown BIOS name is written as empty instead of being sent on. The closing brace in
        // the search also requires it to be the last key.
        EXPECT_NE(std::strstr(buf, "\"session_bios\":\"\"}"), nullptr);
    }
}

TEST(LobbyCaps, TheSessionBiosIsSettledFromEveryOffer) {
    // Every seat can use openbios, the common ground the choice falls back to; the cases vary only
    // the offer, scph1001 and the preference.
    auto seat = [](int n, const char* id, bool offer, bool retail, bool prefer_builtin) {
        PsxLobbySlot s{};
        s.slot = n;
        std::snprintf(s.player_id, sizeof s.player_id, "%s", id);
        s.has_bios_offer = offer;
        s.can_openbios = 1;
        s.can_scph1001 = retail;
        s.prefer_openbios = prefer_builtin;
        return s;
    };
    struct Case {
        const char* name;
        PsxLobbySlot a, b;
        PsxLobbyBiosOffer local;
        const char* want;
    } cases[] = {
        {"both retail, host local", seat(0, "H", true, true, false), seat(1, "G", true, true, false), {1, 1, 1, 0},
         "scph1001"},
        {"one without offer", seat(0, "H", true, true, false), seat(1, "G", false, false, false), {1, 1, 1, 0},
         "openbios"},
        {"guest prefers built-in, host wants retail", seat(0, "H", true, true, false), seat(1, "G", true, true, true),
         {1, 1, 1, 0}, "scph1001"},
        {"local cannot use retail", seat(0, "H", true, true, false), seat(1, "G", true, true, false), {1, 1, 0, 0},
         "openbios"},
        {"no local offer, all retail", seat(0, "H", true, true, false), seat(1, "G", true, true, false), {0, 0, 0, 0},
         "scph1001"},
    };
    // Retail needs every seat to have made an offer that can use it, and a local offer, if there
    // is one, that can too. Where both are possible the host's preference decides over the
    // guest's.
    for (const Case& c : cases) {
        g_lc.slots[0] = c.a;
        g_lc.slots[1] = c.b;
        g_lc.slot_count = 2;
        g_lc.is_host = 1;
        // The id matches seat 0, which makes that seat's preference the host's.
        std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "H");
        g_lc.bios_offer = c.local;
        char out[16];
        ASSERT_EQ(psx_lobby_settle_session_bios(out, sizeof out), 0);
        EXPECT_STREQ(out, c.want) << c.name;
    }
    // Both names have 8 characters and need 9 bytes with the terminator. A buffer too small is
    // refused, since a cut name would match no known BIOS.
    char small[8];
    EXPECT_EQ(psx_lobby_settle_session_bios(small, sizeof small), -1);
    const PsxLobbyBiosOffer neither{1, 0, 0, 0};
    psx_lobby_set_bios_offer(&neither);
    // An offer able to run neither is stored with openbios turned on, so there is something left
    // to settle on.
    EXPECT_EQ(psx_lobby_bios_offer()->can_openbios, 1);
}

}  // namespace
