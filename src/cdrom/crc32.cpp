#include "cdrom/crc32.h"

#include <zlib.h>

// zlib's CRC-32 is the same checksum; its register is kept inverted, so a raw register goes in and comes out
// complemented.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    if (len == 0) return crc;
    return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), len));
}

uint32_t crc32_compute(const void* data, size_t len) { return ~crc32_update(0xFFFFFFFFu, data, len); }

// Appending `len` zero bytes to a raw register multiplies it by x^(8 len) modulo the polynomial, which is what
// zlib's combination applies to its first CRC (the second, 0 here, is added as it is).
uint32_t crc32_advance_op(uint64_t len) { return static_cast<uint32_t>(crc32_combine_gen64(static_cast<z_off64_t>(len))); }

uint32_t crc32_apply_advance(uint32_t crc, uint32_t op) { return static_cast<uint32_t>(crc32_combine_op(crc, 0, op)); }
