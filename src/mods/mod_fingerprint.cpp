/*
 * Computes SHA-256 hashes of whole files, disc images and byte ranges of a disc, and finds the raw
 * image behind a cue sheet. A .chd is hashed as the raw frames it decodes to, so the result
 * describes the disc and not its compressed container; other images are hashed from their file
 * bytes. The hash functions clear `out` first and fill it after the last byte has been read, so a
 * failed call leaves no partial result. File access goes through platform_open_regular_file, and
 * the disc reader serves the .chd cases.
 */
#include "mods/mod_fingerprint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso_reader.h"
#include "cdrom/psx_sha256.h"
#include "platform/user_file.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRawSectorBytes = 2352;
constexpr uint64_t kUserSectorBytes = 2048;
// Where Mode 2 Form 1 user data starts in a raw frame (sync, header, subheader).
constexpr uint64_t kForm1DataOffset = 24;
constexpr size_t kHashChunkBytes = 1u << 20;
// A larger file is no cue sheet.
constexpr uint64_t kMaxCueSheetBytes = 1u << 20;

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Finalising ends the context; it needs a new init before it can hash anything else.
std::string finish(psx_sha256_ctx& ctx) {
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    return psx_sha256_hex(digest);
}

// Tolerates null because it wraps the opener's result before that has been checked.
struct FileCloser {
    std::FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

}  // namespace

namespace {

bool hash_file_bytes(const fs::path& path, std::string& out, std::string* error) {
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    FileCloser file{platform_open_regular_file(path, nullptr)};
    if (!file.f) return fail(error, "cannot fingerprint image: " + path.string());
    std::vector<uint8_t> chunk(kHashChunkBytes);
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.f)) > 0) psx_sha256_update(&ctx, chunk.data(), got);
    // fread returns 0 at the end of the file and on an error alike. Without this test a read error
    // would pass off the hash of the first part as that of the whole file.
    if (std::ferror(file.f)) return fail(error, "cannot finish fingerprinting image: " + path.string());
    out = finish(ctx);
    return true;
}

}  // namespace

bool sha256_file(const fs::path& path, std::string& out, std::string* error) {
    out.clear();
    // An empty path counts as success with an empty hash, so a true result alone does not prove
    // that a file was read.
    return path.empty() || hash_file_bytes(path, out, error);
}

bool sha256_disc_image(const fs::path& path, std::string& out, std::string* error) {
    out.clear();
    if (path.empty()) return true;
    const fs::path data = resolve_disc_path(path).data_path;
    if (!path_has_extension_ci(data, ".chd")) return hash_file_bytes(data, out, error);
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    PS1::ISOReader reader;
    if (!reader.Open(data.string())) return fail(error, "cannot decode image fingerprint: " + data.string());
    uint8_t frame[kRawSectorBytes];
    // Frames are fed in ascending sector order from 0, each with its full 2352 bytes, so the hash
    // equals that of a raw dump holding the same frames.
    for (uint32_t lba = 0, n = reader.GetSectorCount(); lba < n; ++lba) {
        if (!reader.ReadRawSector(lba, frame))
            return fail(error, "cannot finish decoding image fingerprint: " + data.string());
        psx_sha256_update(&ctx, frame, sizeof frame);
    }
    out = finish(ctx);
    return true;
}

// Reads metadata only, never the contents. `known` is set after the other fields are filled, so an
// empty path or a failed stat returns the identity as constructed.
ModFileIdentity disc_image_identity(const fs::path& path) {
    ModFileIdentity id;
    struct stat st {};
    if (path.empty() || ::stat(resolve_disc_path(path).data_path.c_str(), &st) != 0) return id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    // The cast to 64 bits comes before the multiplication: 2 s and 5 ns become 2,000,000,005, and
    // present-day times need far more than 32 bits.
    id.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.known = true;
    return id;
}

fs::path raw_image_path(const fs::path& disc, std::string* error) {
    // Anything but a .cue comes back unchanged, without a check that it exists.
    if (!path_has_extension_ci(disc, ".cue")) return disc;
    std::string text;
    if (!platform_read_regular_file(disc, kMaxCueSheetBytes, &text, nullptr)) {
        fail(error, "cannot open disc CUE: " + disc.string());
        return {};
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // For a last line without a newline this steps past the end of the text, which ends the
        // loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line.size() - first < 4) continue;
        std::string keyword(line.substr(first, 4));
        std::transform(keyword.begin(), keyword.end(), keyword.begin(), [](unsigned char c) { return std::toupper(c); });
        if (keyword != "FILE") continue;
        const size_t name_at = line.find_first_not_of(" \t", first + 4);
        std::string_view name;
        if (name_at != std::string_view::npos && line[name_at] == '"') {
            const size_t close = line.find('"', name_at + 1);
            // A name whose quote is never closed is skipped, and the search goes on with the next
            // line.
            if (close == std::string_view::npos) continue;
            name = line.substr(name_at + 1, close - name_at - 1);
        } else if (name_at != std::string_view::npos) {
            // Without a blank after the name, find_first_of gives npos; the difference is still
            // larger than the rest of the line, and substr cuts it to what is there.
            name = line.substr(name_at, line.find_first_of(" \t", name_at) - name_at);
        }
        // The first usable FILE line wins. Its name is taken relative to the cue sheet's folder:
        // FILE "a.bin" BINARY in /d/x.cue gives /d/a.bin. An absolute name replaces the folder.
        return (disc.parent_path() / std::string(name)).lexically_normal();
    }
    fail(error, "disc CUE has no source file: " + disc.string());
    return {};
}

