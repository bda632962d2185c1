#include "frontend/savestate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/frame_counter.h"
#include "cdrom/cdrom.h"
#include "cdrom/crc32.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "devices/memcard.h"
#include "frontend/savestate_hooks.h"
#include "gpu/gpu.h"
#include "netplay/netplay.h"
#include "netplay/netplay_front.h"
#include "overlay/overlay_loader.h"
#include "platform/user_file.h"
#include "state/boot_state.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPathChars = 512;   // root and slot folder, with the terminating NUL
constexpr size_t kTokenChars = 32;
constexpr int kLastSlot = kSaveStateSlotCount - 1;
// The number a slot has on screen, from 1, which these lines use too; its files keep the index from 0.
constexpr int shown(int slot) { return slot + 1; }
constexpr u32 kExceptionVectorRom = 0xBFC00180;
constexpr u32 kExceptionVectorRam = 0x80000080;
constexpr u32 kRamBaseKseg0 = 0x80000000;
constexpr u32 kLow29Bits = 0x1FFFFFFF;
constexpr uint64_t kMigrationReadMaxBytes = kBootStateMaxBytes;
constexpr const char* kMarkerName = ".pst_bios_isolated";
constexpr const char* kHleSchedulerRequired =
    "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n";

// Everything is plain data: the poll's long jump after a load may leave no destructor behind.
struct SavestateModule {
    int configured = 0;
    u32 bios_checksum = 0;
    u32 entry_pc = 0;
    u32 openbios_wordsum = 0;
    char bios_token[kTokenChars] = {};
    char root[kPathChars] = {};
    char dir[kPathChars] = {};

    int save_pending = -1;
    int load_pending = -1;
    uint8_t* load_blob = nullptr;  // malloc'd
    size_t load_blob_len = 0;
    int save_defer_slot = -1;
    double save_defer_t0 = 0;
    u32 last_save_pc = 0;
    int save_failed = 0;
    int load_failed = 0;
    int load_completed = 0;

    u32 status_generation = 0;
    int status_pending = 0;
    int status_last_ok = 0;
    int status_last_load = 0;
    int status_last_slot = -1;

    SavestatePollHook extra_poll = nullptr;
    double (*now_ms)() = nullptr;
    void (*resume_at)(u32 pc) = nullptr;
    const SavestateNetplay* netplay = nullptr;
};
SavestateModule s_ss;

u32 default_sticky_pc() { return psx_netplay_rb_sticky_bb_pc(); }
const SavestateNetplay kDefaultNetplay = {psx_netplay_active, psx_netplay_is_host, default_sticky_pc,
                                          psx_netplay_request_save, psx_netplay_request_load};

double host_now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
double now_ms() { return s_ss.now_ms ? s_ss.now_ms() : host_now_ms(); }

void copy_text(char* to, size_t size, std::string_view from) {
    const size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

void make_directories(const char* path) {
    if (!path || !*path) return;
    std::error_code ec;
    fs::create_directories(path, ec);  // a folder that cannot be made shows up when its files are written
}

bool slot_file_name(int slot, const char* extension, char* buffer, size_t size) {
    if (!s_ss.configured || !buffer || size == 0 || slot < 0 || slot > kLastSlot) return false;
    const int n = std::snprintf(buffer, size, "%s%sstate_%08X_slot%02d.%s", s_ss.dir, s_ss.dir[0] ? "/" : "",
                                s_ss.entry_pc, slot, extension);
    return n > 0 && static_cast<size_t>(n) < size;
}

// A regular file of at least one byte; its size and modification time.
bool slot_file_stat(const char* path, int64_t* mtime) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    if (mtime) *mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

// ---- Migration of older flat slot files ----

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" + 1 to 8 hexadecimal digits + "_slot" + two digits + ".pst", nothing more.
bool legacy_slot_name(std::string_view name) {
    if (name.substr(0, 6) != "state_") return false;
    size_t i = 6, digits = 0;
    while (i < name.size() && hex_digit(name[i]) && digits < 9) ++i, ++digits;
    if (digits < 1 || digits > 8) return false;
    const std::string_view rest = name.substr(i);
    return rest.size() == 11 && rest.substr(0, 5) == "_slot" && std::isdigit(static_cast<unsigned char>(rest[5])) &&
           std::isdigit(static_cast<unsigned char>(rest[6])) && rest.substr(7) == ".pst";
}

const char* legacy_owner(const fs::path& file) {
    std::FILE* f = platform_open_regular_file(file, nullptr);
    uint8_t head[12] = {};
    const bool read = f && std::fread(head, 1, sizeof head, f) == sizeof head;
    if (f) std::fclose(f);
    auto word = [&](int i) { return u32(head[4 * i]) | u32(head[4 * i + 1]) << 8 | u32(head[4 * i + 2]) << 16 | u32(head[4 * i + 3]) << 24; };
    if (read && word(0) == kBootStateMagic && word(1) == kBootStateVersion && s_ss.openbios_wordsum != 0 &&
        word(2) == s_ss.openbios_wordsum)
        return "openbios";
    return "scph1001";
}

// Moves a file through the writer of the player's files (the copy is complete and synced before the old name
// goes), never over an existing file.
bool move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return false;
    std::string bytes;
    if (!platform_read_regular_file(from, kMigrationReadMaxBytes, &bytes, nullptr)) return false;
    if (!platform_write_user_file(to, bytes, nullptr)) return false;
    fs::remove(from, ec);
    return true;
}

