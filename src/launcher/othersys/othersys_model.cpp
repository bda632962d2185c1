// The other consoles' model features: Transfer Pak ports, battery save, MSU-1, solar sensor, HD pack,
// password, light gun, ROM patching and the cartridge checks of the media choice.
#include "launcher/othersys/othersys_model.h"

#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/othersys_binds.h"
#include "launcher/othersys/recompui_hash.h"
#include "launcher/othersys/rom_patch.h"
#include "platform/user_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Upper bound for the port loop in launcher_model_inspect_tpak_ports, whatever count the model
// carries.
constexpr int kTpakPorts = 4;
constexpr int kSolarLevelMax = 8;
constexpr int kSolarFullSunMin = 300;
constexpr int kSolarFullSunMax = 1200;
constexpr size_t kPasswordLineChars = 127;
constexpr size_t kMsu1NameChars = 600;
constexpr size_t kCacheNameChars = 512;
constexpr size_t kCacheTempNameChars = 520;
constexpr size_t kCacheExtMaxChars = 12;  // the dot included
// A record file larger than this (or a record offset past it) is not touched: no game keeps its
// password that deep, and the whole file is rewritten on every change.
constexpr uint64_t kMaxPasswordFileBytes = 64u << 20;

// The check byte of the password record, as the game's runtime computes it: the running value starts
// at kPasswordCheckSeed XOR the first digit; each further digit multiplies it by
// kPasswordCheckMultiplier and is then XORed in; the check byte is the low 8 bits. Digits are the
// values 1..8, not their characters. Both constants are shared with the runtime that reads the record.
constexpr uint32_t kPasswordCheckSeed = 0x4B;        // 'K', the magic's first letter
constexpr uint32_t kPasswordCheckMultiplier = 31;

constexpr const char* kPatchNeedsVerifiedRom = "The source ROM must verify before applying a patch.";
constexpr const char* kPatchUnavailable = "Patch file or cache directory is unavailable.";
constexpr const char* kPatchUnreadable = "Could not read the source ROM or patch file.";
constexpr const char* kPatchRejected = "Patch rejected: wrong source, invalid data, or checksum failure.";
constexpr const char* kPatchWrongRelease = "This executable was built for a different patch release.";
constexpr const char* kPatchPathTooLong = "The patched-ROM cache path is too long.";
constexpr const char* kPatchCacheUnwritable = "Could not write the patched-ROM cache.";
constexpr const char* kPatchPrepared = "Patch prepared and checksum-verified.";
constexpr const char* kPatchSelectFirst = "Select a patch file first.";

// Also covers a null model, so the port functions can start with this one check before they index
// the per-port arrays.
bool tpak_port_valid(const LauncherModel* m, int port) { return m && port >= 0 && port < m->tpak_count; }

// Asks the host about the port's ROM and save. The old result is wiped first and the valid flag is
// raised last, so a missing callback, an empty ROM path or a failed call leaves the port with no
// information instead of stale details.
void inspect_port(LauncherModel* m, int port) {
    std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_info_valid[port] = 0;
    const char* rom = m->settings.tpak_rom_path[port];
    if (!m->tpak_inspect || !rom[0]) return;
    const char* save = m->settings.tpak_save_path[port];
    // The host fills a local record, so whatever a failed call wrote into it never reaches the
    // model.
    RirazaLauncherCTpakInfo record{};
    if (!m->tpak_inspect(rom, save[0] ? save : nullptr, &record)) return;
    // The host's texts are cut at their last byte: the record is outside input.
    RirazaLauncherCTpakInfo& info = m->tpak_info[port];
    info.reserved = record.reserved;
    safe_copy_field(info.title, record.title);
    safe_copy_field(info.trainer_name, record.trainer_name);
    safe_copy_field(info.trainer_id, record.trainer_id);
    info.picture = record.picture;
    m->tpak_info_valid[port] = 1;
}

// A null or empty path fails before the platform call, and then *error_number is not set; callers
// that look at it should start it at a known value.
bool read_file(const char* path, uint64_t max_bytes, std::string* out, int* error_number = nullptr) {
    return path && *path && platform_read_regular_file(path, max_bytes, out, nullptr, error_number);
}

// The pointer is good only while the string lives and is not changed.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Strips spaces and tabs at both ends and keeps those inside. Null and all-blank text both give an
// empty string.
std::string trim_blanks(const char* text) {
    if (!text) return {};
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') ++begin;
    const char* end = begin + std::strlen(begin);
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    return std::string(begin, end);
}