bool sha256_disc_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length, std::string& out,
                       std::string* error) {
    out.clear();
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    const bool raw = target == ModPatchTarget::disc_raw;
    // The unit in which a .chd is walked: raw offsets count 2352 bytes per sector, user offsets
    // 2048.
    const uint64_t sector = raw ? kRawSectorBytes : kUserSectorBytes;
    // Past the last byte an offset can name lies beyond every image.
    const bool wraps = offset > UINT64_MAX - length || offset / kUserSectorBytes > UINT64_MAX / kRawSectorBytes;

    if (path_has_extension_ci(disc, ".chd")) {
        PS1::ISOReader reader;
        if (!reader.Open(disc.string())) return fail(error, "cannot open stock CHD range: " + disc.string());
        if (wraps && length > 0) return fail(error, "overlay expected range exceeds stock CHD");
        uint8_t frame[kRawSectorBytes];
        for (uint64_t at = offset, left = length; left > 0;) {
            const uint64_t lba = at / sector;
            // Compared while still 64 bits wide, so the casts to 32 bits below cannot turn a huge
            // sector number into a valid one.
            if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
            const bool read = raw ? reader.ReadRawSector(static_cast<uint32_t>(lba), frame)
                                  : reader.ReadSector(static_cast<uint32_t>(lba), frame);
            if (!read) return fail(error, "cannot decode stock CHD overlay range");
            // Cuts each piece at the sector's end. User offset 5000 falls in sector 2 at byte 904,
            // so at most 1144 bytes come from it, and the next piece starts at byte 0 of sector 3.
            const uint64_t in_sector = at % sector, piece = std::min(left, sector - in_sector);
            psx_sha256_update(&ctx, frame + in_sector, piece);
            at += piece;
            left -= piece;
        }
        out = finish(ctx);
        return true;
    }

    const fs::path image = raw_image_path(disc, error);
    if (image.empty()) return false;
    FileCloser file{platform_open_regular_file(image, nullptr)};
    if (!file.f) return fail(error, "cannot open stock image range: " + image.string());
    // Stays -1 if the seek fails, so one test covers both a failed seek and a failed ftello.
    off_t end = -1;
    if (fseeko(file.f, 0, SEEK_END) == 0) end = ftello(file.f);
    if (end < 0) return fail(error, "cannot size stock image: " + image.string());
    const uint64_t size = static_cast<uint64_t>(end);
    if (wraps && length > 0) return fail(error, "overlay expected range exceeds stock image");

    // User data of a raw image sits inside Mode 2 Form 1 frames; anything else is read where it stands.
    const bool user_in_raw = target == ModPatchTarget::disc_user && size % kRawSectorBytes == 0;
    // No piece exceeds 2048 bytes in either mode, so this buffer is large enough for each read.
    std::vector<uint8_t> piece_bytes(kUserSectorBytes);
    for (uint64_t at = offset, left = length; left > 0;) {
        uint64_t position = at, piece = std::min<uint64_t>(left, kUserSectorBytes);
        if (user_in_raw) {
            const uint64_t in_sector = at % kUserSectorBytes;
            // User offset 5000 maps to 2 * 2352 + 24 + 904 = 5632. The piece must then stop at the
            // end of the user data, because the bytes after it in the frame are not part of it.
            position = (at / kUserSectorBytes) * kRawSectorBytes + kForm1DataOffset + in_sector;
            piece = std::min(left, kUserSectorBytes - in_sector);
        }
        // Testing position first keeps size - position from wrapping below zero; adding position
        // and piece instead could overflow.
        if (position > size || size - position < piece) return fail(error, "overlay expected range exceeds stock image");
        if (fseeko(file.f, static_cast<off_t>(position), SEEK_SET) != 0 ||
            std::fread(piece_bytes.data(), 1, piece, file.f) != piece)
            return fail(error, "cannot read stock image overlay range");
        psx_sha256_update(&ctx, piece_bytes.data(), piece);
        at += piece;
        left -= piece;
    }
    out = finish(ctx);
    return true;
}

}  // namespace TessalyV4