void migrate_flat_slots() {
    const fs::path root(s_ss.root);
    const fs::path marker = root / kMarkerName;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(marker, ec))) return;
    make_directories(s_ss.root);
    int moved = 0, skipped = 0;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        if (legacy_slot_name(it->path().filename().string())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const fs::path folder = root / legacy_owner(file);
        make_directories(folder.c_str());
        if (move_file(file, folder / file.filename()))
            ++moved;
        else
            ++skipped;
    }
    char text[96];
    std::snprintf(text, sizeof text, "tessaly-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    std::string error;
    if (!platform_write_user_file(marker, text, &error)) std::fprintf(stderr, "savestate: %s\n", error.c_str());
    if (moved > 0 || skipped > 0) {
        std::printf("tessaly: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                    s_ss.root);
        std::fflush(stdout);
    }
}

// ---- Requests ----

bool refuse_during_netplay() {
    if (!savestate_netplay().active()) return false;
    std::fputs(savestate_netplay().is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                             : "savestate: netplay guest cannot save/load (host-only)\n",
               stderr);
    return true;
}

bool refuse_unconfigured() {
    if (s_ss.configured) return false;
    std::fputs("savestate: not configured\n", stderr);
    return true;
}

bool refuse_without_hle_scheduler(const char* text) {
    if (psx_hle_scheduler_enabled()) return false;
    std::fputs(text, stderr);
    return true;
}

void queue_save(int slot) {
    s_ss.save_pending = slot;
    s_ss.save_failed = 0;
    s_ss.last_save_pc = 0;
    s_ss.save_defer_slot = -1;
    s_ss.status_pending = 1;
    s_ss.status_last_load = 0;
    s_ss.status_last_slot = slot;
}

void queue_load(int slot) {
    s_ss.load_pending = slot;
    s_ss.load_failed = 0;
    s_ss.load_completed = 0;
    s_ss.status_pending = 1;
    s_ss.status_last_load = 1;
    s_ss.status_last_slot = slot;
}

void drop_blob() {
    std::free(s_ss.load_blob);
    s_ss.load_blob = nullptr;
    s_ss.load_blob_len = 0;
}

void finish_request(int ok) {
    ++s_ss.status_generation;
    s_ss.status_pending = 0;
    s_ss.status_last_ok = ok;
}

// ---- Thumbnails and their stamps ----

void put32(std::string& out, u32 v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

u32 get32(const std::string& b, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    return u32(p[at]) | u32(p[at + 1]) << 8 | u32(p[at + 2]) << 16 | u32(p[at + 3]) << 24;
}

constexpr size_t kStampedPrefixBytes = 64 << 10;

// A state's size and its first bytes, which hold its header and its CPU record: two states alike there are
// the same state for every purpose of a picture.
u32 stamp_of(uint64_t size, std::string_view prefix) {
    std::string head;
    put32(head, static_cast<u32>(size));
    put32(head, static_cast<u32>(size >> 32));
    const u32 crc = crc32_update(0xFFFFFFFFu, head.data(), head.size());
    return ~crc32_update(crc, prefix.data(), std::min(prefix.size(), kStampedPrefixBytes));
}

u32 state_stamp(std::string_view state) { return stamp_of(state.size(), state); }

// The stamp of the slot's state file as it is on disk; false when there is none.
bool slot_state_stamp(int slot, u32* stamp) {
    char path[kPathChars + 64];
    if (!slot_file_name(slot, "pst", path, sizeof path)) return false;
    std::FILE* f = platform_open_regular_file(path, nullptr);
    if (!f) return false;
    std::string prefix(kStampedPrefixBytes, '\0');
    prefix.resize(std::fread(prefix.data(), 1, prefix.size(), f));
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    if (size < 0) return false;
    *stamp = stamp_of(uint64_t(size), prefix);
    return true;
}

// The display sampled into a thumbnail file, with the stamp of its state when it has one.
std::string thumbnail_file(bool stamped, u32 stamp) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const u32 w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    std::string file;
    file.reserve(kThumbStampedFileBytes);
    put32(file, kThumbMagic);
    put32(file, kThumbWidth);
    put32(file, kThumbHeight);
    for (int y = 0; y < kThumbHeight; ++y)
        for (int x = 0; x < kThumbWidth; ++x) {
            const u32 px = info.disabled ? 0xFF000000u
                                         : gpu_display_pixel_argb(&info, static_cast<int>(u32(x) * w / kThumbWidth),
                                                                  static_cast<int>(u32(y) * h / kThumbHeight)) |
                                               0xFF000000u;
            put32(file, px);
        }
    if (stamped) {
        put32(file, kThumbStampMagic);
        put32(file, stamp);
    }
    return file;
}

// A thumbnail file's picture, when the file is one and belongs to the state with this stamp (an unstamped
// file belongs to any).
bool thumbnail_of(const char* path, bool have_state, u32 state, std::string* file) {
    if (!platform_read_regular_file(path, kThumbStampedFileBytes, file, nullptr)) return false;
    if (file->size() != kThumbFileBytes && file->size() != kThumbStampedFileBytes) return false;
    if (get32(*file, 0) != kThumbMagic || get32(*file, 4) != kThumbWidth || get32(*file, 8) != kThumbHeight) return false;
    if (file->size() == kThumbFileBytes) return true;
    return get32(*file, kThumbFileBytes) == kThumbStampMagic && have_state && get32(*file, kThumbFileBytes + 4) == state;
}

void remove_pending(const char* path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Puts the state's pending picture in place as its thumbnail. When it cannot be written, the old thumbnail, a
// picture of another state, is removed: the state never stands beside it, and the pending picture stands in
// until a later start puts it in place. Answers the line that says so, or "" when the picture is in place.
std::string publish_pending_thumbnail(const char* pending, const char* thumb, const std::string& picture) {
    std::string error;
    if (platform_write_user_file(thumb, picture, &error)) {
        remove_pending(pending);
        return {};
    }
    std::error_code ec;
    fs::remove(thumb, ec);
    return "savestate: thumbnail: " + error + "; the old one is removed and the new one waits in " + pending + "\n";
}

// A pending thumbnail left by a run that ended between writing a state and its picture: put in place when it
// is the state's, else dropped (the state it was for was never written).
void settle_pending_thumbnails() {
    for (int slot = 0; slot <= kLastSlot; ++slot) {
        char pending[kPathChars + 64], thumb[kPathChars + 64];
        std::error_code ec;
        if (!slot_file_name(slot, "thumb.new", pending, sizeof pending) ||
            !slot_file_name(slot, "thumb", thumb, sizeof thumb) || !fs::is_regular_file(pending, ec))
            continue;
        u32 stamp = 0;
        const bool have_state = slot_state_stamp(slot, &stamp);
        std::string file;
        if (thumbnail_of(pending, have_state, stamp, &file) && file.size() == kThumbStampedFileBytes)
            std::fputs(publish_pending_thumbnail(pending, thumb, file).c_str(), stderr);
        else
            remove_pending(pending);
    }
}

// ---- The poll ----

// A PC the guest can be resumed at after a save.
bool usable_resume_pc(u32 pc) {
    return (pc & 0x7FFFFFFF) != 0 && pc % 4 == 0 && pc != kExceptionVectorRom && pc != kExceptionVectorRam &&
           psx_is_dispatchable(pc);
}

// A PC a loaded state may resume at.
bool loadable_resume_pc(u32 pc) {
    return pc != 0 && pc % 4 == 0 && psx_is_dispatchable(pc) && pc != kRamBaseKseg0 && pc != kExceptionVectorRam &&
           pc != kExceptionVectorRom;
}

void fail_save(int slot) {
    s_ss.last_save_pc = 0;
    s_ss.save_failed = 1;
    finish_request(0);
    psx_frontend_on_savestate_notify(0, slot, 0);
}

// ---- Writing a save ----
//
// The machine is taken at the safe point, as a raw snapshot and the display's picture; packing the state
// into its file form and writing the files (each synced to disk before it replaces the old one) happen on a
// thread of their own, so that the game does not wait for the compressor or the disk. The save is finished
// (its line printed, its status and the front end's notice given) on the emulation thread: at the first look
// after the frame it was taken in (the thread has had that frame's time), or at once when anything needs the
// slot files first.
// One save is written at a time.
struct SlotWriter {
    std::thread thread;
    bool busy = false;  // the emulation thread's word: a save is being written
    int slot = 0;
    u32 pc = 0;
    std::string state_path, thumb_path, pending_path;
    uint8_t* raw = nullptr;  // malloc'd; the thread releases it
    size_t raw_size = 0;
    std::string thumb;   // the picture, without its state's stamp
    bool ok = false;     // the thread's result
    std::string report;  // its lines, printed when the save is finished
    uint64_t frame = 0;  // the presented frame the save was taken in
    // A run that ends while a save is written waits for its files.
    ~SlotWriter() {
        if (thread.joinable()) thread.join();
    }
};
SlotWriter s_writer;

// Writes the state and its thumbnail so that the slot holds the old pair or the new one whatever happens:
// the new thumbnail goes first to a pending file, then the state, then the thumbnail itself. A full disk
// before the state is written keeps the old pair; a kill after it, or a disk with no room left for the
// thumbnail, leaves the pending thumbnail (the old one removed), which the next start puts in place (its
// stamp is the new state's). Runs on the writer's thread.
void write_state_and_thumbnail(SlotWriter& w) {
    uint8_t* block = nullptr;
    size_t size = 0;
    const bool packed = boot_state_pack_raw(w.raw, w.raw_size, &block, &size);
    std::free(w.raw);
    w.raw = nullptr;
    w.ok = false;
    if (!packed) return;
    const std::string_view bytes(reinterpret_cast<const char*>(block), size);
    put32(w.thumb, kThumbStampMagic);
    put32(w.thumb, state_stamp(bytes));
    std::string error;
    if (!platform_write_user_file(w.pending_path, w.thumb, &error)) {
        w.report += "savestate: thumbnail: " + error + "; the slot keeps its old state\n";
    } else if (!platform_write_user_file(w.state_path, bytes, &error)) {
        w.report += "boot_state: " + error + "\n";
        remove_pending(w.pending_path.c_str());
    } else {
        w.ok = true;
        w.report += publish_pending_thumbnail(w.pending_path.c_str(), w.thumb_path.c_str(), w.thumb);
    }
    std::free(block);
}

void report_save(int slot, u32 pc, bool ok, const char* path) {
    if (ok) {
        s_ss.last_save_pc = pc;
        s_ss.save_failed = 0;
    } else {
        s_ss.last_save_pc = 0;
        s_ss.save_failed = 1;
    }
    finish_request(ok);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", shown(slot), pc,
                 path);
    psx_frontend_on_savestate_notify(0, slot, ok);
}

// The save being written is finished: waits for its thread, then prints its lines and reports it.
void settle_write() {
    SlotWriter& w = s_writer;
    if (!w.busy) return;
    w.thread.join();
    w.busy = false;
    std::fputs(w.report.c_str(), stderr);
    w.report.clear();
    report_save(w.slot, w.pc, w.ok, w.state_path.c_str());
}
// The save is finished at the first look after the frame it was taken in, waiting for its thread if it has
// not finished yet: a point of the game's own time, so that its line, status and notice come at the same frame
// however fast the disk and the machine are, and a run played twice shows the same pictures.
void collect_write() {
    if (s_writer.busy && psx_frame_count() != s_writer.frame) settle_write();
}

void write_save(CPUState* cpu, int slot, u32 pc) {
    settle_write();
    char path[kPathChars + 64], thumb_path[kPathChars + 64], pending_path[kPathChars + 64];
    if (!slot_file_name(slot, "pst", path, sizeof path)) return fail_save(slot);
    make_directories(s_ss.dir);
    // The card files belong with the state: what the game saved to a card before this point is on disk.
    memcard_flush_all();
    CPUState state = *cpu;
    state.pc = pc;
    SlotWriter& w = s_writer;
    const bool named = slot_file_name(slot, "thumb", thumb_path, sizeof thumb_path) &&
                       slot_file_name(slot, "thumb.new", pending_path, sizeof pending_path);
    if (!named || !boot_state_save_buffer_raw(&state, s_ss.bios_checksum, s_ss.entry_pc, &w.raw, &w.raw_size))
        return report_save(slot, pc, false, path);
    w.slot = slot;
    w.pc = pc;
    w.state_path = path;
    w.thumb_path = thumb_path;
    w.pending_path = pending_path;
    w.thumb = thumbnail_file(false, 0);
    w.frame = psx_frame_count();
    w.busy = true;
    try {
        w.thread = std::thread([&w] { write_state_and_thumbnail(w); });
    } catch (const std::system_error&) {
        // No thread to be had: the files are written here.
        write_state_and_thumbnail(w);
        w.busy = false;
        std::fputs(w.report.c_str(), stderr);
        w.report.clear();
        report_save(slot, pc, w.ok, path);
    }
}

// Returns true when the poll must return now (a save waits for a safe resume PC; a queued load waits too).
bool poll_save(CPUState* cpu, u32 hint) {
    const int slot = s_ss.save_pending;
    const bool hint_usable = usable_resume_pc(hint);
    u32 pc = 0;
    if (hint_usable) {
        pc = hint;
    } else {
        const u32 candidates[] = {cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
                                  savestate_netplay().sticky_bb_pc(), cpu->gpr[31]};
        for (u32 c : candidates) {
            if (usable_resume_pc(c)) {
                pc = c;
                break;
            }
        }
    }
    bool go = psx_irq_resume_context_snapshot_safe() && pc != 0;
    // Without any hint only the context's own PC is trusted: a fallback taken from elsewhere could resume
    // the guest in the middle of what it was doing.
    if (go && !hint_usable && hint == 0) go = (pc & kLow29Bits) == (cpu->pc & kLow29Bits);
    if (go) {
        s_ss.save_pending = -1;
        s_ss.save_defer_slot = -1;
        if (hint == 0) {
            std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", shown(slot), pc);
        }
        write_save(cpu, slot, pc);
        return false;
    }
    const double now = now_ms();
    if (slot != s_ss.save_defer_slot) {
        s_ss.save_defer_slot = slot;
        s_ss.save_defer_t0 = now;
        std::fprintf(stderr, "savestate: deferring slot %d — no safe resume PC (hint=0x%08X)\n", shown(slot), hint);
    }
    if (now - s_ss.save_defer_t0 < kSaveDeferLimitMs) return true;
    s_ss.save_pending = -1;
    s_ss.save_defer_slot = -1;
    std::fprintf(stderr, "savestate: SAVE FAILED slot %d — no safe resume PC (hint=0x%08X)\n", shown(slot), hint);
    fail_save(slot);
    return false;
}

// Loads the queued image or slot; the PC to resume at, or 0 after a failure (handled here). Everything it
// allocates is released before it returns, since the caller then leaves by a long jump.
__attribute__((noinline)) u32 load_queued(CPUState* cpu) {
    settle_write();
    const int slot = s_ss.load_pending;
    s_ss.load_pending = -1;
    const double t0 = now_ms();
    const bool blob = s_ss.load_blob && s_ss.load_blob_len;
    const char* suffix = blob ? " [blob]" : "";
    int result = kBootStateRefused;
    u32 pc = 0;
    std::string why;
    if (blob) {
        result = boot_state_load_buffer_if(s_ss.load_blob, s_ss.load_blob_len, s_ss.bios_checksum, s_ss.entry_pc, cpu,
                                           loadable_resume_pc, &pc, &why);
        if (result == kBootStateRefused)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X): %s\n", s_ss.load_blob_len,
                         s_ss.entry_pc, why.c_str());
        drop_blob();
    } else {
        char path[kPathChars + 64];
        if (slot_file_name(slot, "pst", path, sizeof path)) {
            result = boot_state_load_if(path, s_ss.bios_checksum, s_ss.entry_pc, cpu, loadable_resume_pc, &pc, &why);
            if (result == kBootStateRefused)
                std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s: %s\n", shown(slot), path, why.c_str());
        } else {
            why = "no slot folder";
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", shown(slot));
        }
    }
    if (result == kBootStateResumePcRefused)
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", shown(slot),
                     pc, suffix);
    if (result != kBootStateLoaded) {
        s_ss.load_failed = 1;
        psx_frontend_on_savestate_refused(slot, why.c_str());
        finish_request(0);
        return 0;
    }
    const double t1 = now_ms();
    cdrom_accelerate_after_savestate();
    // RAM is another machine's now: what the overlay loader remembered as having no native code may have.
    overlay_loader_clear_lazy_miss();
    ++s_ss.status_generation;
    s_ss.load_completed = 1;
    s_ss.status_pending = 0;
    s_ss.status_last_ok = 1;
    psx_frontend_on_savestate_loaded();
    const double t2 = now_ms();
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 shown(slot), cpu->pc, t1 - t0, t2 - t1, t2 - t0, suffix);
    psx_frontend_on_savestate_notify(1, slot, 1);
    return cpu->pc;
}


}  // namespace

