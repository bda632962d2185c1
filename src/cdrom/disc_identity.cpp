/*
 * Gathers what can be told about a chosen disc image into one DiscIdentity. identify_disc resolves
 * the path, mounts the image for its table of contents, then hands a .chd to identify_chd and
 * other images to identify_data_file, which reads the data track's file directly. Both look for
 * the primary volume descriptor first, then scan the start of the data for a boot serial, derive
 * the region and, when asked, compute a CRC-32. A later failure overwrites the error text of an
 * earlier one. The netplay checks come last, because they compare fields the mount has filled in.
 */
#include "cdrom/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "cdrom/crc32.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso_reader.h"
#include "cdrom/psx_sha256.h"
#include "platform/user_file.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDescriptorLba = 16;
// Sector 16 in a file of whole frames: 24 bytes of sync, header and subheader precede the user
// data of a Mode 2 frame.
constexpr uint64_t kRawDescriptorOffset = 16 * 2352 + 24;  // 37,656
constexpr uint64_t kCookedDescriptorOffset = 16 * 2048;    // 32,768
// 16 MiB, the same number of bytes as kChdScanSectors gives: 8,192 sectors of 2,048 bytes are
// 16,777,216.
constexpr uint64_t kScanBytes = 16u << 20;
constexpr uint32_t kChdScanSectors = 8192;
constexpr size_t kCrcChunkBytes = 1u << 20;
constexpr size_t kSerialNameMaxBytes = 33;

const char kErrTocMount[] = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
const char kErrChdOpen[] = "Could not open or decode the CHD disc image.";
const char kErrChdNoHeader[] = "No ISO9660 CD001 header was found in the CHD data track.";
const char kErrChdScan[] = "The CHD header is present, but its data track could not be scanned.";
const char kErrChdRaw[] = "The CHD opened, but a raw sector could not be decoded.";
const char kErrDataOpen[] = "Could not open the disc image or its CUE-referenced BIN file.";
const char kErrDataNoHeader[] = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
const char kErrDataScan[] = "The ISO header is present, but the image could not be scanned.";

