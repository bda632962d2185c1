// CRC-32 (reflected, polynomial 0xEDB88320: the checksum of zlib and PNG), shared by the whole program.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a raw CRC-32 register over `len` bytes. No inversion on entry or exit: a caller that runs it
// over several pieces starts from 0xFFFFFFFF and complements the final register itself.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);

// The standard CRC-32 of one buffer: ~crc32_update(0xFFFFFFFF, data, len). 0 for an empty buffer.
uint32_t crc32_compute(const void* data, size_t len);

// The register is linear in what it was fed: the raw register of A followed by `len` more bytes is
// crc32_advance(register of A, len) XOR the register of those bytes fed from 0. So the CRC-32 of a long
// block can be kept from the registers of its pieces, each read again only when it changed.
// A precomputed advance over `len` bytes, for repeated use with crc32_apply_advance.
uint32_t crc32_advance_op(uint64_t len);
uint32_t crc32_apply_advance(uint32_t crc, uint32_t op);
inline uint32_t crc32_advance(uint32_t crc, uint64_t len) { return crc32_apply_advance(crc, crc32_advance_op(len)); }
