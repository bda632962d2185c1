// The cartridge consoles' digests: CRC-32, SHA-256 and SHA-1 over whole in-memory buffers, the SHA-1's
// text form, and which part of a cartridge image the launcher hashes. CRC-32 and SHA-256 are the disc
// subsystem's; SHA-1 lives here.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSha1Bytes = 20;
inline constexpr size_t kSha1HexChars = 40;   // plus a NUL: 41-byte buffers
inline constexpr size_t kSha256Bytes = 32;

// CRC-32/ISO-HDLC (zlib's): 0 for an empty buffer.
uint32_t recompui_crc32_compute(const void* data, size_t len);
void recompui_sha256_compute(const void* data, size_t len, uint8_t out[32]);
void recompui_sha1_compute(const void* data, size_t len, uint8_t out[20]);
// 40 lower-case hexadecimal digits, high nibble first, and a NUL.
void recompui_sha1_hex(const uint8_t digest[20], char out[41]);

// The bytes in front of a cartridge image that are not part of the game: the 16-byte iNES header of an
// NES file ("NES" 0x1A, more than 16 bytes), else a 512-byte copier header when the size modulo 1024 is
// 512; 0 when neither.
size_t cart_hash_header_bytes(const uint8_t* data, size_t size);
