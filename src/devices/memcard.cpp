// Memory-card images and their files.
//
// A card file is a raw 128 KiB card: 1,024 frames of 128 bytes, 16 blocks of 64 frames. Block 0 holds the
// header frame, the directory and the broken-sector list; blocks 1..15 hold the saves.
#include "devices/memcard.h"

#include "core/host_hooks.h"
#include "platform/user_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr int kSlotCount = 2;
constexpr uint32_t kDirectoryFirst = 1, kDirectoryLast = 15;
constexpr uint32_t kBrokenListFirst = 16, kBrokenListLast = 35;
constexpr uint32_t kHeaderCopyFrame = 63;
constexpr uint32_t kDataFirstFrame = 64;
constexpr uint8_t kDirBlockFree = 0xA0;
constexpr int kCardNoticeMs = 5000;  // how long the player sees that a save failed or went through again

struct CardSlot {
    uint8_t image[kMemcardBytes];
    char path[kMemcardPathChars];
    int32_t present;
    int32_t dirty;
    int32_t failing;        // the last save failed and was reported
    int32_t flush_due;      // frames were written since the last idle flush
    int32_t written_recently;  // a frame was written since the last vblank
    int32_t unmade;            // the card's missing file could not be made: the slot is empty this run
};

struct MemcardState {
    CardSlot slot[kSlotCount];
};

MemcardState s_memcard;

// Warnings, one place each.
void warn_path_too_long(const char* what, const char* path) {
    std::fprintf(stderr, "tessaly: memory card %s path too long (%zu characters, at most %zu); refused: %.80s...\n",
                 what, std::strlen(path), kMemcardPathChars - 1, path);
}

void warn_card_unreadable(int slot, const std::string& why) {
    std::fprintf(stderr, "tessaly: memory card %d: %s; file left untouched, slot empty\n", slot + 1, why.c_str());
}

void warn_card_wrong_size(int slot, const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    std::fprintf(stderr,
                 "tessaly: memory card %d: %s holds %s bytes, not a card image of %u bytes; file left untouched, "
                 "slot empty\n",
                 slot + 1, path.c_str(), ec ? "another number of" : std::to_string(size).c_str(), kMemcardBytes);
}

void warn_card_not_made(int slot, const std::string& why) {
    std::fprintf(stderr, "tessaly: memory card %d cannot be made: %s; the game has no card %d this run\n", slot + 1,
                 why.c_str(), slot + 1);
}

void warn_card_not_saved(int slot, const std::string& why) {
    std::fprintf(stderr, "tessaly: memory card %d not saved: %s; the card keeps its changes in memory and is "
                 "saved again at the next write\n", slot + 1, why.c_str());
}

bool valid_slot(int slot) { return slot >= 0 && slot < kSlotCount; }

bool fits_path_buffer(const std::string& path) { return path.size() < kMemcardPathChars; }

void set_path(CardSlot& s, const std::string& path) {
    std::memcpy(s.path, path.c_str(), path.size() + 1);
}

uint8_t frame_checksum(const uint8_t* frame) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < kMemcardFrameBytes - 1; ++i) x ^= frame[i];
    return x;
}

// Writes the whole image through the writer of user files: an interrupted or failed write leaves the old
// card file as it was. *error receives the whole reason on failure.
bool write_image_file(const char* path, const uint8_t* image, std::string* error) {
    if (!path || !*path) return false;
    return platform_write_user_file(path, std::string_view(reinterpret_cast<const char*>(image), kMemcardBytes),
                                    error);
}

enum class ReadResult { kComplete, kShort, kAbsent, kUnreadable };