// Returns a pointer into path, just past the last '/' or '\\'. Without a separator that is path
// itself; after a trailing separator it is the empty end of the text.
const char* file_name_of(const char* path) {
    const char* base = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    return base;
}

// The battery save is backed up before anything replaces or removes it; false when it exists and could
// not be copied, so the caller leaves it alone.
bool back_up_save(const char* save_path, bool* existed) {
    std::error_code ec;
    *existed = std::filesystem::is_regular_file(save_path, ec);
    // With no save there is nothing to lose, so that counts as success and *existed tells the
    // difference. The copy is always named the save's path plus ".bak", so each backup takes the
    // place of the one before.
    return !*existed || lm_copy_file(save_path, (std::string(save_path) + ".bak").c_str());
}

// Writes the digits in three groups of four, as in "1234-5678-1234". parse_password skips the
// dashes, so the text can be entered again as shown.
void format_password(const uint8_t digits[kPasswordDigits], char (&out)[128]) {
    std::snprintf(out, sizeof out, "%u%u%u%u-%u%u%u%u-%u%u%u%u", digits[0], digits[1], digits[2], digits[3],
                  digits[4], digits[5], digits[6], digits[7], digits[8], digits[9], digits[10], digits[11]);
}

// The record starts with the magic; byte 8 is the version, bytes 9 to 20 are the twelve digits and
// byte 21 is the check byte. password_text is written only after all of them pass, so a bad record
// leaves it as the caller set it.
void reload_password_record(LauncherModel* m) {
    std::FILE* f = platform_open_regular_file(m->password_record_path, nullptr);
    if (!f) return;
    uint8_t record[kPasswordRecordBytes];
    // A freshly opened file already stands at its start, so an offset of 0 or less needs no seek.
    const bool read = (m->password_record_offset <= 0 || std::fseek(f, m->password_record_offset, SEEK_SET) == 0) &&
                      std::fread(record, 1, sizeof record, f) == sizeof record;
    std::fclose(f);
    if (!read || std::memcmp(record, kLmKztPassMagic, sizeof kLmKztPassMagic) != 0 ||
        record[8] != kPasswordRecordVersion) {
        return;
    }
    const uint8_t* digits = record + 9;
    // Zero-filled space or damaged data must not be shown as a password, so each digit is checked
    // before it is formatted.
    for (int i = 0; i < kPasswordDigits; ++i) {
        if (digits[i] < 1 || digits[i] > 8) return;
    }
    if (record[21] != password_check_byte(digits)) return;
    format_password(digits, m->password_text);
}

// Takes only the first line, at most 127 characters of it, and removes its line ending. An empty
// file leaves password_text unchanged.
void reload_password_text(LauncherModel* m) {
    std::FILE* f = platform_open_regular_file(m->password_text_path, nullptr);
    if (!f) return;
    char line[kPasswordLineChars + 1];
    if (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        safe_copy(m->password_text, line);
    }
    std::fclose(f);
}

// 12 digits 1..8 with blanks and '-' between them; false for anything else.
bool parse_password(const char* text, uint8_t digits[kPasswordDigits]) {
    int count = 0;
    for (const char* c = text; *c; ++c) {
        if (*c == '\t' || *c == '\n' || *c == '\r' || *c == ' ' || *c == '-') continue;
        // The count is tested before the digit is stored, so a thirteenth digit is refused and not
        // written past the array.
        if (*c < '1' || *c > '8' || count == kPasswordDigits) return false;
        digits[count++] = static_cast<uint8_t>(*c - '0');
    }
    return count == kPasswordDigits;
}