std::string utf8(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads seven bytes: type 1 marks the primary descriptor, then come the ISO9660 identifier and
// version 1.
bool is_primary_descriptor(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }

// The volume name is a fixed field of 32 bytes padded with blanks; the padding is cut, while
// blanks inside the name stay.
std::string descriptor_volume_id(const uint8_t* d) {
    std::string v(reinterpret_cast<const char*>(d + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

// The text behind the TOC fingerprint. It is hashed byte for byte, so a change to its wording,
// order or line ends changes the fingerprint of every disc and breaks comparison with fingerprints
// recorded earlier.
std::string toc_text(PS1::ISOReader& reader, int32_t tracks, uint32_t leadout) {
    std::string t = "tessaly-toc-v1\ntracks=" + std::to_string(tracks) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (int32_t n = 1; n <= tracks; ++n) {
        t += "t=" + std::to_string(n) + ",a=" + (reader.TrackIsAudio(n) ? "1" : "0") +
             ",start=" + std::to_string(reader.TrackStartLBA(n)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(n)) +
             "\n";
    }
    return t;
}

bool buffer_contains(const std::vector<uint8_t>& buf, const std::string& needle) {
    // An empty needle would count as found in any buffer, so it is refused here.
    if (needle.empty() || needle.size() > buf.size()) return false;
    return std::search(buf.begin(), buf.end(), needle.begin(), needle.end()) != buf.end();
}

// The expected serial counts as matched when it occurs anywhere in the scanned bytes, as written
// or in its file name form, or when it equals the serial already scanned. id.serial must therefore
// be set before this call. The expected text is put in upper case, but the scanned bytes are
// compared as they are.
void check_serial(DiscIdentity& id, const std::vector<uint8_t>& scan, const std::string& expected) {
    std::string want = expected;
    for (auto& c : want) c = upper(c);
    std::string alt = want;
    // Boot files spell the serial differently: "SLUS-00594" becomes "SLUS_005.94". Any other shape
    // leaves both spellings equal.
    if (want.size() == 10 && want[4] == '-')
        alt = want.substr(0, 4) + "_" + want.substr(5, 3) + "." + want.substr(8, 2);
    id.serial_matches = buffer_contains(scan, want) || buffer_contains(scan, alt) ||
                        (!id.serial.empty() && id.serial == want);
}

// The serial found on the disc decides the region; the expected one stands in only when the scan
// found none.
void set_region(DiscIdentity& id, const std::string& expected) {
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);
}

// Works through ISOReader, since a CHD's sectors are compressed and have no fixed place in the
// file. A failed serial scan does not end the work: the region and the CRC are still done, and a
// CRC failure then replaces the scan's error text.
void identify_chd(DiscIdentity& id, const fs::path& mount, const std::string& expected_serial, uint32_t expected_crc,
                  bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(utf8(mount))) {
        // The reader knows why (a version or codec it cannot read, a failed header or map check): say so.
        id.error = kErrChdOpen;
        if (!reader.GetLastError().empty()) id.error += " " + reader.GetLastError();
        return;
    }
    id.opened = true;
    // Sized for a whole frame because the CRC loop below reuses it; the descriptor check fills
    // just the 2,048 user bytes.
    uint8_t sector[PS1::kRawSectorBytes];
    if (!reader.ReadSector(kDescriptorLba, sector) || !is_primary_descriptor(sector)) {
        id.error = kErrChdNoHeader;
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_header = true;
    id.volume_id = descriptor_volume_id(sector);
    const uint32_t count = reader.GetSectorCount();
    // A short disc is scanned up to its last sector, so the loop does not ask for sectors past the
    // end.
    const uint32_t n = std::min(count, kChdScanSectors);
    std::vector<uint8_t> scan(size_t(n) * PS1::kUserDataBytes);
    bool scanned = true;
    for (uint32_t i = 0; i < n && scanned; ++i) scanned = reader.ReadSector(i, scan.data() + size_t(i) * PS1::kUserDataBytes);
    if (!scanned) {
        id.error = kErrChdScan;
    } else {
        id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.serial_expected) check_serial(id, scan, expected_serial);
    }
    set_region(id, expected_serial);
    if (compute_crc) {
        // The usual CRC-32 convention: start from all ones, invert at the end. It runs over the
        // raw frames of all tracks in LBA order, and one unreadable frame voids the whole result.
        uint32_t crc = 0xFFFFFFFFu;
        bool ok = true;
        for (uint32_t i = 0; i < count && ok; ++i) {
            ok = reader.ReadRawSector(i, sector);
            if (ok) crc = crc32_update(crc, sector, PS1::kRawSectorBytes);
        }
        if (ok) {
            id.crc32 = ~crc;
            id.crc_computed = true;
            // Without a requested CRC the match flag stays false, so read it together with
            // crc_requested.
            if (id.crc_requested) id.crc_matches = id.crc32 == expected_crc;
        } else {
            id.crc_computed = false;
            id.error = kErrChdRaw;
        }
    }
}

// Reads exactly `bytes` bytes at `offset` or returns false. The stream state is cleared before and
// after, so a read that ran into the end of the file does not spoil the next one.
bool read_exact(std::ifstream& in, uint64_t offset, uint8_t* out, size_t bytes) {
    in.clear();
    in.seekg(std::streamoff(offset), std::ios::beg);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(out), std::streamsize(bytes));
    const bool ok = in.gcount() == std::streamsize(bytes);
    in.clear();
    return ok;
}

// Reads res.data_path directly, without the disc reader, so the CRC here covers that one file and
// not the other track files of a cue sheet.
void identify_data_file(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
                        uint32_t expected_crc, bool compute_crc) {
    std::error_code ec;
    std::ifstream in;
    // A FIFO or device would block here; only regular files are scanned.
    const bool regular = fs::is_regular_file(res.data_path, ec);
    if (regular) in.open(res.data_path, std::ios::binary);
    if (!in.is_open()) {
        id.error = res.message.empty() ? kErrDataOpen : res.message;
        // Something that is there but is no file is named for what it is.
        if (res.message.empty() && !regular && fs::exists(fs::symlink_status(res.data_path, ec)))
            id.error += " The image file \"" + utf8(res.data_path) + "\" is " + platform_file_kind(res.data_path) +
                        ", not a file.";
        return;
    }
    id.opened = true;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // tellg gives -1 when it fails; that becomes size 0, which falls through to the missing header
    // case below.
    const uint64_t size = end > 0 ? uint64_t(end) : 0;
    uint8_t pvd[PS1::kUserDataBytes];
    bool found = false;
    // The whole descriptor must fit before it is read: a file of raw frames needs at least 37,656
    // + 2,048 = 39,704 bytes. The raw place is tried first, then the place it has in an image of
    // 2,048-byte sectors.
    if (size >= kRawDescriptorOffset + PS1::kUserDataBytes)
        found = read_exact(in, kRawDescriptorOffset, pvd, sizeof(pvd)) && is_primary_descriptor(pvd);
    if (!found && size >= kCookedDescriptorOffset + PS1::kUserDataBytes)
        found = read_exact(in, kCookedDescriptorOffset, pvd, sizeof(pvd)) && is_primary_descriptor(pvd);
    if (!found) {
        // A cue sheet that names no usable track file leaves only the sheet's own text to look at: what
        // is wrong is the sheet (a track file missing, say), not a volume missing from that text.
        const bool unusable_sheet = !res.message.empty() && !res.is_cue && !res.fell_back_to_data_file &&
                                    !res.redirected_to_owning_cue;
        id.error = unusable_sheet ? res.message : kErrDataNoHeader;
        // With no volume to scan, the region can come only from the expected serial.
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_header = true;
    id.volume_id = descriptor_volume_id(pvd);
    // Capped by the file's size, so a small image is read whole and read_exact does not fail for
    // want of bytes.
    std::vector<uint8_t> scan(size_t(std::min(size, kScanBytes)));
    if (!read_exact(in, 0, scan.data(), scan.size())) {
        id.error = kErrDataScan;
    } else {
        id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.serial_expected) check_serial(id, scan, expected_serial);
    }
    set_region(id, expected_serial);
    if (compute_crc) {
        std::vector<uint8_t> chunk(kCrcChunkBytes);
        uint32_t crc = 0xFFFFFFFFu;
        uint64_t total = 0;
        // The scan has moved the position, so the CRC starts again from the first byte.
        in.clear();
        in.seekg(0, std::ios::beg);
        // The last read usually comes up short and sets the fail bit, yet its bytes count: for 2.5
        // MiB the loop hashes 1, 1 and 0.5 MiB, and only then does the condition end it.
        while (in) {
            in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            crc = crc32_update(crc, chunk.data(), size_t(got));
            total += uint64_t(got);
        }
        // A read error part-way is no CRC of the image.
        if (total == size) {
            id.crc32 = ~crc;
            id.crc_computed = true;
            if (id.crc_requested) id.crc_matches = id.crc32 == expected_crc;
        }
    }
}

}  // namespace

