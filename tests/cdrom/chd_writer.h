// A writer of small CHD images for the disc tests, made from the format with zlib and libzstd (chdman here
// writes neither version 3 or 4 files nor the zstd codecs): one data or audio track of raw 2,352-byte
// frames, eight frames to a hunk.
//
//   version 3, 4: one compressor for the file (deflate); every hunk is stored as the map suits it best
//                 (deflated, stored, a repeated 8-byte value, or a copy of an earlier hunk), with its CRC-32;
//   version 5:    the "cdzs" codec for even hunks and "zstd" for odd ones, with a Huffman-coded map.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace chd_writer {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFrameBytes = 2448;
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;
constexpr uint32_t kFramesPerHunk = 8;
constexpr uint32_t kHunkBytes = kFrameBytes * kFramesPerHunk;

struct Image {
    Bytes file;
    std::vector<uint64_t> hunk_offsets;  // where each hunk's stored bytes begin (0: not stored)
    std::vector<uint32_t> hunk_lengths;
    // A byte in the middle of a hunk's stored bytes, for tests that damage it.
    size_t image_hunk_byte(uint32_t hunk) const { return size_t(hunk_offsets[hunk] + hunk_lengths[hunk] / 2); }
};

inline void put_be(Bytes& b, size_t at, int bytes, uint64_t v) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[at + size_t(i)] = uint8_t(v);
}

inline void append_be(Bytes& b, int bytes, uint64_t v) {
    b.resize(b.size() + size_t(bytes));
    put_be(b, b.size() - size_t(bytes), bytes, v);
}

inline uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i]) << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

inline Bytes deflate_raw(const uint8_t* p, size_t n) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(n)));
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline Bytes zstd(const uint8_t* p, size_t n) {
    Bytes out(ZSTD_compressBound(n));
    out.resize(ZSTD_compress(out.data(), out.size(), p, n, 3));
    return out;
}

// The CHD's frames: each 2,352-byte sector followed by 96 bytes of empty subcode, the track padded to a
// multiple of four frames and the image to whole hunks. Audio is kept big-endian, as CHD stores it.
inline Bytes frames_of(const Bytes& bin, bool audio) {
    const uint32_t frames = uint32_t(bin.size() / kSectorBytes);
    const uint32_t padded = (frames + 3) / 4 * 4;
    const uint32_t hunks = (padded + kFramesPerHunk - 1) / kFramesPerHunk;
    Bytes out(size_t(hunks) * kHunkBytes, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* frame = &out[size_t(f) * kFrameBytes];
        std::memcpy(frame, &bin[size_t(f) * kSectorBytes], kSectorBytes);
        if (audio)
            for (uint32_t i = 0; i + 1 < kSectorBytes; i += 2) std::swap(frame[i], frame[i + 1]);
    }
    return out;
}

inline Bytes metadata_entry(const char* tag, const std::string& text) {
    Bytes e;
    for (int i = 0; i < 4; ++i) e.push_back(uint8_t(tag[i]));
    e.push_back(0x01);  // checksummed, as chdman marks track entries
    append_be(e, 3, text.size() + 1);
    append_be(e, 8, 0);  // no next entry
    e.insert(e.end(), text.begin(), text.end());
    e.push_back(0);
    return e;
}

inline std::string track_text(bool v2_form, bool audio, uint32_t frames) {
    std::string t = "TRACK:1 TYPE:" + std::string(audio ? "AUDIO" : "MODE2_RAW") +
                    " SUBTYPE:NONE FRAMES:" + std::to_string(frames);
    if (v2_form) t += " PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
    return t;
}

// Version 3 or 4 with deflated hunks.
inline Image make_v34(int version, const Bytes& bin, bool audio = false) {
    const Bytes data = frames_of(bin, audio);
    const uint32_t hunks = uint32_t(data.size() / kHunkBytes);
    const uint32_t header_bytes = version == 3 ? 120 : 108;
    Image img;
    Bytes& f = img.file;
    f.assign(header_bytes, 0);
    std::memcpy(f.data(), "MComprHD", 8);
    put_be(f, 8, 4, header_bytes);
    put_be(f, 12, 4, uint32_t(version));
    put_be(f, 20, 4, 1);  // zlib
    put_be(f, 24, 4, hunks);
    put_be(f, 28, 8, data.size());
    put_be(f, version == 3 ? 76 : 44, 4, kHunkBytes);
    const size_t map_at = f.size();
    f.resize(f.size() + size_t(hunks) * 16 + 16, 0);
    std::memcpy(&f[map_at + size_t(hunks) * 16], "EndOfListCookie", 16);
    put_be(f, 36, 8, f.size());  // the metadata follows the map
    const Bytes meta = metadata_entry("CHTR", track_text(false, audio, uint32_t(bin.size() / kSectorBytes)));
    f.insert(f.end(), meta.begin(), meta.end());

    img.hunk_offsets.assign(hunks, 0);
    img.hunk_lengths.assign(hunks, 0);
    for (uint32_t h = 0; h < hunks; ++h) {
        const uint8_t* hunk = &data[size_t(h) * kHunkBytes];
        const size_t e = map_at + size_t(h) * 16;
        put_be(f, e + 8, 4, crc32(0, hunk, kHunkBytes));
        bool repeats_first8 = true;
        for (uint32_t i = 8; i < kHunkBytes && repeats_first8; ++i) repeats_first8 = hunk[i] == hunk[i - 8];
        int earlier = -1;
        for (uint32_t g = 0; g < h && earlier < 0; ++g)
            if (std::memcmp(&data[size_t(g) * kHunkBytes], hunk, kHunkBytes) == 0) earlier = int(g);
        if (repeats_first8) {
            uint64_t value = 0;
            for (int i = 0; i < 8; ++i) value = (value << 8) | hunk[i];
            put_be(f, e, 8, value);
            f[e + 15] = 3;  // mini
            continue;
        }
        if (earlier >= 0) {
            put_be(f, e, 8, uint64_t(earlier));
            f[e + 15] = 4;  // self
            continue;
        }
        const Bytes packed = deflate_raw(hunk, kHunkBytes);
        // Every fifth hunk stored as it is, so that reads of both kinds are seen.
        const bool store = h % 5 == 4 || packed.size() >= kHunkBytes;
        img.hunk_offsets[h] = f.size();
        img.hunk_lengths[h] = store ? kHunkBytes : uint32_t(packed.size());
        put_be(f, e, 8, f.size());
        put_be(f, e + 12, 2, img.hunk_lengths[h] & 0xFFFF);
        f[e + 14] = uint8_t(img.hunk_lengths[h] >> 16);
        f[e + 15] = store ? 2 : 1;
        if (store) f.insert(f.end(), hunk, hunk + kHunkBytes);
        else f.insert(f.end(), packed.begin(), packed.end());
    }
    return img;
}

