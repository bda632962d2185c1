// CRC-32 (reflected, polynomial 0xEDB88320: the checksum of zlib and PNG), shared by the whole program.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a raw CRC-32 register over `len` bytes. No inversion on entry or exit: a caller that runs it
// over several pieces starts from 0xFFFFFFFF and complements the final register itself.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);

// The standard CRC-32 of one buffer: ~crc32_update(0xFFFFFFFF, data, len). 0 for an empty buffer.
uint32_t crc32_compute(const void* data, size_t len);
