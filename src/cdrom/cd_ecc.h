// CD-ROM sector error codes: the EDC checksum and the P/Q Reed-Solomon parity of Mode 1 and Mode 2 Form 1
// frames. The CHD reader rebuilds the parity the compressor dropped; test fixtures build whole frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {

constexpr size_t kCdSyncBytes = 12;
extern const uint8_t kCdSyncPattern[kCdSyncBytes];
constexpr size_t kCdEccPOffset = 2076;  // 2 x 86 bytes
constexpr size_t kCdEccQOffset = 2248;  // 2 x 52 bytes

// Fills the P and Q parity of a 2,352-byte frame from bytes 12..2247 as they stand (a Mode 2 caller
// zeroes the 4 header bytes first, as that format requires, and restores them afterwards).
void cd_ecc_generate(uint8_t* frame);
// The 32-bit EDC (reflected CRC, polynomial 0x8001801B, no inversion) over `len` bytes.
uint32_t cd_edc_compute(const uint8_t* data, size_t len);

}  // namespace PS1
