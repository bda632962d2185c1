// The lobby's WebSocket client: the opening handshake, text frames out (masked, as a client must) and the
// cutting of server frames out of a receive buffer. Only unfragmented text frames carry data; pings are
// never answered and there is no TLS, so everything on the connection, passwords included, travels in
// clear. Payloads are never logged.
#pragma once

#include "net/rnet_platform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr char kRNetWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kRNetWsKeyBytes = 25;      // 24 base64 characters and a NUL
constexpr size_t kRNetWsAcceptBytes = 29;   // 28 base64 characters and a NUL
constexpr size_t kRNetWsMaxTextBytes = 65535;
constexpr size_t kRNetWsLobbyBufferBytes = 4096;
constexpr int kRNetWsConnectTimeoutMs = 3000;

// A fresh Sec-WebSocket-Key: 16 random bytes in base64. 0, or -1 when the random source fails.
int rnet_ws_make_key(char key[kRNetWsKeyBytes]);
// The Sec-WebSocket-Accept value for key: 0, or -1 for a null argument or a key of 92 characters or more.
int rnet_ws_accept_key(const char* key, char out[kRNetWsAcceptBytes]);

// Sends the upgrade request for path on host:port with a fresh key (written to key_out) in one send on a
// blocking socket: 0, or -4 when the key or the send failed.
int lobby_send_ws_upgrade(RNetSocket s, const char* host, int port, const char* path, char key_out[kRNetWsKeyBytes]);
// Waits up to 3 s for a non-blocking connect to finish: 0 connected, else -1.
int wait_socket_connected(RNetSocket s);

// The server's answer to the upgrade request, as much as has arrived: 0 while the blank line that ends it
// has not come, 1 for a status 101 whose Sec-WebSocket-Accept matches key (*body_offset is where the
// bytes after the blank line start), -1 for any other answer.
int rnet_ws_check_upgrade_response(const char* response, size_t len, const char* key, size_t* body_offset);

// One text frame of text (at most 65535 bytes), with a fresh masking key when mask is set. Waits for room
// to write when the socket is non-blocking, so a frame is never left half-written unless the connection
// is stuck: 0 when all of it went, -1 otherwise (a null or over-long text sends nothing).
int rnet_ws_write_text(RNetSocket s, const char* text, int mask);
// Reads one frame straight from the socket: the payload length of a text frame (NUL-terminated in buf),
// 0 when no whole header is waiting or a ping was consumed, -1 for a close frame, another opcode, a frame
// that does not fit cap, or a socket error. *closed is 1 when the peer closed or sent a close frame.
int rnet_ws_read_text(RNetSocket s, char* buf, size_t cap, int* closed);

// What rnet_ws_take_frame found at the front of a lobby receive buffer.
enum RNetWsFrame : int {
    RNET_WS_FRAME_NEED_MORE = 0,  // no whole frame yet
    RNET_WS_FRAME_TEXT = 1,       // a text message is in text
    RNET_WS_FRAME_SKIPPED = 2,    // a ping, binary or continuation frame was removed
    RNET_WS_FRAME_CLOSE = 3,      // a close frame was removed: the connection is to be dropped
    RNET_WS_FRAME_DISCARDED = 4,  // a masked or 64-bit-length frame: the whole buffer was emptied
};
// Takes the first frame out of buf (fill bytes, moved down after it). text must hold 4096 bytes; a text
// payload is copied with a NUL.
int rnet_ws_take_frame(uint8_t* buf, uint64_t* fill, char* text, size_t text_cap);

// Frames waiting for room on a non-blocking socket. A frame is sent whole or kept whole: what a send
// could not take now goes out before any later frame, so the stream never holds half a frame followed by
// another.
struct RNetWsOutbox {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
};
constexpr size_t kRNetWsOutboxBytes = 262144;
// Frames text (masked) and sends what the socket takes, keeping the rest: 0, or -1 when the text is null
// or too long, or the socket failed or the backlog would pass kRNetWsOutboxBytes (drop the connection).
int rnet_ws_outbox_send_text(RNetWsOutbox* box, RNetSocket s, const char* text);
// Sends what is waiting: 0 when nothing is left, 1 while some still waits, -1 when the socket failed.
int rnet_ws_outbox_flush(RNetWsOutbox* box, RNetSocket s);
