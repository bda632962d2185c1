/*
 * Builds the whole image in memory, then writes the signature and the three chunks IHDR, IDAT and
 * IEND. The pixels are first copied into raw with a filter byte before each row, then wrapped as a
 * zlib stream: header, stored blocks, Adler-32. write_chunk adds the length and CRC that frame
 * each chunk.
 */
#include "debug/png_write.h"

#include <cstring>
#include <new>
#include <vector>

#include "cdrom/crc32.h"

namespace {

constexpr u8 kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kStoredBlockMax = 65535;
constexpr u32 kAdlerModulus = 65521;
// Read as one big-endian number, 0x7801 is 31 * 991; zlib requires these two bytes to be a
// multiple of 31.
constexpr u8 kZlibHeader[2] = {0x78, 0x01};
constexpr u8 kColourTypeRgb = 2;

void put_be32(std::vector<u8>& out, u32 v) {
    const u8 b[4] = {static_cast<u8>(v >> 24), static_cast<u8>(v >> 16), static_cast<u8>(v >> 8), static_cast<u8>(v)};
    out.insert(out.end(), b, b + 4);
}

// The CRC covers the type and the data but not the length. It starts from all ones and is stored
// inverted, and an empty chunk such as IEND still gets one over its type.
void write_chunk(std::FILE* file, const char type[4], const std::vector<u8>& data) {
    std::vector<u8> head;
    put_be32(head, static_cast<u32>(data.size()));
    std::fwrite(head.data(), 1, head.size(), file);
    std::fwrite(type, 1, 4, file);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
    u32 crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (!data.empty()) crc = crc32_update(crc, data.data(), data.size());
    std::vector<u8> tail;
    put_be32(tail, ~crc);
    std::fwrite(tail.data(), 1, tail.size(), file);
}

}  // namespace

int png_write_rgb(std::FILE* file, const u8* pixels, int width, int height) {
    if (!file || width <= 0 || height <= 0) return 0;
    const size_t row_bytes = static_cast<size_t>(width) * 3 + 1;  // filter byte 0, then the row
    const size_t raw_bytes = row_bytes * static_cast<size_t>(height);
    // Rounds up: 320 x 240 gives rows of 961 bytes, 230640 in all, so 4 blocks, the last one of
    // 34035 bytes.
    const size_t blocks = (raw_bytes + kStoredBlockMax - 1) / kStoredBlockMax;
    try {
        std::vector<u8> raw(raw_bytes);
        for (int y = 0; y < height; ++y) {
            u8* row = raw.data() + row_bytes * static_cast<size_t>(y);
            row[0] = 0;
            std::memcpy(row + 1, pixels + (row_bytes - 1) * static_cast<size_t>(y), row_bytes - 1);
        }
        std::vector<u8> idat;
        idat.reserve(2 + raw_bytes + blocks * 5 + 4);
        idat.insert(idat.end(), kZlibHeader, kZlibHeader + 2);
        for (size_t at = 0; at < raw_bytes; at += kStoredBlockMax) {
            const size_t len = raw_bytes - at < kStoredBlockMax ? raw_bytes - at : kStoredBlockMax;
            const bool last = at + len == raw_bytes;
            // A stored block carries its length twice, plain and inverted, low byte first, unlike
            // PNG's own big-endian fields.
            const u16 n = static_cast<u16>(len), nn = static_cast<u16>(~n);
            const u8 head[5] = {static_cast<u8>(last ? 1 : 0), static_cast<u8>(n), static_cast<u8>(n >> 8),
                                static_cast<u8>(nn), static_cast<u8>(nn >> 8)};
            idat.insert(idat.end(), head, head + 5);
            idat.insert(idat.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                        raw.begin() + static_cast<std::ptrdiff_t>(at + len));
        }
        u32 a = 1, b = 0;
        for (const u8 byte : raw) {
            // Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half of
            // the checksum.
            a = (a + byte) % kAdlerModulus;
            b = (b + a) % kAdlerModulus;
        }
        put_be32(idat, b << 16 | a);

        std::vector<u8> ihdr;
        put_be32(ihdr, static_cast<u32>(width));
        put_be32(ihdr, static_cast<u32>(height));
        // Bit depth 8, colour type, then the standard compression and filter methods and no
        // interlacing.
        const u8 tail[5] = {8, kColourTypeRgb, 0, 0, 0};
        ihdr.insert(ihdr.end(), tail, tail + 5);

        std::fwrite(kPngSignature, 1, sizeof kPngSignature, file);
        write_chunk(file, "IHDR", ihdr);
        write_chunk(file, "IDAT", idat);
        write_chunk(file, "IEND", {});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}
