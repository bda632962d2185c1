// The mod archives' own ZIP reader and RFC 1951 inflater: one archive wholly in memory, stored and deflated
// entries only, every size, name and checksum checked before a byte is handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace TessalyV4 {

inline constexpr size_t kMaxZipEntries = 4096;
// The sum of the declared uncompressed sizes of all entries.
inline constexpr uint64_t kMaxZipExpandedBytes = 268'435'456;

inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;

// One central-directory entry, as the archive declares it.
struct ZipEntry {
    std::string name;  // backslashes turned into '/'
    uint16_t method = kZipStored;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_offset = 0;
    bool directory = false;  // the name ended with '/'
};

// The central directory of a whole archive, in archive order. Fails with "not a ZIP archive", "ZIP end
// record is missing", "ZIP central directory is invalid", "archive root does not contain manifest.toml" (no
// entry at all), "ZIP entry record is invalid", "encrypted ZIP entries are not supported", "ZIP compression
// method is not supported", "ZIP entry name is truncated", "unsafe ZIP path: <name>" or "expanded archive
// exceeds the size limit".
bool zip_read_directory(const ModBytes& archive, std::vector<ZipEntry>& entries, std::string* error);

// The bytes of one file entry, inflated or stored, of exactly its declared size and CRC-32. Fails with "ZIP
// local entry is invalid", "ZIP entry payload is invalid", "cannot inflate ZIP entry: <name>", "stored ZIP
// entry has inconsistent size" or "ZIP entry checksum failed: <name>".
bool zip_entry_data(const ModBytes& archive, const ZipEntry& entry, ModBytes& out, std::string* error);

// ---- the inflater ----

// Reads bits least significant first, refilled byte by byte from [data, end).
struct InflateBits {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t buffer = 0;
    unsigned count = 0;  // bits held in buffer

    InflateBits(const uint8_t* data, size_t size) : next(data), end(data + size) {}
    // False when the input ends first.
    bool need(unsigned n) {
        while (count < n) {
            if (next == end) return false;
            buffer |= uint64_t(*next++) << count;
            count += 8;
        }
        return true;
    }
    bool take(unsigned n, uint32_t& value) {
        if (!need(n)) return false;
        value = uint32_t(buffer & ((uint64_t(1) << n) - 1));
        buffer >>= n;
        count -= n;
        return true;
    }
};

inline constexpr unsigned kHuffmanMaxBits = 15;
inline constexpr unsigned kHuffmanFastBits = 10;
inline constexpr size_t kHuffmanMaxSymbols = 320;

// A canonical Huffman code: the number of codes of each length and the symbols ordered by code length, then
// by value; plus a lookup of the codes up to kHuffmanFastBits long by their next input bits.
struct HuffmanTable {
    uint16_t counts[kHuffmanMaxBits + 1] = {};
    uint16_t symbols[kHuffmanMaxSymbols] = {};
    uint16_t fast[1u << kHuffmanFastBits] = {};  // symbol + 1 in the low 10 bits, code length above; 0: none
};

// False when a length exceeds 15, every length is 0, or the lengths over-subscribe the code space; an
// incomplete code is accepted.
bool build_huffman(const uint8_t* lengths, size_t count, HuffmanTable& table);
// False when the input ends or the next bits are no code of the table (after at most 15 bits).
bool decode_symbol(InflateBits& bits, const HuffmanTable& table, int& symbol);

// One raw deflate stream that must decode to exactly `declared_size` bytes.
bool inflate_raw(const uint8_t* data, size_t size, size_t declared_size, ModBytes& out);

}  // namespace TessalyV4