// MSB-first bit writer of the version 5 map.
struct BitWriter {
    Bytes bytes;
    uint64_t bits = 0;
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
        }
    }
};

// Version 5 with the zstd codecs; `compressors` may name others (their hunks are still zstd-coded), for
// tests of what is refused.
inline Image make_v5(const Bytes& bin, bool audio = false, const char* first_codec = "cdzs") {
    const Bytes data = frames_of(bin, audio);
    const uint32_t hunks = uint32_t(data.size() / kHunkBytes);
    Image img;
    Bytes& f = img.file;
    f.assign(124, 0);
    std::memcpy(f.data(), "MComprHD", 8);
    put_be(f, 8, 4, 124);
    put_be(f, 12, 4, 5);
    std::memcpy(&f[16], first_codec, 4);
    std::memcpy(&f[20], "zstd", 4);
    put_be(f, 32, 8, data.size());
    put_be(f, 56, 4, kHunkBytes);
    put_be(f, 60, 4, kFrameBytes);
    put_be(f, 48, 8, f.size());
    const Bytes meta = metadata_entry("CHT2", track_text(true, audio, uint32_t(bin.size() / kSectorBytes)));
    f.insert(f.end(), meta.begin(), meta.end());

    const uint64_t first_offset = f.size();
    std::vector<uint16_t> crcs;
    for (uint32_t h = 0; h < hunks; ++h) {
        const uint8_t* hunk = &data[size_t(h) * kHunkBytes];
        crcs.push_back(crc16(hunk, kHunkBytes));
        Bytes packed;
        if (h % 2 == 0) {
            // cdzs: no frame has its sync and parity left out (an empty bitmap), then the sector data and
            // the subcode, each zstd-compressed, the first with its length in front.
            Bytes sectors, subcode;
            for (uint32_t k = 0; k < kFramesPerHunk; ++k) {
                sectors.insert(sectors.end(), hunk + k * kFrameBytes, hunk + k * kFrameBytes + kSectorBytes);
                subcode.insert(subcode.end(), hunk + k * kFrameBytes + kSectorBytes, hunk + (k + 1) * kFrameBytes);
            }
            const Bytes base = zstd(sectors.data(), sectors.size());
            const Bytes rest = zstd(subcode.data(), subcode.size());
            packed.push_back(0);
            append_be(packed, 2, base.size());
            packed.insert(packed.end(), base.begin(), base.end());
            packed.insert(packed.end(), rest.begin(), rest.end());
        } else {
            packed = zstd(hunk, kHunkBytes);
        }
        img.hunk_offsets.push_back(f.size());
        img.hunk_lengths.push_back(uint32_t(packed.size()));
        f.insert(f.end(), packed.begin(), packed.end());
    }

    // The map: a Huffman code in which codec 0 is "0" and codec 1 is "1" (two codes of one bit), one code
    // per hunk, then each hunk's length and CRC-16.
    BitWriter bw;
    for (int node = 0; node < 16; ++node) {
        if (node < 2) {
            bw.put(1, 4);  // a length of 1 is written escaped
            bw.put(1, 4);
        } else {
            bw.put(0, 4);
        }
    }
    for (uint32_t h = 0; h < hunks; ++h) bw.put(h % 2, 1);
    constexpr int kLengthBits = 24;
    Bytes decoded;  // the map as the reader rebuilds it, for its CRC
    uint64_t offset = first_offset;
    for (uint32_t h = 0; h < hunks; ++h) {
        bw.put(img.hunk_lengths[h], kLengthBits);
        bw.put(crcs[h], 16);
        decoded.push_back(uint8_t(h % 2));
        append_be(decoded, 3, img.hunk_lengths[h]);
        append_be(decoded, 6, offset);
        append_be(decoded, 2, crcs[h]);
        offset += img.hunk_lengths[h];
    }
    put_be(f, 40, 8, f.size());
    append_be(f, 4, bw.bytes.size());
    append_be(f, 6, first_offset);
    append_be(f, 2, crc16(decoded.data(), decoded.size()));
    f.push_back(kLengthBits);
    f.push_back(0);  // self bits
    f.push_back(0);  // parent bits
    f.push_back(0);
    f.insert(f.end(), bw.bytes.begin(), bw.bytes.end());
    return img;
}

}  // namespace chd_writer