// Puts the password into its place in the record file and keeps the other bytes of the file. Text
// that is not a full password changes nothing.
void commit_password_record(LauncherModel* m, const char* text) {
    uint8_t digits[kPasswordDigits];
    if (!text || !*text || !parse_password(text, digits)) return;
    // A negative offset counts as 0, in line with the reload, which does not seek for it.
    const uint64_t offset = static_cast<uint64_t>(std::max(m->password_record_offset, 0));
    uint64_t size = m->password_record_min_size > 0 ? static_cast<uint64_t>(m->password_record_min_size)
                                                    : kPasswordDefaultFileBytes;
    // The check byte lies at offset + 21, so the file must be longer than that: with offset 100 it
    // is byte 121, and a size of 121 is one too small.
    if (offset + 21 >= size) size = offset + kPasswordRecordBytes;
    if (size > kMaxPasswordFileBytes) return;

    std::string file;
    int error_number = 0;
    // The error number tells the two failures apart: ENOENT means that the file can be made new,
    // anything else that there may be data to keep.
    if (!read_file(m->password_record_path, kMaxPasswordFileBytes, &file, &error_number)) {
        // Only a missing file is created; one that cannot be read is never overwritten.
        if (error_number != ENOENT) return;
        file.clear();
    }
    // The file only grows, with zeros in the new space. This also guarantees that the copy of the
    // record below stays inside the buffer.
    if (file.size() < size) file.resize(static_cast<size_t>(size), '\0');
    uint8_t record[kPasswordRecordBytes];
    std::memcpy(record, kLmKztPassMagic, sizeof kLmKztPassMagic);
    record[8] = kPasswordRecordVersion;
    std::memcpy(record + 9, digits, kPasswordDigits);
    record[21] = password_check_byte(digits);
    std::memcpy(file.data() + offset, record, sizeof record);
    platform_write_user_file(m->password_record_path, file, nullptr);
}

// Only expected is folded to lower case, so hex must already be lower case. An expected value that
// is null or not exactly as long as a SHA-1 in hex matches nothing.
bool sha1_matches_expected(const char* hex, const char* expected) {
    if (!expected || std::strlen(expected) != kSha1HexChars) return false;
    for (size_t i = 0; i < kSha1HexChars; ++i) {
        char c = expected[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != hex[i]) return false;
    }
    return true;
}

// The extension the cached image keeps: the ROM name's suffix when it is short enough, else ".rom".
std::string cache_extension(const char* rom_path) {
    // The search is limited to the file name, so a dot in a folder name is not taken for a suffix.
    // For "roms/game.z64" the result is ".z64".
    const char* name = file_name_of(rom_path);
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strlen(dot) > kCacheExtMaxChars) return ".rom";
    return dot;
}

// The path and hash of a prepared image belong together, so they are dropped together whenever the
// patch choice changes.
void clear_prepared(LauncherModel* m) {
    m->effective_rom_path[0] = '\0';
    m->effective_rom_sha1[0] = '\0';
}

// Always returns 0, the result by which launcher_model_prepare_rom_patch reports a refusal, so a
// check can set the message and leave in one statement.
int refuse_patch(LauncherModel* m, const char* message) {
    safe_copy(m->rom_patch_status, message);
    return 0;
}

}  // namespace

// With first digits 1 and 2 the value goes 0x4B ^ 1 = 0x4A, then 0x4A * 31 = 0x8F6, then ^ 2 =
// 0x8F4. Unsigned wrap-around does not matter, since only the low byte is used and higher bits
// never flow down into it.
uint8_t password_check_byte(const uint8_t digits[12]) {
    uint32_t value = kPasswordCheckSeed ^ digits[0];
    for (int i = 1; i < kPasswordDigits; ++i) value = (value * kPasswordCheckMultiplier) ^ digits[i];
    return static_cast<uint8_t>(value & 0xFF);
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!tpak_port_valid(m, port)) return;
    safe_copy(m->settings.tpak_rom_path[port], path);
    // Choosing a ROM turns the port on even if the player had switched it off. An empty path
    // leaves the switch as it was.
    if (m->settings.tpak_rom_path[port][0]) m->settings.tpak_enabled[port] = 1;
    // Must come after the path is stored, because inspect_port reads it from the settings.
    inspect_port(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!tpak_port_valid(m, port)) return;
    safe_copy(m->settings.tpak_save_path[port], path);
    // The save is part of what the host inspects, so a new one makes the old port information out
    // of date.
    inspect_port(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!tpak_port_valid(m, port)) return;
    m->settings.tpak_rom_path[port][0] = '\0';
    m->settings.tpak_save_path[port][0] = '\0';
    // 0 means no explicit choice, so the port follows its ROM path again, and that is now empty.
    m->settings.tpak_enabled[port] = 0;
    std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_info_valid[port] = 0;
}