// ---- Configuration ----

void savestate_configure(const fs::path& root_path, u32 bios_checksum, u32 entry_pc, const char* bios_token,
                         u32 openbios_word_sum) {
    settle_write();
    s_ss.configured = 1;
    s_ss.bios_checksum = bios_checksum;
    s_ss.entry_pc = entry_pc;
    // Written by hand or carried over from another system, a root may use "\"; on this system it would name
    // one folder while the slot files are written into another.
    std::string root = root_path.string();
    std::replace(root.begin(), root.end(), '\\', '/');
    if (root.empty()) {
        s_ss.dir[0] = '\0';
        return;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // A cut name would be another folder: a root too long for its slot folder keeps no states at all.
    const std::string dir = bios_token && *bios_token ? root + "/" + bios_token : root;
    if (dir.size() >= kPathChars || std::strlen(bios_token ? bios_token : "") >= sizeof s_ss.bios_token) {
        std::fprintf(stderr, "savestate: the folder %s is too long for the save states (%zu characters); none are kept\n",
                     dir.c_str(), dir.size());
        s_ss.configured = 0;
        s_ss.dir[0] = s_ss.root[0] = '\0';
        return;
    }
    if (!bios_token || !*bios_token) {
        copy_text(s_ss.dir, sizeof s_ss.dir, root);
    } else {
        copy_text(s_ss.root, sizeof s_ss.root, root);
        copy_text(s_ss.bios_token, sizeof s_ss.bios_token, bios_token);
        s_ss.openbios_wordsum = openbios_word_sum;
        migrate_flat_slots();
        copy_text(s_ss.dir, sizeof s_ss.dir, dir);
    }
    make_directories(s_ss.dir);
    settle_pending_thumbnails();
}

const char* savestate_dir() { return s_ss.dir; }
const char* savestate_root_dir() { return s_ss.root; }
const char* savestate_bios_token() { return s_ss.bios_token; }
u32 savestate_openbios_wordsum() { return s_ss.openbios_wordsum; }

void savestate_get_integrity(u32* bios_checksum, u32* entry_pc) {
    if (bios_checksum) *bios_checksum = s_ss.bios_checksum;
    if (entry_pc) *entry_pc = s_ss.entry_pc;
}

// ---- Slot files ----

int savestate_slot_path(int slot, char* buffer, size_t size) { return slot_file_name(slot, "pst", buffer, size) ? 1 : 0; }

int savestate_slot_exists(int slot) {
    settle_write();
    char path[kPathChars + 64];
    return slot_file_name(slot, "pst", path, sizeof path) && slot_file_stat(path, nullptr) ? 1 : 0;
}

int savestate_slot_taken(int slot) {
    settle_write();
    char path[kPathChars + 64];
    struct stat st {};
    return slot_file_name(slot, "pst", path, sizeof path) && ::lstat(path, &st) == 0 ? 1 : 0;
}

int savestate_slot_mtime(int slot, int64_t* out_time) {
    settle_write();
    if (out_time) *out_time = 0;
    char path[kPathChars + 64];
    int64_t t = 0;
    if (!out_time || !slot_file_name(slot, "pst", path, sizeof path) || !slot_file_stat(path, &t)) return 0;
    *out_time = t;
    return 1;
}

int savestate_read_slot(int slot, uint8_t** out_data, size_t* out_size) {
    settle_write();
    if (!out_data || !out_size) return 0;
    *out_data = nullptr;
    *out_size = 0;
    char path[kPathChars + 64];
    std::string bytes;
    if (!slot_file_name(slot, "pst", path, sizeof path) ||
        !platform_read_regular_file(path, kSlotFileMaxBytes, &bytes, nullptr) || bytes.empty())
        return 0;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!block) return 0;
    std::memcpy(block, bytes.data(), bytes.size());
    *out_data = block;
    *out_size = bytes.size();
    return 1;
}