// Walks the data for "cdrom:" in any letter case and returns the first reference whose file name
// has the form of a serial. "cdrom:\SLUS_005.94;1" gives the name "SLUS_005.94", the key
// "SLUS00594" and the result "SLUS-00594". A reference to some other file is passed over and the
// search goes on behind it.
std::string scan_boot_serial(const uint8_t* data, size_t len) {
    if (!data || len < 7) return {};
    // The bound keeps the six prefix bytes and at least one byte after them inside the data.
    for (size_t p = 0; p + 6 < len; ++p) {
        static const char kPrefix[] = "CDROM:";
        bool match = true;
        for (int i = 0; i < 6 && match; ++i) match = upper(char(data[p + i])) == kPrefix[i];
        if (!match) continue;
        size_t q = p + 6;
        while (q < len && (data[q] == '\\' || data[q] == '/')) ++q;
        std::string name;
        while (q < len && name.size() < kSerialNameMaxBytes) {
            const uint8_t c = data[q];
            // The name ends at a NUL, tab, line feed, carriage return, space or the ";" before the
            // version number.
            if (c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0x3B) break;
            name.push_back(char(c));
            ++q;
        }
        // Folders in front of the file name are dropped, so a boot file in a subfolder is
        // recognised too.
        const size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos) name = name.substr(slash + 1);
        std::string key;
        for (char c : name)
            if (is_letter(c) || is_digit(c)) key.push_back(upper(c));
        // Four letters and then five digits are required. Characters beyond the ninth are ignored
        // by the result.
        if (key.size() >= 9 && std::all_of(key.begin(), key.begin() + 4, is_letter) &&
            std::all_of(key.begin() + 4, key.begin() + 9, is_digit))
            return key.substr(0, 4) + "-" + key.substr(4, 5);
    }
    return {};
}

