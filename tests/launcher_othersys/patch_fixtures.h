// Small encoders of IPS, IPS32 and BPS patches for the tests, written from the published formats.
#pragma once

#include "launcher/othersys/recompui_hash.h"

#include <cstdint>
#include <string>
#include <vector>

namespace othersys_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A literal's bytes, NULs included.
template <size_t N>
Bytes raw(const char (&s)[N]) {
    // N counts the literal's closing NUL, so N - 1 drops just that one: raw("a\0b") gives three
    // bytes, where a std::string made from the same literal would stop after the first.
    return Bytes(s, s + N - 1);
}

// An IPS (3-byte offsets, "EOF") or IPS32 (4-byte offsets, "EEOF") patch.
struct IpsBuilder {
    // Picks both the offset width and the end marker, so it has to stay as the constructor set it
    // once records are added.
    bool ips32 = false;
    Bytes out;

    explicit IpsBuilder(bool wide = false) : ips32(wide) {
        const std::string magic = wide ? "IPS32" : "PATCH";
        out.assign(magic.begin(), magic.end());
    }
    // Big-endian; 0x012345 becomes 01 23 45, with a leading 00 in IPS32. Plain IPS drops bits 24
    // and up, so its offsets must stay below 0x1000000.
    void offset(uint32_t at) {
        if (ips32) out.push_back(static_cast<uint8_t>(at >> 24));
        out.push_back(static_cast<uint8_t>(at >> 16));
        out.push_back(static_cast<uint8_t>(at >> 8));
        out.push_back(static_cast<uint8_t>(at));
    }
    // The size field has 16 bits and a size of 0 marks a run, so data must hold 1 to 65535 bytes.
    IpsBuilder& record(uint32_t at, const Bytes& data) {
        offset(at);
        out.push_back(static_cast<uint8_t>(data.size() >> 8));
        out.push_back(static_cast<uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        return *this;
    }
    // The two zero bytes stand where a record has its size and tell a reader that a run follows:
    // length 300 is written as 00 00 01 2C, then the fill byte.
    IpsBuilder& run(uint32_t at, uint16_t length, uint8_t fill) {
        offset(at);
        out.insert(out.end(), {0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), fill});
        return *this;
    }
    // Appends the marker to a copy, so the builder can take more records and be ended again.
    Bytes end() const {
        Bytes done = out;
        const std::string eof = ips32 ? "EEOF" : "EOF";
        done.insert(done.end(), eof.begin(), eof.end());
        return done;
    }
};

// What a test breaks in a BPS patch it builds.
struct BpsFaults {
    // Shifts only the size written in the header; the source CRC still covers the real source.
    int64_t source_size_delta = 0;
    // The XOR masks leave a checksum right when 0 and make it wrong for every other value.
    uint32_t source_crc_xor = 0;
    uint32_t target_crc_xor = 0;
    uint32_t patch_crc_xor = 0;
    // Filler between the last action and the footer. The patch CRC covers it, so that checksum
    // still matches.
    size_t bytes_before_footer = 0;
};

// A BPS patch: actions are appended in order; the footer's CRC-32s are computed unless overridden.
struct BpsBuilder {
    Bytes source;
    uint64_t target_size = 0;
    std::string metadata;
    Bytes body;

    // Seven bits per byte, lowest first, with the high bit set on the last byte. The decrement
    // gives each value a single encoding: 127 is FF, and 128 is 00 80.
    static void number(Bytes& out, uint64_t v) {
        for (;;) {
            const uint8_t low = v & 0x7F;
            v >>= 7;
            if (v == 0) {
                out.push_back(0x80 | low);
                return;
            }
            out.push_back(low);
            --v;
        }
    }
    // The sign goes into bit 0 and the magnitude above it: 3 becomes 6, -3 becomes 7.
    static uint64_t signed_offset(int64_t delta) {
        return delta < 0 ? (static_cast<uint64_t>(-delta) << 1) | 1 : static_cast<uint64_t>(delta) << 1;
    }
    // The low two bits hold the action and the rest length - 1, so length must be at least 1; a
    // length of 5 is written as 0x90.
    BpsBuilder& source_read(uint64_t length) {
        number(body, ((length - 1) << 2) | 0);
        target_size += length;
        return *this;
    }
    BpsBuilder& target_read(const std::string& data) {
        number(body, ((data.size() - 1) << 2) | 1);
        body.insert(body.end(), data.begin(), data.end());
        target_size += data.size();
        return *this;
    }
    // The delta is relative to where the previous source copy ended, not an absolute position.
    BpsBuilder& source_copy(uint64_t length, int64_t delta) {
        number(body, ((length - 1) << 2) | 2);
        number(body, signed_offset(delta));
        target_size += length;
        return *this;
    }
    // Keeps its own running position in the output, apart from that of source_copy.
    BpsBuilder& target_copy(uint64_t length, int64_t delta) {
        number(body, ((length - 1) << 2) | 3);
        number(body, signed_offset(delta));
        target_size += length;
        return *this;
    }

    // The target serves only for its CRC; the size in the header is the sum of the appended
    // actions, so callers pass exactly the bytes those actions produce.
    Bytes build(const Bytes& target, const BpsFaults& f = {}) const {
        Bytes out = bytes("BPS1");
        number(out, static_cast<uint64_t>(static_cast<int64_t>(source.size()) + f.source_size_delta));
        number(out, target_size);
        number(out, metadata.size());
        out.insert(out.end(), metadata.begin(), metadata.end());
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), f.bytes_before_footer, 0x55);
        auto le32 = [&out](uint32_t v) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        le32(recompui_crc32_compute(source.data(), source.size()) ^ f.source_crc_xor);
        le32(recompui_crc32_compute(target.data(), target.size()) ^ f.target_crc_xor);
        // Has to come last, as it covers everything before it, including the two CRCs just
        // written.
        le32(recompui_crc32_compute(out.data(), out.size()) ^ f.patch_crc_xor);
        return out;
    }
};

}  // namespace othersys_test