bool launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!tpak_port_valid(m, port)) return false;
    // The setting has three states: above 0 is on, below 0 is off, and 0 follows the ROM path, on
    // when there is one.
    const int32_t state = m->settings.tpak_enabled[port];
    return state > 0 || (state == 0 && m->settings.tpak_rom_path[port][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
    if (!tpak_port_valid(m, port)) return;
    // The toggle stores -1 or 1 and never 0. A port at 0 with a ROM counts as on, so it goes to
    // -1; writing 0 would leave it on.
    m->settings.tpak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

void launcher_model_inspect_tpak_ports(LauncherModel* m) {
    if (!m) return;
    for (int port = 0; port < std::min(m->tpak_count, kTpakPorts); ++port) inspect_port(m, port);
}

// Replaces the battery save with the given file. If the present save cannot be backed up, nothing
// is copied and it stays.
void launcher_model_import_sram(LauncherModel* m, const char* path) {
    if (!m || !m->battery_save_path || !*m->battery_save_path || !path || !*path) return;
    bool existed = false;
    if (!back_up_save(m->battery_save_path, &existed)) return;
    lm_copy_file(path, m->battery_save_path);
}

void launcher_model_clear_sram(LauncherModel* m) {
    if (!m || !m->battery_save_path || !*m->battery_save_path) return;
    bool existed = false;
    // Removal happens only when a save exists and its backup succeeded.
    if (!back_up_save(m->battery_save_path, &existed) || !existed) return;
    std::error_code ec;
    std::filesystem::remove(m->battery_save_path, ec);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m && m->offers_msu1) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
    if (m) safe_copy(m->settings.msu1_dir, path);
}

// Puts ".msu1" before the suffix: "roms/game.sfc" splits into "roms/", "game" and ".sfc" and gives
// "roms/game.msu1.sfc"; "roms/game" gives "roms/game.msu1". The new image lands beside the source
// under another name.
std::string msu1_output_name(const char* rom_path) {
    if (!rom_path) return ".msu1";
    const char* name = file_name_of(rom_path);
    const char* dot = std::strrchr(name, '.');
    const std::string folder(rom_path, name);
    const std::string stem = dot ? std::string(name, dot) : std::string(name);
    return folder + stem + ".msu1" + (dot ? dot : "");
}

// Patches the selected ROM into a new file and selects that file. Any failure on the way returns
// before the prompt is marked as handled, so the player can still try again or skip.
void launcher_model_apply_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_prompt || !m->media_selected || !m->msu1_patch_path || !*m->msu1_patch_path) return;
    std::string rom, patch;
    if (!read_file(m->rom_path, kMaxPatchedImageBytes, &rom) || !read_file(m->msu1_patch_path, kMaxPatchedImageBytes, &patch)) {
        return;
    }
    std::vector<uint8_t> patched;
    if (!ips_apply(bytes_of(rom), rom.size(), bytes_of(patch), patch.size(), &patched)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    const std::string out = msu1_output_name(m->rom_path);
    // A name the media field cannot hold would select another file than the one written.
    if (out.size() >= std::min(kMsu1NameChars, sizeof m->rom_path) ||
        !platform_write_user_file(out, std::string_view(reinterpret_cast<const char*>(patched.data()), patched.size()),
                                  nullptr)) {
        std::fprintf(stderr, "launcher: cannot write %s\n", out.c_str());
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out.c_str());
    // Set before the new ROM is selected, so that launcher_model_set_rom already finds the prompt
    // answered.
    m->msu1_prompt_handled = 1;
    launcher_model_set_rom(m, out.c_str());
}

// Closes the prompt and marks it as handled without touching the ROM or the patch.
void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_prompt) return;
    m->msu1_prompt = 0;
    m->msu1_prompt_handled = 1;
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    if (m && m->offers_solar) safe_copy(m->settings.solar_postal_code, trim_blanks(text).c_str());
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (m && m->offers_solar) safe_copy(m->settings.solar_country, trim_blanks(text).c_str());
}

void launcher_model_set_solar_source(LauncherModel* m, int source) {
    // Any nonzero source is stored as 1.
    if (m && m->offers_solar) m->settings.solar_source = source ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int level) {
    // Values outside 0 to 8 are moved to the nearer end, so 12 becomes 8.
    if (m && m->offers_solar) m->settings.solar_level = std::clamp(level, 0, kSolarLevelMax);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int watts_per_m2) {
    // Kept within 300 to 1200: a value of 100 is stored as 300.
    if (m && m->offers_solar) m->settings.solar_full_sun = std::clamp(watts_per_m2, kSolarFullSunMin, kSolarFullSunMax);
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->offers_hdpack) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
    if (m) safe_copy(m->settings.hdpack_dir, path);
}