// Reads up to one image; only a complete image is copied into `image`. Only a regular file is read: a FIFO
// or a device in the card's place is refused at once instead of blocking or reading without end.
ReadResult read_image_file(const char* path, uint8_t* image, std::string* why) {
    std::string bytes;
    int err = 0;
    if (!platform_read_regular_file(path, kMemcardBytes, &bytes, why, &err)) {
        // A longer file is no raw card image either (it may be another format): saving over it would lose it.
        if (err == EFBIG) return ReadResult::kShort;
        return err == ENOENT ? ReadResult::kAbsent : ReadResult::kUnreadable;
    }
    if (bytes.size() != kMemcardBytes) return ReadResult::kShort;
    std::memcpy(image, bytes.data(), kMemcardBytes);
    return ReadResult::kComplete;
}

// Writes a slot's image to its file. A failure is told once per run of failures (a card that keeps failing is
// tried again after every save the game makes), and the slot stays dirty so the next flush tries again.
bool save_slot(int slot) {
    CardSlot& s = s_memcard.slot[slot];
    std::string error;
    char notice[48];
    if (write_image_file(s.path, s.image, &error)) {
        s.dirty = 0;
        s.unmade = 0;
        if (s.failing) {
            std::fprintf(stderr, "tessaly: memory card %d saved to %s again\n", slot + 1, s.path);
            std::snprintf(notice, sizeof notice, "Memory card %d saved", slot + 1);
            g_host.host_osd_push(notice, kCardNoticeMs);
        }
        s.failing = 0;
        return true;
    }
    if (!s.failing) {
        warn_card_not_saved(slot, error);
        std::snprintf(notice, sizeof notice, "Memory card %d could not be saved", slot + 1);
        g_host.host_osd_push(notice, kCardNoticeMs);
    }
    s.failing = 1;
    return false;
}

// Creates a directory and its missing parents; existing components are fine.
bool make_card_dir(const char* dir) {
    if (std::strlen(dir) >= kMemcardPathChars) {
        warn_path_too_long("directory", dir);
        return false;
    }
    std::string p(dir);
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    std::error_code ec;
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/' && p[i] != '\\') continue;
        if (i == 2 && p[1] == ':') continue;  // "C:\" is not a directory to create
        std::filesystem::create_directory(p.substr(0, i), ec);
    }
    if (!p.empty()) std::filesystem::create_directory(p, ec);
    return true;
}

std::string default_card_path(const char* dir, int slot) {
    return std::string(dir) + "/card" + std::to_string(slot + 1) + ".mcd";
}

void open_slot(int slot, const std::string& path) {
    CardSlot& s = s_memcard.slot[slot];
    if (!fits_path_buffer(path)) {
        warn_path_too_long("file", path.c_str());
        return;
    }
    std::string why;
    switch (read_image_file(path.c_str(), s.image, &why)) {
        case ReadResult::kComplete:
            set_path(s, path);
            s.present = 1;
            return;
        case ReadResult::kShort:
            set_path(s, path);  // bound but empty: the guest sees no card
            warn_card_wrong_size(slot, path);
            return;
        case ReadResult::kUnreadable:
            // Never replace a card we could not read with a blank one: the player's saves may be in it.
            warn_card_unreadable(slot, why);
            return;
        case ReadResult::kAbsent:
            set_path(s, path);
            memcard_format(s.image);
            // A card whose file cannot be made (a dangling link, a read-only folder) stays empty, so the
            // guest is never told a save went where it cannot; the run then ends as one with an unsaved card.
            if (write_image_file(s.path, s.image, &why)) {
                s.present = 1;
            } else {
                s.unmade = 1;
                warn_card_not_made(slot, why);
            }
            return;
    }
}

}  // namespace