int savestate_write_slot(int slot, const uint8_t* data, size_t length) {
    settle_write();
    if (!data || length == 0) return 0;
    char path[kPathChars + 64];
    if (!slot_file_name(slot, "pst", path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     shown(slot), s_ss.dir, s_ss.configured);
        return 0;
    }
    make_directories(s_ss.dir);
    std::string error;
    if (!platform_write_user_file(path, std::string_view(reinterpret_cast<const char*>(data), length), &error)) {
        std::fprintf(stderr, "savestate: write_slot('%s') failed: %s\n", path, error.c_str());
        return 0;
    }
    return 1;
}

int savestate_slot_compatible(int slot, char* reason, size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    auto say = [&](const char* text) {
        if (reason && reason_size) copy_text(reason, reason_size, text);
    };
    if (!s_ss.configured) {
        say("not_configured");
        return 0;
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(slot, &data, &size)) {
        say("missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(data, size, s_ss.bios_checksum, s_ss.entry_pc, reason, reason_size);
    std::free(data);
    return ok;
}

// ---- Thumbnails ----

int savestate_capture_thumb(int slot) {
    settle_write();
    char path[kPathChars + 64];
    if (!slot_file_name(slot, "thumb", path, sizeof path)) return 0;
    u32 stamp = 0;
    const bool have_state = slot_state_stamp(slot, &stamp);
    std::string error;
    if (platform_write_user_file(path, thumbnail_file(have_state, stamp), &error)) return 1;
    std::fprintf(stderr, "savestate: thumbnail: %s\n", error.c_str());
    return 0;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    settle_write();
    if (!pixels || width != kThumbWidth || height != kThumbHeight) return 0;
    char thumb[kPathChars + 64], pending[kPathChars + 64];
    if (!slot_file_name(slot, "thumb", thumb, sizeof thumb) || !slot_file_name(slot, "thumb.new", pending, sizeof pending))
        return 0;
    u32 stamp = 0;
    const bool have_state = slot_state_stamp(slot, &stamp);
    std::string file;
    // The pending picture stands in while the thumbnail itself could not be replaced.
    if (!thumbnail_of(thumb, have_state, stamp, &file) && !thumbnail_of(pending, have_state, stamp, &file)) return 0;
    for (size_t i = 0; i < size_t(kThumbWidth) * kThumbHeight; ++i) pixels[i] = get32(file, 12 + 4 * i);
    return 1;
}

// ---- Requests ----

int savestate_request_save(int slot) {
    if (refuse_during_netplay() || refuse_unconfigured()) return 0;
    if (slot < 0 || slot > kLastSlot) return 0;
    queue_save(slot);
    return 1;
}

int savestate_request_load(int slot) {
    if (refuse_during_netplay() || refuse_unconfigured()) return 0;
    if (slot < 0 || slot > kLastSlot) return 0;
    if (refuse_without_hle_scheduler(kHleSchedulerRequired)) return 0;
    queue_load(slot);
    return 1;
}

int savestate_request_save_protocol(int slot) {
    if (refuse_unconfigured()) return 0;
    if (slot < 0 || slot > kLastSlot) return 0;
    queue_save(slot);
    return 1;
}

int savestate_request_load_protocol(int slot) {
    drop_blob();
    if (refuse_unconfigured()) return 0;
    if (slot < 0 || slot > kLastSlot) return 0;
    if (refuse_without_hle_scheduler(kHleSchedulerRequired)) return 0;
    queue_load(slot);
    return 1;
}

int savestate_request_load_blob_protocol(const uint8_t* data, size_t size) {
    if (!s_ss.configured) {
        std::fputs("savestate: load_blob — not configured\n", stderr);
        return 0;
    }
    if (!data || size == 0 || size > kBootStateMaxBytes) return 0;
    if (refuse_without_hle_scheduler("savestate: load_blob requires the HLE scheduler\n")) return 0;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
        return 0;
    }
    std::memcpy(copy, data, size);
    drop_blob();
    s_ss.load_blob = copy;
    s_ss.load_blob_len = size;
    s_ss.load_failed = 0;
    s_ss.load_completed = 0;
    s_ss.load_pending = 0;
    return 1;
}

int savestate_pending() {
    collect_write();
    return s_ss.save_pending >= 0 || s_ss.load_pending >= 0 || s_ss.load_blob || s_writer.busy ? 1 : 0;
}

void savestate_finish_writes() { settle_write(); }

void savestate_status_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    collect_write();
    std::snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  s_ss.status_generation, s_ss.status_pending, s_ss.status_last_ok,
                  s_ss.status_last_load ? "load" : "save", s_ss.status_last_slot);
}