void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    // Cleared first, because the reload helpers write only on success; a missing or invalid file
    // then shows an empty field. The record file takes precedence when both paths are given.
    m->password_text[0] = '\0';
    if (m->password_record_path && *m->password_record_path) {
        reload_password_record(m);
    } else if (m->password_text_path && *m->password_text_path) {
        reload_password_text(m);
    }
}

// Stores the text in whichever file the console uses, then reloads it, so the field shows what the
// file holds. Text refused by the record check is thereby replaced by the stored password.
void launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m) return;
    if (m->password_record_path && *m->password_record_path) {
        commit_password_record(m, text);
    } else if (m->password_text_path && *m->password_text_path) {
        // The text file takes any text without a check; null is written as an empty line.
        platform_write_user_file(m->password_text_path, std::string(text ? text : "") + "\n", nullptr);
    } else {
        return;
    }
    launcher_model_password_reload(m);
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m || !m->offers_zapper) return;
    m->zapper_mouse = m->zapper_mouse ? 0 : 1;
    // The setter takes both flags at once, so the unchanged one has to be passed along with its
    // current value.
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m || !m->offers_zapper) return;
    m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

// A new patch makes an earlier prepared image wrong, so the image and its message are dropped.
// Choosing a path turns patching on, and an empty path turns it off.
void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->offers_rom_patch) return;
    safe_copy(m->settings.rom_patch_path, path);
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    clear_prepared(m);
    m->rom_patch_status[0] = '\0';
}

// Unlike the setter and the toggle, this works even when the launcher offers no patching, so
// leftover settings can be removed in any case.
void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    RirazaLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
    s.rom_patch_source_path[0] = '\0';
    s.rom_patch_result_sha1[0] = '\0';
    s.rom_patch_result_crc32[0] = '\0';
    clear_prepared(m);
    m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->offers_rom_patch) return;
    if (m->settings.rom_patch_path[0]) {
        // Dropped in both directions, so the effective ROM never comes from a choice made before
        // the toggle.
        clear_prepared(m);
        m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
    } else {
        safe_copy(m->rom_patch_status, kPatchSelectFirst);
        m->settings.rom_patch_enabled = 0;
    }
}

// Makes the image to be started: 1 means go on, with or without a patch, and 0 means refused, with
// the reason in rom_patch_status. The steps run from checks to reading, patching, hashing, writing
// and publishing; effective_rom_path is filled only once the cache file has been written.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return 1;
    RirazaLauncherCSettings& s = m->settings;
    if (!m->offers_rom_patch || !s.rom_patch_enabled) {
        clear_prepared(m);
        // Without a patch the source path simply names the selected ROM, and the result hashes are
        // emptied so that none from an earlier patch remain.
        safe_copy(s.rom_patch_source_path, m->rom_path);
        s.rom_patch_result_sha1[0] = '\0';
        s.rom_patch_result_crc32[0] = '\0';
        return 1;
    }
    // The ROM's SHA-1 is needed as well as the verification, because it becomes part of the cache
    // file's name.
    if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0]) return refuse_patch(m, kPatchNeedsVerifiedRom);
    if (!s.rom_patch_path[0] || !m->rom_patch_cache_dir || !*m->rom_patch_cache_dir) {
        return refuse_patch(m, kPatchUnavailable);
    }
    std::string rom, patch;
    if (!read_file(m->rom_path, kMaxPatchedImageBytes, &rom) ||
        !read_file(s.rom_patch_path, kMaxPatchedImageBytes, &patch)) {
        return refuse_patch(m, kPatchUnreadable);
    }
    std::vector<uint8_t> patched;
    if (!rom_patch_apply(bytes_of(rom), rom.size(), bytes_of(patch), patch.size(), &patched)) {
        return refuse_patch(m, kPatchRejected);
    }
    uint8_t digest[kSha1Bytes];
    char patch_sha1[kSha1HexChars + 1];
    char patched_sha1[kSha1HexChars + 1];
    recompui_sha1_compute(patch.data(), patch.size(), digest);
    recompui_sha1_hex(digest, patch_sha1);
    // The same digest buffer is used again, so the patch's hash must already be in its hex form
    // here.
    recompui_sha1_compute(patched.data(), patched.size(), digest);
    recompui_sha1_hex(digest, patched_sha1);
    // The build's own digest is exact: it is written in lower case by the tool that made the build.
    if (m->rom_patch_expected_sha1 && *m->rom_patch_expected_sha1 &&
        std::strcmp(m->rom_patch_expected_sha1, patched_sha1) != 0) {
        return refuse_patch(m, kPatchWrongRelease);
    }
    std::snprintf(s.rom_patch_result_crc32, sizeof s.rom_patch_result_crc32, "%08x",
                  recompui_crc32_compute(patched.data(), patched.size()));

    const std::string folder = m->rom_patch_cache_dir;
    // The cache folder was checked above to be non-empty, which back() requires.
    const char last = folder.back();
    // The same source and patch always give the same name, so a second PLAY rewrites the same file.
    const std::string cache = folder + (last == '/' || last == '\\' ? "" : "/") + m->rom_sha1_hex + "-" + patch_sha1 +
                              cache_extension(m->rom_path);
    // The length is checked before anything is written; a path of up to 511 characters passes.
    if (cache.size() >= kCacheNameChars || cache.size() + 4 >= kCacheTempNameChars) {
        return refuse_patch(m, kPatchPathTooLong);
    }
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the write below fails and
    // gives the message.
    std::filesystem::create_directories(folder, ec);
    if (!platform_write_user_file(cache, std::string_view(reinterpret_cast<const char*>(patched.data()), patched.size()),
                                  nullptr)) {
        return refuse_patch(m, kPatchCacheUnwritable);
    }
    safe_copy(m->effective_rom_path, cache.c_str());
    safe_copy(m->effective_rom_sha1, patched_sha1);
    safe_copy(s.rom_patch_result_sha1, patched_sha1);
    safe_copy(s.rom_patch_source_path, m->rom_path);
    safe_copy(m->rom_patch_status, kPatchPrepared);
    return 1;
}

