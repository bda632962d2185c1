/*
 * Speaks the client side of WebSocket over an open TCP socket: it sends the upgrade request,
 * checks the answer, then exchanges frames. The key written with the request must be kept until
 * the answer is checked, because the expected accept value is computed from it. Outgoing text is
 * framed in one place and then either written at once, waiting for room, or queued in an outbox
 * that never waits. The waiting writer must not be used while the outbox holds a remainder, or its
 * frame would land inside a half-sent one. Incoming frames are read from the socket directly or
 * cut from a buffer the caller fills.
 */
#include "net/rnet_ws.h"

#include "net/rnet_sha1.h"
#include "net/rnet_tcp.h"

#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The final-fragment bit 0x80 together with the text opcode 1.
constexpr uint8_t kFinText = 0x81;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kOpcodeText = 1;
constexpr uint8_t kOpcodeClose = 8;
constexpr uint8_t kOpcodePing = 9;
// Length codes up to 125 are the length itself; 126 announces a 16-bit length after the header and
// 127 a 64-bit one.
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;
constexpr size_t kUpgradeRequestBytes = 512;
// How long a blocked writer waits for the server to take more before it gives the connection up.
constexpr int kWriteStallMs = 2000;

// The frame of text (header, masking key, masked payload) appended to out: false for a null or too
// long text or a failing random source.
bool build_text_frame(const char* text, bool mask, std::vector<uint8_t>* out) {
    if (!text) return false;
    const size_t len = std::strlen(text);
    // The limit is the largest 16-bit length, so the 64-bit form is never needed.
    if (len > kRNetWsMaxTextBytes) return false;
    uint8_t key[4] = {};
    // The last check that can fail comes before the first push, so a false result leaves out
    // unchanged.
    if (mask && rnet_os_random_bytes(key, sizeof key) != 0) return false;
    const uint8_t mask_bit = mask ? kMaskBit : 0;
    out->push_back(kFinText);
    // With masking, 5 bytes give the single length byte 0x85, while 300 bytes give 0xFE, 0x01,
    // 0x2C: the 16-bit length is sent high byte first.
    if (len < kLength16) {
        out->push_back(static_cast<uint8_t>(mask_bit | len));
    } else {
        out->push_back(static_cast<uint8_t>(mask_bit | kLength16));
        out->push_back(static_cast<uint8_t>(len >> 8));
        out->push_back(static_cast<uint8_t>(len));
    }
    if (mask) out->insert(out->end(), key, key + 4);
    // The key index counts from the first payload byte, not from the start of the frame or of out.
    const size_t start = out->size();
    out->insert(out->end(), text, text + len);
    if (mask)
        for (size_t i = 0; i < len; ++i) (*out)[start + i] ^= key[i % 4];
    return true;
}

// Sends all of data, waiting for room on a non-blocking socket: false when the socket failed or stayed
// full for kWriteStallMs.
bool send_all(RNetSocket s, const uint8_t* data, size_t len) {
    while (len > 0) {
        int would_block = 0;
        const int n = rnet_tcp_send(s, data, len, &would_block);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        // The limit applies to each stall, not to the whole transfer: a peer that keeps taking a
        // little can hold this loop far longer than kWriteStallMs.
        if (!would_block || rnet_tcp_poll_send(s, kWriteStallMs) != 1) return false;
    }
    return true;
}

// Receives exactly len bytes, waiting for each piece: false on a close or an error.
bool recv_exact(RNetSocket s, uint8_t* buf, size_t len) {
    while (len > 0) {
        int would_block = 0;
        const int n = rnet_tcp_recv(s, buf, len, &would_block);
        if (n > 0) {
            buf += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        // Bytes already taken are not put back, so after a false result the stream is out of step
        // and cannot be read further.
        if (!would_block || rnet_os_poll_recv(s, kWriteStallMs) != 1) return false;
    }
    return true;
}

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

}  // namespace

int rnet_ws_make_key(char key[kRNetWsKeyBytes]) {
    uint8_t raw[16];
    if (!key || rnet_os_random_bytes(raw, sizeof raw) != 0) return -1;
    // Base64 turns each started group of 3 bytes into 4 characters: 16 bytes make 6 groups, hence
    // 24.
    return rnet_base64_encode(raw, sizeof raw, key, kRNetWsKeyBytes) == 24 ? 0 : -1;
}