// Looks at the first four characters only, in any letter case; an unknown or shorter prefix gives
// an empty region.
std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    std::string p = serial.substr(0, 4);
    for (auto& c : p) c = upper(c);
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

// Sets the netplay verdict afresh on each call. The checks form one chain, so the message names
// the first requirement that fails, and the TOC check must lead because the track count, lead-out
// and fingerprint mean nothing without it.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    auto refuse = [&](std::string text) {
        id.netplay_ok = false;
        id.netplay_message = std::move(text);
    };
    char buf[160];
    if (!id.toc_ok) {
        refuse("Disc TOC could not be opened for netplay.");
    } else if (expect.require_cue && !(id.is_cue && !id.cue_fallback)) {
        refuse("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    } else if (expect.tracks >= 1 && expect.tracks != id.tracks) {
        std::snprintf(buf, sizeof(buf), "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      id.tracks, expect.tracks);
        refuse(buf);
    } else if (expect.check_leadout && id.leadout_lba != expect.leadout_lba) {
        std::snprintf(buf, sizeof(buf), "Disc lead-out LBA %u != required %u.", id.leadout_lba, expect.leadout_lba);
        refuse(buf);
    } else if (!expect.toc_fingerprint.empty() && expect.toc_fingerprint != id.toc_fingerprint) {
        refuse("Disc TOC fingerprint does not match this build's required dump.");
    }
}

// The expected CRC matters only with crc_requested, and no CRC is calculated unless compute_crc is
// set. A null `expect` skips the netplay checks and leaves netplay_ok true.
DiscIdentity identify_disc(const fs::path& chosen, const std::string& expected_serial, uint32_t expected_crc,
                           bool crc_requested, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.serial_expected = !expected_serial.empty();
    id.crc_requested = crc_requested;
    const DiscPathResolution res = resolve_disc_path(chosen);
    id.is_cue = res.is_cue;
    id.cue_fallback = res.fell_back_to_data_file;
    id.redirected_to_cue = res.redirected_to_owning_cue;

    {
        // This reader lives only inside the block, so its files are closed again before the image
        // is opened for identification.
        PS1::ISOReader reader;
        if (!res.mount_path.empty() && reader.Open(utf8(res.mount_path))) {
            id.toc_ok = true;
            id.tracks = std::max<int32_t>(1, int32_t(reader.TrackCount()));
            id.leadout_lba = reader.GetSectorCount();
            const std::string text = toc_text(reader, id.tracks, id.leadout_lba);
            uint8_t digest[32];
            psx_sha256_compute(text.data(), text.size(), digest);
            id.toc_fingerprint = psx_sha256_hex(digest);
        } else {
            id.toc_ok = false;
            // Not final: identification goes on, and this text remains only if the steps below
            // report no error of their own.
            id.error = kErrTocMount;
        }
    }

    std::string ext = utf8(res.mount_path.extension());
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".chd") {
        identify_chd(id, res.mount_path, expected_serial, expected_crc, compute_crc);
    } else {
        identify_data_file(id, res, expected_serial, expected_crc, compute_crc);
    }
    // A CHD is held to the session's expectations like any other image.
    if (expect) apply_netplay_disc_expect(id, *expect);
    return id;
}

}  // namespace TessalyV4
