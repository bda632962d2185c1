// Builders of small disc images for the disc tests: raw CD frames with correct headers, EDC and ECC,
// ISO9660 images made with genisoimage, cue sheets, and CHD images made with chdman.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/cd_ecc.h"
#include "common/test_util.h"

namespace disc_fixture {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kRaw = 2352;
constexpr size_t kUser = 2048;

inline uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

inline void put_header(uint8_t* f, uint32_t lba, uint8_t mode) {
    std::memcpy(f, PS1::kCdSyncPattern, PS1::kCdSyncBytes);
    const uint32_t a = lba + 150;
    f[12] = bcd(a / 4500);
    f[13] = bcd((a / 75) % 60);
    f[14] = bcd(a % 75);
    f[15] = mode;
}

inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Mode 2 Form 1: subheader twice, 2,048 data bytes, EDC over subheader+data, ECC with the header zeroed.
inline Bytes mode2_form1_frame(uint32_t lba, const uint8_t* data, uint8_t submode = 0x08) {
    Bytes f(kRaw, 0);
    put_header(f.data(), lba, 2);
    f[18] = f[22] = submode;
    std::memcpy(&f[24], data, kUser);
    put_le32(&f[2072], PS1::cd_edc_compute(&f[16], 2056));
    uint8_t header[4];
    std::memcpy(header, &f[12], 4);
    std::memset(&f[12], 0, 4);
    PS1::cd_ecc_generate(f.data());
    std::memcpy(&f[12], header, 4);
    return f;
}

// Mode 1: data at 16, EDC over bytes 0..2063, eight zero bytes, ECC over the header as it stands.
inline Bytes mode1_frame(uint32_t lba, const uint8_t* data) {
    Bytes f(kRaw, 0);
    put_header(f.data(), lba, 1);
    std::memcpy(&f[16], data, kUser);
    put_le32(&f[2064], PS1::cd_edc_compute(f.data(), 2064));
    PS1::cd_ecc_generate(f.data());
    return f;
}

// Deterministic stand-in for music: 588 little-endian stereo samples per frame.
inline Bytes audio_frame(uint32_t seed) {
    Bytes f(kRaw);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < kRaw; i += 2) {
        x = x * 1103515245u + 12345u;
        const int16_t s = int16_t((x >> 16) & 0x0FFF) - 0x800;
        f[i] = uint8_t(s);
        f[i + 1] = uint8_t(uint16_t(s) >> 8);
    }
    return f;
}

inline Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t(x >> 24);
    }
    return b;
}

// Compressible sector contents. (chdman 0.251 writes CHDs that even it cannot read back when a CD hunk
// has to be stored uncompressed, so CHD fixtures avoid incompressible data.)
inline Bytes text_pattern(size_t n, uint32_t seed) {
    Bytes b;
    while (b.size() < n) {
        const std::string s = "sector " + std::to_string(seed) + " line " + std::to_string(b.size() / 32) + "; ";
        b.insert(b.end(), s.begin(), s.end());
    }
    b.resize(n);
    return b;
}

// Wraps a 2,048-byte-sector image into Mode 2 Form 1 frames starting at `first_lba`.
inline Bytes wrap_mode2(const Bytes& iso, uint32_t first_lba = 0) {
    Bytes out;
    const size_t sectors = (iso.size() + kUser - 1) / kUser;
    out.reserve(sectors * kRaw);
    uint8_t buf[kUser];
    for (size_t i = 0; i < sectors; ++i) {
        std::memset(buf, 0, kUser);
        std::memcpy(buf, iso.data() + i * kUser, std::min(kUser, iso.size() - i * kUser));
        const Bytes f = mode2_form1_frame(uint32_t(first_lba + i), buf);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

inline Bytes frame_of(const Bytes& image, size_t index) {
    return Bytes(image.begin() + index * kRaw, image.begin() + (index + 1) * kRaw);
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// genisoimage over a folder tree; the files are (relative path, contents).
inline Bytes make_iso(const fs::path& work, const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& volume = "TESTDISC") {
    const fs::path root = work / "iso_root";
    fs::create_directories(root);
    for (const auto& [name, text] : files) {
        fs::create_directories((root / name).parent_path());
        tessaly_test::write_text(root / name, text);
    }
    const fs::path out = work / "image.iso";
    const int rc = run("genisoimage -quiet -V " + volume + " -o '" + out.string() + "' '" + root.string() + "'");
    EXPECT_EQ(rc, 0) << "genisoimage failed";
    fs::remove_all(root);
    return tessaly_test::read_file(out);
}

inline bool make_chd(const fs::path& cue, const fs::path& chd) {
    return run("chdman createcd -f -i '" + cue.string() + "' -o '" + chd.string() + "'") == 0 && fs::exists(chd);
}

}  // namespace disc_fixture