int savestate_take_load_completed() { return std::exchange(s_ss.load_completed, 0); }
int savestate_take_load_failed() { return std::exchange(s_ss.load_failed, 0); }
int savestate_take_save_failed() {
    collect_write();
    return std::exchange(s_ss.save_failed, 0);
}
u32 savestate_last_save_pc() {
    collect_write();
    return s_ss.last_save_pc;
}

// ---- The poll ----

void savestate_poll(CPUState* cpu, u32 resume_pc) {
    if (s_writer.busy) collect_write();
    if (s_ss.save_pending >= 0 || s_ss.load_pending >= 0) {
        if (s_ss.save_pending >= 0 && poll_save(cpu, resume_pc)) return;
        if (s_ss.load_pending >= 0) {
            const u32 pc = load_queued(cpu);
            if (pc) {
                if (s_ss.resume_at) s_ss.resume_at(pc);
                else psx_scheduler_resume_at(pc);
                return;
            }
        }
    }
    if (s_ss.extra_poll) s_ss.extra_poll(cpu, resume_pc);
}

void savestate_set_poll_hook(SavestatePollHook hook) { s_ss.extra_poll = hook; }

// Rewind is not part of this system.
void psx_rewind_poll(CPUState*, u32) {}

// ---- Netplay and test seams ----

const SavestateNetplay& savestate_netplay() { return s_ss.netplay ? *s_ss.netplay : kDefaultNetplay; }
void savestate_set_netplay_for_testing(const SavestateNetplay* netplay) { s_ss.netplay = netplay; }
void savestate_set_clock_for_testing(double (*now)()) { s_ss.now_ms = now; }
void savestate_set_resume_for_testing(void (*resume_at)(u32 pc)) { s_ss.resume_at = resume_at; }

void savestate_reset_for_testing() {
    settle_write();
    drop_blob();
    s_ss = SavestateModule{};
}