void memcard_format(uint8_t* image) {
    std::memset(image, 0, kMemcardBytes);
    auto frame = [image](uint32_t n) { return image + n * kMemcardFrameBytes; };
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    frame(0)[127] = frame_checksum(frame(0));
    for (uint32_t n = kDirectoryFirst; n <= kDirectoryLast; ++n) {
        uint8_t* f = frame(n);
        f[0] = kDirBlockFree;
        f[8] = 0xFF;
        f[9] = 0xFF;
        f[127] = frame_checksum(f);
    }
    for (uint32_t n = kBrokenListFirst; n <= kBrokenListLast; ++n) {
        uint8_t* f = frame(n);
        std::memset(f, 0xFF, 4);
        f[8] = 0xFF;
        f[9] = 0xFF;
        f[127] = frame_checksum(f);
    }
    std::memcpy(frame(kHeaderCopyFrame), frame(0), kMemcardFrameBytes);
    std::memset(frame(kDataFirstFrame), 0xFF, (kMemcardFrames - kDataFirstFrame) * kMemcardFrameBytes);
}

int memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> image(kMemcardBytes);
    memcard_format(image.data());
    return write_image_file(path, image.data(), nullptr) ? 0 : -1;
}

void memcard_init_slots(const char* dir, const MemcardSlotConfig* slots) {
    std::memset(&s_memcard, 0, sizeof(s_memcard));
    const bool have_dir = dir && *dir;
    if (have_dir) make_card_dir(dir);
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots && !slots[i].enabled) continue;
        std::string path;
        if (slots && slots[i].path && *slots[i].path) {
            path = slots[i].path;
        } else if (have_dir) {
            path = default_card_path(dir, i);
        } else {
            continue;
        }
        open_slot(i, path);
    }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof(*out));
    out->total_blocks = kMemcardBlocks;
    if (!path || !*path) return 0;
    std::FILE* f = platform_open_regular_file(path, nullptr);
    if (!f) return 0;
    out->exists = 1;
    std::vector<uint8_t> image(kMemcardBytes);
    size_t n = std::fread(image.data(), 1, kMemcardBytes, f);
    std::fclose(f);
    out->bytes_read = static_cast<int64_t>(n);
    struct stat st {};
    if (::stat(path, &st) == 0) out->mtime = static_cast<int64_t>(st.st_mtime);
    if (n != kMemcardBytes || image[0] != 'M' || image[1] != 'C') return 0;
    out->formatted = 1;
    for (uint32_t b = 0; b < kMemcardBlocks; ++b) {
        uint8_t first = image[(kDirectoryFirst + b) * kMemcardFrameBytes];
        if ((first >> 4) == 0x5) {
            out->block_used[b] = 1;
            ++out->used_blocks;
        }
    }
    return 0;
}

int memcard_read_sector(int slot, uint32_t sector, uint8_t* out) {
    if (!valid_slot(slot) || !s_memcard.slot[slot].present || sector >= kMemcardFrames || !out) return -1;
    std::memcpy(out, s_memcard.slot[slot].image + sector * kMemcardFrameBytes, kMemcardFrameBytes);
    return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t* in) {
    if (!valid_slot(slot) || !s_memcard.slot[slot].present || sector >= kMemcardFrames || !in) return -1;
    CardSlot& s = s_memcard.slot[slot];
    std::memcpy(s.image + sector * kMemcardFrameBytes, in, kMemcardFrameBytes);
    s.dirty = 1;
    s.flush_due = 1;
    s.written_recently = 1;
    return 0;
}

void memcard_flush_idle() {
    for (int i = 0; i < kSlotCount; ++i) {
        CardSlot& s = s_memcard.slot[i];
        if (s.written_recently) {
            s.written_recently = 0;
            continue;
        }
        if (!s.flush_due) continue;
        s.flush_due = 0;
        memcard_flush(i);
    }
}

void memcard_flush(int slot) {
    if (!valid_slot(slot)) return;
    CardSlot& s = s_memcard.slot[slot];
    if (!s.dirty || !s.path[0]) return;
    save_slot(slot);
}

void memcard_flush_all() {
    for (int i = 0; i < kSlotCount; ++i) memcard_flush(i);
}

int memcard_is_unsaved(int slot) {
    if (!valid_slot(slot)) return 0;
    const CardSlot& s = s_memcard.slot[slot];
    return s.dirty && s.path[0] ? 1 : 0;
}