// Run on loaded settings: results of an earlier preparation are dropped, since they describe an
// image that has not been prepared now. Patching stays on only with a path to a patch.
void launcher_model_init_rom_patch(LauncherModel* m) {
    if (!m) return;
    RirazaLauncherCSettings& s = m->settings;
    s.rom_patch_source_path[0] = '\0';
    s.rom_patch_result_sha1[0] = '\0';
    s.rom_patch_result_crc32[0] = '\0';
    if (!m->offers_rom_patch) {
        s.rom_patch_path[0] = '\0';
        s.rom_patch_enabled = 0;
    } else {
        s.rom_patch_enabled = (s.rom_patch_enabled && s.rom_patch_path[0]) ? 1 : 0;
    }
}

// Compares the selected ROM with the expected hashes. sha256_ok and sha1_ok are only raised here
// and never lowered, so they must be clear before a different ROM is hashed; crc32_ok is set anew
// each time. An unreadable file changes nothing.
void launcher_model_hash_cartridge(LauncherModel* m) {
    if (!m || !m->media_selected) return;
    std::string file;
    if (!read_file(m->rom_path, kMaxPatchedImageBytes, &file)) return;
    // The hashes cover the image without the header bytes counted here, so a ROM with such a
    // header can match the same expected values as one without.
    const size_t skip = cart_hash_header_bytes(bytes_of(file), file.size());
    const uint8_t* data = bytes_of(file) + skip;
    const size_t size = file.size() - skip;

    // Without an expected CRC-32 this is false, not a match.
    m->crc32_ok = m->has_expected_crc32 && recompui_crc32_compute(data, size) == m->expected_crc32;
    if (m->expected_sha256_count > 0) {
        uint8_t digest[kSha256Bytes];
        recompui_sha256_compute(data, size, digest);
        // One match in the list is enough, and the loop ends there.
        for (int64_t i = 0; i < m->expected_sha256_count && !m->sha256_ok; ++i) {
            m->sha256_ok = std::memcmp(digest, m->expected_sha256_list[i], kSha256Bytes) == 0;
        }
    }
    if (m->expected_sha1_count > 0) {
        uint8_t digest[kSha1Bytes];
        recompui_sha1_compute(data, size, digest);
        // The hex text is filled only when there are expected SHA-1 values. It is kept even when
        // none of them match, and launcher_model_prepare_rom_patch refuses to work with an empty
        // one.
        recompui_sha1_hex(digest, m->rom_sha1_hex);
        for (int64_t i = 0; i < m->expected_sha1_count && !m->sha1_ok; ++i) {
            m->sha1_ok = sha1_matches_expected(m->rom_sha1_hex, m->expected_sha1_list[i]);
        }
    }
}
