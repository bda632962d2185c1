// SHA-1 and base64 for the WebSocket opening handshake, where the server proves it read our key. SHA-1 is
// broken for signatures; here it only answers a fixed challenge, as the WebSocket protocol requires.
#pragma once

#include <cstddef>
#include <cstdint>

struct RNetSha1State {
    uint32_t h[5];
};

constexpr size_t kRNetSha1DigestBytes = 20;

// The initial hash value.
void rnet_sha1_init(RNetSha1State* state);
// Folds one 64-byte block into the state.
void sha1_process(RNetSha1State* state, const uint8_t block[64]);
// The digest of len bytes at data (null only with len 0).
void rnet_sha1(const void* data, size_t len, uint8_t digest[kRNetSha1DigestBytes]);

// Standard base64 with "=" padding, NUL-terminated: the text length, or -1 when out (cap bytes) is too small.
int rnet_base64_encode(const uint8_t* data, size_t len, char* out, size_t cap);