int memcard_report_unsaved() {
    int unsaved = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        const CardSlot& s = s_memcard.slot[i];
        if (memcard_is_unsaved(i)) {
            std::fprintf(stderr, "tessaly: memory card %d could not be saved to %s: the saves made on it this run "
                         "are lost\n", i + 1, s.path);
        } else if (s.unmade && s.path[0]) {
            std::fprintf(stderr, "tessaly: memory card %d could not be made at %s: the game had no card %d this "
                         "run, so nothing was saved on it\n", i + 1, s.path, i + 1);
        } else {
            continue;
        }
        ++unsaved;
    }
    return unsaved;
}

int memcard_is_present(int slot) { return valid_slot(slot) && s_memcard.slot[slot].present ? 1 : 0; }

int memcard_export_raw(int slot, uint8_t* out) {
    if (!valid_slot(slot) || !out || !s_memcard.slot[slot].present) return -1;
    std::memcpy(out, s_memcard.slot[slot].image, kMemcardBytes);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t* in) {
    if (!valid_slot(slot) || !in || !s_memcard.slot[slot].path[0]) return -1;
    CardSlot& s = s_memcard.slot[slot];
    std::memcpy(s.image, in, kMemcardBytes);
    s.present = 1;
    s.dirty = 1;
    memcard_flush(slot);
    return 0;
}

int memcard_rebind_dir(const char* dir) {
    if (!dir || !*dir) return -1;
    std::string paths[kSlotCount];
    for (int i = 0; i < kSlotCount; ++i) {
        paths[i] = default_card_path(dir, i);
        if (!fits_path_buffer(paths[i])) {
            warn_path_too_long("file", paths[i].c_str());
            return -1;
        }
    }
    if (!make_card_dir(dir)) return -1;
    for (int i = 0; i < kSlotCount; ++i) {
        CardSlot& s = s_memcard.slot[i];
        if (!s.present && !s.path[0]) continue;
        set_path(s, paths[i]);
        s.dirty = 1;
        memcard_flush(i);
    }
    return 0;
}

void memcard_rebind_paths(const char* path0, const char* path1) {
    const char* paths[kSlotCount] = {path0, path1};
    for (int i = 0; i < kSlotCount; ++i) {
        if (!paths[i] || !*paths[i]) continue;
        std::string p(paths[i]);
        if (!fits_path_buffer(p)) {
            warn_path_too_long("file", paths[i]);
            continue;
        }
        set_path(s_memcard.slot[i], p);
    }
}

void memcard_reload_bound() {
    for (int i = 0; i < kSlotCount; ++i) {
        CardSlot& s = s_memcard.slot[i];
        s.present = 0;
        s.dirty = 0;
        s.failing = 0;
        s.flush_due = 0;
        s.written_recently = 0;
        if (!s.path[0]) continue;
        if (read_image_file(s.path, s.image, nullptr) == ReadResult::kComplete) {
            s.present = 1;
            s.unmade = 0;
        }
    }
}

int memcard_debug_info(int slot, char* out_path, uint8_t* out_first2, int* out_present, int* out_dirty) {
    if (!valid_slot(slot)) return -1;
    const CardSlot& s = s_memcard.slot[slot];
    if (out_path) std::memcpy(out_path, s.path, kMemcardPathChars);
    if (out_first2) {
        out_first2[0] = s.image[0];
        out_first2[1] = s.image[1];
    }
    if (out_present) *out_present = s.present;
    if (out_dirty) *out_dirty = s.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out) {
    if (!valid_slot(slot) || !s_memcard.slot[slot].present || !out || length == 0 || offset >= kMemcardBytes)
        return 0;
    uint32_t n = length < kMemcardBytes - offset ? length : kMemcardBytes - offset;
    std::memcpy(out, s_memcard.slot[slot].image + offset, n);
    return n;
}
