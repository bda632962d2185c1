// Host tool for the end-to-end disc images.
//
//   e2e_make_disc data OUT BYTES
//       writes BYTES bytes of the deterministic test pattern (little-endian words i * 0x9E3779B1 ^ 0xA5A5A5A5).
//   e2e_make_disc raw ISO BIN CUE
//       turns a 2,048-byte-sector ISO9660 image into raw 2,352-byte Mode 2 Form 1 frames (sync, header,
//       subheader, EDC and ECC) and writes a one-track cue sheet for it. Every date of the file system
//       (volume descriptors and directory records) is set to 2000-01-01, so that an image made again
//       from the same files has the same bytes.
//
// Exit status 0 on success; 1 with one "e2e_make_disc: ..." line on standard error otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/cd_ecc.h"

namespace {

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "e2e_make_disc: %s\n", msg.c_str());
    std::exit(1);
}

void write_all(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) die("cannot write " + path);
}

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void mode2_form1_frame(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t* f) {
    std::memset(f, 0, 2352);
    std::memcpy(f, PS1::kCdSyncPattern, PS1::kCdSyncBytes);
    const uint32_t a = lba + 150;
    f[12] = bcd(a / 4500);
    f[13] = bcd((a / 75) % 60);
    f[14] = bcd(a % 75);
    f[15] = 2;
    f[18] = f[22] = submode;
    std::memcpy(f + 24, user, 2048);
    put_le32(f + 2072, PS1::cd_edc_compute(f + 16, 2056));
    uint8_t header[4];
    std::memcpy(header, f + 12, 4);
    std::memset(f + 12, 0, 4);
    PS1::cd_ecc_generate(f);
    std::memcpy(f + 12, header, 4);
}

int make_data(const std::string& out, const std::string& bytes_text) {
    char* end = nullptr;
    unsigned long n = std::strtoul(bytes_text.c_str(), &end, 0);
    if (!end || *end || n == 0 || n % 4 != 0 || n > (64u << 20)) die("bad byte count " + bytes_text);
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n / 4; ++i) put_le32(&b[4 * i], (i * 0x9E3779B1u) ^ 0xA5A5A5A5u);
    write_all(out, b);
    return 0;
}

// Dates the image maker took from the clock and the files' modification times.
constexpr uint8_t kDirRecordDate[7] = {100, 1, 1, 0, 0, 0, 0};  // years since 1900, month, day, h, m, s, zone
constexpr char kVolumeDate[17] = "2000010100000000";            // 16 digits; the zone byte follows

uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void normalise_directory(std::vector<uint8_t>& iso, uint32_t lba, uint32_t size, int depth) {
    if (depth > 8) die("directories nested too deep");
    const size_t start = static_cast<size_t>(lba) * 2048;
    if (start + size > iso.size()) die("a directory lies outside the image");
    for (size_t at = start; at < start + size;) {
        const uint8_t len = iso[at];
        if (len == 0) {
            at = (at / 2048 + 1) * 2048;  // records do not cross sectors; the rest of this one is padding
            continue;
        }
        if (len < 34 || at + len > start + size) die("a broken directory record");
        std::memcpy(&iso[at + 18], kDirRecordDate, sizeof kDirRecordDate);
        const bool is_dir = iso[at + 25] & 2;
        const bool self_or_parent = iso[at + 32] == 1 && iso[at + 33] <= 1;
        if (is_dir && !self_or_parent) normalise_directory(iso, le32_at(iso, at + 2), le32_at(iso, at + 10), depth + 1);
        at += len;
    }
}

void normalise_dates(std::vector<uint8_t>& iso) {
    for (size_t at = 16 * 2048; at + 2048 <= iso.size(); at += 2048) {
        const uint8_t type = iso[at];
        if (std::memcmp(&iso[at + 1], "CD001", 5) != 0 || type == 255) break;
        if (type != 1) continue;
        for (size_t date : {813, 830, 864}) std::memcpy(&iso[at + date], kVolumeDate, 16), iso[at + date + 16] = 0;
        std::memcpy(&iso[at + 156 + 18], kDirRecordDate, sizeof kDirRecordDate);
        normalise_directory(iso, le32_at(iso, at + 156 + 2), le32_at(iso, at + 156 + 10), 0);
    }
}

int make_raw(const std::string& iso_path, const std::string& bin_path, const std::string& cue_path) {
    std::ifstream in(iso_path, std::ios::binary);
    if (!in) die("cannot open " + iso_path);
    std::vector<uint8_t> iso((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (iso.empty() || iso.size() % 2048 != 0) die(iso_path + " is not a whole number of 2048-byte sectors");
    normalise_dates(iso);
    const uint32_t sectors = static_cast<uint32_t>(iso.size() / 2048);
    std::vector<uint8_t> bin(static_cast<size_t>(sectors) * 2352);
    for (uint32_t lba = 0; lba < sectors; ++lba) {
        const uint8_t submode = lba + 1 == sectors ? 0x89 : 0x08;  // data; the last one ends the file
        mode2_form1_frame(lba, &iso[static_cast<size_t>(lba) * 2048], submode, &bin[static_cast<size_t>(lba) * 2352]);
    }
    write_all(bin_path, bin);
    const std::string name = std::filesystem::path(bin_path).filename().string();
    const std::string cue = "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    write_all(cue_path, std::vector<uint8_t>(cue.begin(), cue.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "data") == 0) return make_data(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "raw") == 0) return make_raw(argv[2], argv[3], argv[4]);
    die("usage: e2e_make_disc data OUT BYTES | raw ISO BIN CUE");
}
