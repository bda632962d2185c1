/*
 * Exercises a WebSocket client layer from its hash up to a live connection. SHA-1, the accept key
 * and the upgrade answer are checked on fixed inputs; framing is checked by building server frames
 * by hand and by decoding the masked frames the client writes into a local socket pair. Two
 * readers are covered: one takes frames out of a receive buffer that the caller fills, the other
 * reads straight from a socket. The outbox test drains a nearly full socket while queued frames go
 * out, and the last test does the whole handshake, echo and close with a server in another
 * process.
 */
#include "net/rnet_sha1.h"
#include "net/rnet_tcp.h"
#include "net/rnet_ws.h"

#include "common/service_process.h"
#include "common/test_util.h"
#include "launcher/othersys/recompui_hash.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessaly_test::ServiceProcess;

// A connected stream pair: the client end is what the code under test writes to, the test reads the
// other.
struct StreamPair {
    // Both ends stay -1 when the pair can't be made, and the destructor closes just the ends that
    // were opened.
    int client = -1, server = -1;
    StreamPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            client = fds[0];
            server = fds[1];
        }
    }
    ~StreamPair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
    // MSG_DONTWAIT makes an empty socket end the loop with -1 instead of blocking, so an empty
    // result means that nothing is waiting right now. A closed peer ends it too, with 0.
    std::vector<uint8_t> read_all_waiting() const {
        std::vector<uint8_t> out;
        uint8_t buf[65536];
        for (ssize_t n; (n = ::recv(server, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.insert(out.end(), buf, buf + n);
        return out;
    }
    // A failed ASSERT returns from this helper alone; the test that called it runs on, marked as
    // failed.
    void write(const std::vector<uint8_t>& bytes) const {
        ASSERT_EQ(::send(server, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
};

// Builds an unmasked frame, as a server sends it, with first as the flag and opcode byte
// unchanged. From 126 bytes on, the length moves to two big-endian bytes: 300 gives 126, 0x01,
// 0x2C. Payloads must stay below 65536 bytes, since the two bytes hold no more.
std::vector<uint8_t> server_frame(uint8_t first, const std::string& payload) {
    std::vector<uint8_t> f{first};
    if (payload.size() < 126) {
        f.push_back(static_cast<uint8_t>(payload.size()));
    } else {
        f.push_back(126);
        f.push_back(static_cast<uint8_t>(payload.size() >> 8));
        f.push_back(static_cast<uint8_t>(payload.size()));
    }
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// The payload of one masked client frame at the front of bytes, and the frame's header length.
std::string unmask_client_frame(const std::vector<uint8_t>& bytes, size_t* header_len) {
    // The EXPECTs record a failure but don't return, so callers check that a whole header is there
    // before they call.
    EXPECT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes[0], 0x81);
    EXPECT_TRUE(bytes[1] & 0x80);
    size_t len = bytes[1] & 0x7F, pos = 2;
    if (len == 126) {
        // The 16-bit length takes bytes 2 and 3, which moves the masking key from offset 2 to
        // offset 4.
        len = (size_t{bytes[2]} << 8) | bytes[3];
        pos = 4;
    }
    const uint8_t* key = &bytes[pos];
    pos += 4;
    *header_len = pos;
    // The input must be exactly one frame; trailing bytes count as a failure too.
    EXPECT_EQ(bytes.size(), pos + len);
    std::string out;
    // The four key bytes repeat over the payload, counted from the payload's start: byte 5 uses
    // key[1].
    for (size_t i = 0; i < len && pos + i < bytes.size(); ++i) out.push_back(static_cast<char>(bytes[pos + i] ^ key[i % 4]));
    return out;
}

TEST(Sha1, MatchesTheLaunchersDigestAcrossBlockBoundaries) {
    uint8_t want[20], got[20];
    // A known digest comes first, so that the loop below doesn't rest on two implementations
    // merely agreeing with each other.
    rnet_sha1("abc", 3, got);
    const uint8_t abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                             0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(std::memcmp(got, abc, 20), 0);
    // The fixed seed gives the same data on each run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(300);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Padding adds one byte and an 8-byte length: 55 + 9 = 64 just fits one block, while 56 needs
    // a second. 119 and 120 are the same edge one block later; 63, 64 and 65 cross the block size
    // itself.
    for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
        recompui_sha1_compute(data.data(), len, want);
        rnet_sha1(data.data(), len, got);
        EXPECT_EQ(std::memcmp(want, got, 20), 0) << len << " bytes";
    }
}

TEST(WsAcceptKey, ReproducesTheWorkedExampleAndRefusesOverlongKeys) {
    char out[kRNetWsAcceptBytes];
    ASSERT_EQ(rnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // 91 characters is the longest key accepted; one more is refused with -1, as a null key is.
    EXPECT_EQ(rnet_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
    EXPECT_EQ(rnet_ws_accept_key(std::string(92, 'k').c_str(), out), -1);
    EXPECT_EQ(rnet_ws_accept_key(nullptr, out), -1);
    char key[kRNetWsKeyBytes];
    ASSERT_EQ(rnet_ws_make_key(key), 0);
    // 24 base64 characters ending in two pads carry 22 * 6 = 132 bits, which is 16 whole bytes and
    // four spare bits.
    EXPECT_EQ(std::strlen(key), 24u);
    EXPECT_STREQ(key + 22, "==");
}

TEST(WsUpgradeResponse, NeedsStatus101AndTheMatchingAcceptValue) {
    const char* key = "dGhlIHNhbXBsZSBub25jZQ==";
    // The accept header is in lower case here and in mixed case below, because header names must
    // match in either.
    const std::string good_head =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    // 1 accepts the answer, 0 asks for more bytes and -1 refuses it. The second case drops the
    // last CRLF, so the blank line that ends the head is missing and the answer is incomplete, not
    // wrong. Status 1010 begins with 101 and must still be refused.
    struct Case {
        std::string response;
        int want;
    } cases[] = {
        {good_head, 1},
        {good_head.substr(0, good_head.size() - 2), 0},
        {"HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", -1},
        {"HTTP/1.1 1010 Odd\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", -1},
        {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAALMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", -1},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", -1},
    };
    for (const Case& c : cases) {
        size_t body = 0;
        EXPECT_EQ(rnet_ws_check_upgrade_response(c.response.data(), c.response.size(), key, &body), c.want)
            << c.response;
    }
    // The first frame's bytes may come in the same read as the end of the answer.
    const std::string with_frame = good_head + "\x81\x02hi";
    size_t body = 0;
    ASSERT_EQ(rnet_ws_check_upgrade_response(with_frame.data(), with_frame.size(), key, &body), 1);
    // body is the offset just past the head, so the caller can hand the remaining bytes to the
    // frame reader.
    EXPECT_EQ(with_frame.substr(body), "\x81\x02hi");
}

TEST(WsWriteText, UsesTheShortestHeaderAndMasksThePayload) {
    // The header is 2 bytes plus a 4-byte key, and 2 more for a 16-bit length. The code is the
    // mask bit with the length or the marker 126: 0x80 | 125 = 0xFD, 0x80 | 126 = 0xFE.
    struct Case {
        size_t len;
        size_t header;
        uint8_t code;
    } cases[] = {{0, 6, 0x80}, {125, 6, 0xFD}, {126, 8, 0xFE}, {65535, 8, 0xFE}};
    for (const Case& c : cases) {
        StreamPair pair;
        std::string text(c.len, 'x');
        // A running alphabet shows shifted or swapped bytes, which a text of one repeated letter
        // would hide.
        for (size_t i = 0; i < c.len; ++i) text[i] = static_cast<char>('a' + i % 26);
        std::vector<uint8_t> got;
        // The client end blocks, and the largest frame may not fit in the socket's buffer, so
        // something must read while the write is under way. The main thread looks at got only
        // after the join.
        std::thread reader([&] {
            while (got.size() < c.header + c.len) {
                uint8_t buf[65536];
                const ssize_t n = ::recv(pair.server, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.insert(got.end(), buf, buf + n);
            }
        });
        EXPECT_EQ(rnet_ws_write_text(pair.client, text.c_str(), 1), 0);
        reader.join();
        ASSERT_EQ(got.size(), c.header + c.len) << c.len;
        EXPECT_EQ(got[1], c.code);
        if (c.header == 8) {
            EXPECT_EQ((size_t{got[2]} << 8) | got[3], c.len);
        }
        size_t header = 0;
        EXPECT_EQ(unmask_client_frame(got, &header), text) << c.len;
        EXPECT_EQ(header, c.header);
    }
    StreamPair pair;
    // 65536 bytes would need the 64-bit length form, which the writer refuses. The empty socket
    // afterwards shows that no part of a header went out before the refusal.
    EXPECT_EQ(rnet_ws_write_text(pair.client, std::string(65536, 'x').c_str(), 1), -1);
    EXPECT_EQ(rnet_ws_write_text(pair.client, nullptr, 1), -1);
    EXPECT_TRUE(pair.read_all_waiting().empty());
}

// The lobby's frame reader on one receive buffer, as the pump fills it.
struct LobbyBuffer {
    // Unread bytes always start at buf[0] and fill counts them; append adds behind them.
    uint8_t buf[kRNetWsLobbyBufferBytes] = {};
    uint64_t fill = 0;
    char text[kRNetWsLobbyBufferBytes];

    // Takes all the bytes or none: when they don't fit, the buffer and fill stay as they were.
    bool append(const std::vector<uint8_t>& bytes) {
        if (fill + bytes.size() > sizeof buf) return false;
        std::memcpy(buf + fill, bytes.data(), bytes.size());
        fill += bytes.size();
        return true;
    }
    // The call gets fill by address and lowers it by what it consumed. What is left must move to
    // the front, because the next take starts at buf again.
    int take() { return rnet_ws_take_frame(buf, &fill, text, sizeof text); }
};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WsLobbyFrames, TwoFramesInOneReceiveComeOutInOrderAndASplitOneWhenWhole) {
    LobbyBuffer lb;
    const std::string long_text(300, 'L');
    ASSERT_TRUE(lb.append(server_frame(0x81, "first") + server_frame(0x81, long_text) + server_frame(0x81, "")));
    ASSERT_EQ(lb.take(), RNET_WS_FRAME_TEXT);
    EXPECT_STREQ(lb.text, "first");
    ASSERT_EQ(lb.take(), RNET_WS_FRAME_TEXT);
    EXPECT_EQ(lb.text, long_text);
    ASSERT_EQ(lb.take(), RNET_WS_FRAME_TEXT);
    // An empty message is still a TEXT frame, which the return code tells apart from a buffer with
    // no whole frame.
    EXPECT_STREQ(lb.text, "");
    EXPECT_EQ(lb.take(), RNET_WS_FRAME_NEED_MORE);
    EXPECT_EQ(lb.fill, 0u);

    const std::vector<uint8_t> frame = server_frame(0x81, long_text);
    // The frame is 4 + 300 bytes. The cuts fall inside the first two bytes, inside the 16-bit
    // length and inside the payload; each time the partial bytes must stay in place for the second
    // append to complete them.
    for (size_t cut : {1, 3, 100}) {
        LobbyBuffer split;
        ASSERT_TRUE(split.append(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(cut))));
        EXPECT_EQ(split.take(), RNET_WS_FRAME_NEED_MORE) << cut;
        ASSERT_TRUE(split.append(std::vector<uint8_t>(frame.begin() + static_cast<long>(cut), frame.end())));
        ASSERT_EQ(split.take(), RNET_WS_FRAME_TEXT) << cut;
        EXPECT_EQ(split.text, long_text);
    }
}

TEST(WsLobbyFrames, TheLongestMessageFillsTheBufferAndOneMoreNeverCompletes) {
    LobbyBuffer fits;
    // A 4-byte header and 4092 bytes of text make 4096, the whole buffer.
    ASSERT_TRUE(fits.append(server_frame(0x81, std::string(4092, 'm'))));
    EXPECT_EQ(fits.fill, kRNetWsLobbyBufferBytes);
    ASSERT_EQ(fits.take(), RNET_WS_FRAME_TEXT);
    EXPECT_EQ(std::strlen(fits.text), 4092u);

    LobbyBuffer too_long;
    const std::vector<uint8_t> frame = server_frame(0x81, std::string(4093, 'm'));
    // This frame is 4097 bytes long, so its last byte can't be appended and the reader would ask
    // for more forever.
    ASSERT_TRUE(too_long.append(std::vector<uint8_t>(frame.begin(), frame.begin() + kRNetWsLobbyBufferBytes)));
    EXPECT_EQ(too_long.take(), RNET_WS_FRAME_NEED_MORE);
    EXPECT_EQ(too_long.fill, kRNetWsLobbyBufferBytes);  // the pump sees a full buffer and drops the connection
}

TEST(WsLobbyFrames, MaskedOrLongFormFramesEmptyTheBufferPingsAreSkippedCloseEnds) {
    // 0x85 is the mask bit with length 5, and 127 announces a 64-bit length. With 0x85 the eleven
    // bytes are a complete masked frame (2 + 4 + 5), so it is dropped for its mask and not for
    // being short. The valid frame behind it is lost as well.
    for (uint8_t second : {uint8_t{0x85}, uint8_t{127}}) {
        LobbyBuffer lb;
        std::vector<uint8_t> bad{0x81, second, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ASSERT_TRUE(lb.append(bad + server_frame(0x81, "behind")));
        EXPECT_EQ(lb.take(), RNET_WS_FRAME_DISCARDED);
        EXPECT_EQ(lb.fill, 0u);
    }
    LobbyBuffer lb;
    // Each call consumes one frame, skipped or not, so the ping and the binary frame take a call
    // each before the text appears.
    ASSERT_TRUE(lb.append(server_frame(0x89, "ping?") + server_frame(0x82, "bin") + server_frame(0x81, "after") +
                          server_frame(0x88, "\x03\xe8") + server_frame(0x81, "late")));
    EXPECT_EQ(lb.take(), RNET_WS_FRAME_SKIPPED);
    EXPECT_EQ(lb.take(), RNET_WS_FRAME_SKIPPED);
    ASSERT_EQ(lb.take(), RNET_WS_FRAME_TEXT);
    EXPECT_STREQ(lb.text, "after");
    EXPECT_EQ(lb.take(), RNET_WS_FRAME_CLOSE);
    EXPECT_EQ(lb.fill, server_frame(0x81, "late").size());  // the close frame itself is gone
}

TEST(WsReadText, ReadsOneFrameSkipsPingsAndReportsClose) {
    StreamPair pair;
    // Without this, a read on a socket with no data would wait instead of returning 0.
    ASSERT_EQ(rnet_os_set_nonblocking(pair.client), 0);
    char buf[256];
    // Starts at a value the reader doesn't report, which proves that it writes 0 for an open
    // connection.
    int closed = -1;
    EXPECT_EQ(rnet_ws_read_text(pair.client, buf, sizeof buf, &closed), 0);
    EXPECT_EQ(closed, 0);
    pair.write({0x81});  // half a header is left where it is
    EXPECT_EQ(rnet_ws_read_text(pair.client, buf, sizeof buf, &closed), 0);
    pair.write({0x05, 'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(rnet_ws_read_text(pair.client, buf, sizeof buf, &closed), 5);
    EXPECT_STREQ(buf, "hello");
    // A masked frame is unmasked; a ping is consumed without an answer.
    pair.write(server_frame(0x89, "p"));
    EXPECT_EQ(rnet_ws_read_text(pair.client, buf, sizeof buf, &closed), 0);
    // 0x82 is the mask bit with length 2, followed by the key 1, 2, 3, 4; the two letters are
    // XORed with its first two bytes.
    pair.write({0x81, 0x82, 1, 2, 3, 4, 'o' ^ 1, 'k' ^ 2});
    EXPECT_EQ(rnet_ws_read_text(pair.client, buf, sizeof buf, &closed), 2);
    EXPECT_STREQ(buf, "ok");
    EXPECT_TRUE(pair.read_all_waiting().empty());
    pair.write(server_frame(0x81, std::string(10, 'z')));
    EXPECT_EQ(rnet_ws_read_text(pair.client, buf, 10, &closed), -1);  // needs room for the NUL
    // A new pair keeps the frame refused above out of this check. The return value is -1 for both,
    // and closed is what tells a close from an error.
    StreamPair closing;
    closing.write(server_frame(0x88, ""));
    EXPECT_EQ(rnet_ws_read_text(closing.client, buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1);
}

TEST(WsOutbox, AFullSocketKeepsTheRestAndNeverInterleavesFrames) {
    StreamPair pair;
    // Twelve frames of 20008 bytes are far more than this send buffer takes, so the outbox has to
    // hold a remainder.
    const int small = 4096;
    ::setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_EQ(rnet_os_set_nonblocking(pair.client), 0);
    RNetWsOutbox box;
    std::vector<std::string> texts;
    // Each text has its own letter, so a piece of one frame inside another would show in the
    // comparison.
    for (int i = 0; i < 12; ++i) texts.push_back(std::string(20000, static_cast<char>('a' + i)));
    // 0 means sent or queued: the call succeeds even when the socket takes only part of the frame.
    for (const std::string& t : texts) ASSERT_EQ(rnet_ws_outbox_send_text(&box, pair.client, t.c_str()), 0);
    EXPECT_FALSE(box.bytes.empty());  // the socket could not take it all
    std::vector<uint8_t> stream;
    // One thread plays both sides: each drain makes room for the next flush, which returns 0 once
    // the box is empty. The round limit keeps a stuck outbox from hanging the test.
    for (int round = 0; round < 10000 && rnet_ws_outbox_flush(&box, pair.client) != 0; ++round) {
        const std::vector<uint8_t> got = pair.read_all_waiting();
        stream.insert(stream.end(), got.begin(), got.end());
    }
    // The flush that ends the loop may have just written bytes, and the loop body doesn't run
    // again to read them.
    const std::vector<uint8_t> rest = pair.read_all_waiting();
    stream.insert(stream.end(), rest.begin(), rest.end());
    size_t pos = 0;
    for (const std::string& t : texts) {
        ASSERT_LT(pos + 8, stream.size());
        // 20000 is above 125, so each header is 8 bytes long with the length in bytes 2 and 3:
        // 0x4E, 0x20.
        const size_t len = (size_t{stream[pos + 2]} << 8) | stream[pos + 3];
        ASSERT_EQ(len, t.size());
        size_t header = 0;
        EXPECT_EQ(unmask_client_frame(std::vector<uint8_t>(stream.begin() + static_cast<long>(pos),
                                                           stream.begin() + static_cast<long>(pos + 8 + len)),
                                      &header),
                  t);
        pos += 8 + len;
    }
    EXPECT_EQ(pos, stream.size());
}

// The real handshake against a WebSocket server of another implementation, and a write after it has
// gone: the write fails and the process lives on.
TEST(WsClient, TalksToAWebSocketServerAndSurvivesItsGoing) {
    // Declared before the server so that it is destroyed after it, since the server's log lies in
    // this folder.
    tessaly_test::TempDir dir;
    ServiceProcess server;
    ASSERT_TRUE(server.start("/usr/bin/python3",
                             {(tessaly_test::source_dir() / "tests/common/lobby_server.py").string(), "--mode", "echo"},
                             dir.path() / "server.log", true));
    const std::string line = server.read_line(20000);
    // The server announces its own port, as in "PORT 40123"; the prefix is checked before the
    // number is parsed from offset 5.
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    const int port = std::stoi(line.substr(5));

    RNetSocket s = rnet_tcp_socket_create();
    RNetSockAddr to{};
    ASSERT_EQ(rnet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(port), &to), 0);
    ASSERT_EQ(rnet_tcp_connect_start(s, &to), 0);
    ASSERT_EQ(wait_socket_connected(s), 0);
    // Blocking from here on, so that the receive loop below waits for bytes instead of failing
    // when none have come.
    ASSERT_EQ(rnet_tcp_set_blocking(s, 1), 0);
    char key[kRNetWsKeyBytes];
    ASSERT_EQ(lobby_send_ws_upgrade(s, "127.0.0.1", port, "/", key), 0);
    std::string response;
    size_t body = 0;
    int rc = 0;
    // The answer may arrive in pieces, so it is collected and checked from its start after each
    // read until the result is no longer 0.
    while (rc == 0) {
        char buf[512];
        const int n = rnet_tcp_recv(s, buf, sizeof buf, nullptr);
        ASSERT_GT(n, 0);
        response.append(buf, static_cast<size_t>(n));
        rc = rnet_ws_check_upgrade_response(response.data(), response.size(), key, &body);
    }
    ASSERT_EQ(rc, 1) << response;
    EXPECT_EQ(body, response.size());

    // 326 bytes in all, so the message and its echo both need the 16-bit length form.
    const std::string message = "{\"type\":\"hello\",\"name\":\"" + std::string(300, 'n') + "\"}";
    ASSERT_EQ(rnet_ws_write_text(s, message.c_str(), 1), 0);
    std::vector<char> echoed(4096);
    ASSERT_EQ(rnet_os_poll_recv(s, 10000), 1);
    // A caller that doesn't care about a close may pass null for the last argument.
    EXPECT_EQ(rnet_ws_read_text(s, echoed.data(), echoed.size(), nullptr), static_cast<int>(message.size()));
    EXPECT_EQ(std::string(echoed.data()), message);

    ASSERT_EQ(rnet_ws_write_text(s, "close", 1), 0);
    int closed = 0;
    ASSERT_EQ(rnet_os_poll_recv(s, 10000), 1);
    EXPECT_EQ(rnet_ws_read_text(s, echoed.data(), echoed.size(), &closed), -1);
    EXPECT_EQ(closed, 1);
    server.stop();
    int result = 0;
    // The first write after the peer has gone can still succeed, because TCP learns of it only
    // from the peer's reply. The loop therefore repeats until a write fails, for at most 100 tries
    // with 10 ms between them.
    for (int i = 0; i < 100 && result == 0; ++i) {
        result = rnet_ws_write_text(s, "anyone?", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, -1);
    rnet_os_socket_destroy(&s);
}

}  // namespace
