// Disc identification: whether the chosen image opens, its ISO9660 volume, the boot serial and region,
// the expected serial and CRC-32 checks, the table of contents with its SHA-256 fingerprint, and the
// netplay session's expectations of the disc. Every failure is told by flags and texts; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace TessalyV4 {

struct DiscIdentity {
    bool opened = false;
    bool iso_header = false;
    std::string volume_id;
    std::string serial;  // "ABCD-12345" or empty
    std::string region;  // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_matches = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_requested = false;
    bool crc_matches = false;
    bool is_cue = false;
    bool cue_fallback = false;
    bool redirected_to_cue = false;
    bool toc_ok = false;
    int32_t tracks = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;  // 64 lowercase hex digits
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;
};

// What a netplay session requires of the disc (from game.toml's [netplay] keys).
struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t tracks = 0;  // < 1: any
    bool check_leadout = false;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;  // empty: any
};

DiscIdentity identify_disc(const std::filesystem::path& chosen, const std::string& expected_serial,
                           uint32_t expected_crc, bool crc_requested, bool compute_crc,
                           const NetplayDiscExpect* expect = nullptr);

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

// The boot serial ("ABCD-12345") of the first "cdrom:" reference in `data` whose file name has the
// serial's shape; empty when there is none.
std::string scan_boot_serial(const uint8_t* data, size_t len);
// "NTSC-U", "PAL", "NTSC-J" from a serial's four-letter prefix, else empty.
std::string region_from_serial(const std::string& serial);

}  // namespace TessalyV4