int rnet_ws_accept_key(const char* key, char out[kRNetWsAcceptBytes]) {
    if (!key || !out) return -1;
    char joined[128];
    const int n = std::snprintf(joined, sizeof joined, "%s%s", key, kRNetWsGuid);
    // snprintf returns the length it wanted to write, so a cut-off join is noticed. The GUID has
    // 36 characters, which leaves room for a key of 91.
    if (n < 1 || n > 127) return -1;
    uint8_t digest[kRNetSha1DigestBytes];
    rnet_sha1(joined, static_cast<size_t>(n), digest);
    return rnet_base64_encode(digest, sizeof digest, out, kRNetWsAcceptBytes) == 28 ? 0 : -1;
}

int lobby_send_ws_upgrade(RNetSocket s, const char* host, int port, const char* path, char key_out[kRNetWsKeyBytes]) {
    if (!host || !key_out || rnet_ws_make_key(key_out) != 0) return -4;
    char request[kUpgradeRequestBytes];
    const int n = std::snprintf(request, sizeof request,
                                "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                path && *path ? path : "/", host, port, key_out);
    // A request that does not fit is refused rather than sent cut off, which would lack its
    // closing blank line.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof request) return -4;
    return send_all(s, reinterpret_cast<const uint8_t*>(request), static_cast<size_t>(n)) ? 0 : -4;
}

int wait_socket_connected(RNetSocket s) { return rnet_tcp_wait_connected(s, kRNetWsConnectTimeoutMs); }

int rnet_ws_check_upgrade_response(const char* response, size_t len, const char* key, size_t* body_offset) {
    if (!response || !key) return -1;
    const std::string_view all(response, len);
    const size_t end = all.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    // Keeps the line break of the last header line, so every line ends in one and the searches
    // below always find it.
    const std::string_view head = all.substr(0, end + 2);
    size_t line_end = head.find("\r\n");
    const std::string_view status = head.substr(0, line_end);
    // "HTTP/1.1 101 Switching Protocols": the code is the second word.
    const size_t sp = status.find(' ');
    // Only the first three characters are compared here; the check after it refuses a longer word
    // such as 1012, while a bare 101 without a reason passes.
    if (sp == std::string_view::npos || trim(status.substr(sp + 1)).substr(0, 3) != "101") return -1;
    const std::string_view after_code = trim(status.substr(sp + 1)).substr(3);
    if (!after_code.empty() && after_code.front() != ' ') return -1;
    char expected[kRNetWsAcceptBytes];
    if (rnet_ws_accept_key(key, expected) != 0) return -1;
    bool accepted = false;
    for (size_t pos = line_end + 2; pos < head.size();) {
        const size_t next = head.find("\r\n", pos);
        const std::string_view line = head.substr(pos, next - pos);
        pos = next + 2;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim(line.substr(0, colon));
        constexpr std::string_view kAccept = "Sec-WebSocket-Accept";
        // Header names ignore case, but the value is compared exactly because base64 is
        // case-sensitive. If the header is repeated, the last one decides.
        if (name.size() == kAccept.size() && ::strncasecmp(name.data(), kAccept.data(), kAccept.size()) == 0)
            accepted = trim(line.substr(colon + 1)) == expected;
    }
    if (!accepted) return -1;
    // Skips the four bytes of the blank-line mark. The offset equals len when no frame bytes came
    // along with the answer.
    if (body_offset) *body_offset = end + 4;
    return 1;
}

int rnet_ws_write_text(RNetSocket s, const char* text, int mask) {
    std::vector<uint8_t> frame;
    if (!build_text_frame(text, mask != 0, &frame)) return -1;
    return send_all(s, frame.data(), frame.size()) ? 0 : -1;
}

int rnet_ws_read_text(RNetSocket s, char* buf, size_t cap, int* closed) {
    if (closed) *closed = 0;
    if (!buf) return -1;
    uint8_t header[2];
    int would_block = 0;
    // Peek first, so a header of which only one byte has come is left where it is.
    const ssize_t peeked = ::recv(static_cast<int>(s), header, 2, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) {
        if (closed) *closed = 1;
        return -1;
    }
    // Nothing waiting or an interrupted call is no failure; the caller simply tries again later.
    if (peeked < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    if (peeked < 2) return 0;
    if (rnet_tcp_recv(s, header, 2, &would_block) != 2) return -1;
    const uint8_t opcode = header[0] & 0x0F;
    const bool masked = (header[1] & kMaskBit) != 0;
    uint64_t len = header[1] & 0x7F;
    if (opcode == kOpcodeClose) {
        if (closed) *closed = 1;
        return -1;
    }
    if (len == kLength64) return -1;
    if (len == kLength16) {
        uint8_t ext[2];
        // Only the first two bytes are awaited without blocking. From here the rest of the frame
        // is waited for, up to kWriteStallMs for each missing piece.
        if (!recv_exact(s, ext, 2)) return -1;
        len = (uint64_t{ext[0]} << 8) | ext[1];
    }
    uint8_t key[4] = {};
    if (masked && !recv_exact(s, key, 4)) return -1;
    if (opcode == kOpcodePing) {
        uint8_t scratch[125];
        // The ping's payload is read and thrown away so that the next read starts at a frame
        // header. Control frames carry at most 125 bytes, so a longer one is an error.
        return len <= sizeof scratch && recv_exact(s, scratch, len) ? 0 : -1;
    }
    if (opcode != kOpcodeText) return -1;
    // One byte more than the payload is needed for the NUL. On refusal the payload stays unread,
    // so the connection cannot be used further.
    if (cap < len + 1) return -1;
    auto* out = reinterpret_cast<uint8_t*>(buf);
    if (!recv_exact(s, out, len)) return -1;
    if (masked)
        for (uint64_t i = 0; i < len; ++i) out[i] ^= key[i % 4];
    buf[len] = '\0';
    return static_cast<int>(len);
}

int rnet_ws_take_frame(uint8_t* buf, uint64_t* fill, char* text, size_t text_cap) {
    // NEED_MORE leaves buf and fill untouched, so the caller appends more bytes and calls again.
    // Each call removes at most one frame, so a caller repeats it until this result comes.
    if (!buf || !fill || *fill < 2) return RNET_WS_FRAME_NEED_MORE;
    const uint8_t opcode = buf[0] & 0x0F;
    const uint8_t code = buf[1] & 0x7F;
    // A server never masks and the lobby never sends 64-bit lengths: such a stream cannot be trusted to
    // stay in step, so nothing more is read from what has arrived.
    if ((buf[1] & kMaskBit) || code == kLength64) {
        *fill = 0;
        return RNET_WS_FRAME_DISCARDED;
    }
    uint64_t header = 2, len = code;
    if (code == kLength16) {
        if (*fill < 4) return RNET_WS_FRAME_NEED_MORE;
        header = 4;
        len = (uint64_t{buf[2]} << 8) | buf[3];
    }
    const uint64_t total = header + len;
    if (*fill < total) return RNET_WS_FRAME_NEED_MORE;
    int result = RNET_WS_FRAME_SKIPPED;
    // A text that does not fit text_cap with its NUL is still removed below, but reported as
    // skipped.
    if (opcode == kOpcodeText && text && text_cap > len) {
        std::memcpy(text, buf + header, len);
        text[len] = '\0';
        result = RNET_WS_FRAME_TEXT;
    } else if (opcode == kOpcodeClose) {
        result = RNET_WS_FRAME_CLOSE;
    }
    // The ranges may overlap, hence memmove. With 10 bytes held and a 5-byte text in front, total
    // is 7 and the last 3 bytes move to the start.
    std::memmove(buf, buf + total, *fill - total);
    *fill -= total;
    return result;
}

int rnet_ws_outbox_flush(RNetWsOutbox* box, RNetSocket s) {
    if (!box) return -1;
    while (box->sent < box->bytes.size()) {
        int would_block = 0;
        const int n = rnet_tcp_send(s, box->bytes.data() + box->sent, box->bytes.size() - box->sent, &would_block);
        if (n > 0) {
            box->sent += static_cast<size_t>(n);
            continue;
        }
        // The offset in sent is kept, so the next flush resumes at the exact byte where the socket
        // stopped.
        return would_block ? 1 : -1;
    }
    box->bytes.clear();
    box->sent = 0;
    return 0;
}

int rnet_ws_outbox_send_text(RNetWsOutbox* box, RNetSocket s, const char* text) {
    if (!box) return -1;
    std::vector<uint8_t> frame;
    if (!build_text_frame(text, true, &frame)) return -1;
    // Only unsent bytes count towards the limit, and a refused frame leaves the queue as it was.
    if (box->bytes.size() - box->sent + frame.size() > kRNetWsOutboxBytes) return -1;
    // Drops what has already gone before appending; otherwise a backlog that never quite empties
    // would keep growing the vector.
    if (box->sent > 0) {
        box->bytes.erase(box->bytes.begin(), box->bytes.begin() + static_cast<std::ptrdiff_t>(box->sent));
        box->sent = 0;
    }
    box->bytes.insert(box->bytes.end(), frame.begin(), frame.end());
    // A flush result of 1 means bytes still wait, which counts as success here; the caller has to
    // flush again later.
    return rnet_ws_outbox_flush(box, s) < 0 ? -1 : 0;
}
