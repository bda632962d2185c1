/*
 * Describes the game to the launcher and answers its checks of discs, BIOS files and memory cards.
 * The description lends pointers to strings held in globals, in the start-up state and in the
 * caller's PsxLauncherGame, so these must stay unchanged while the launcher uses it. Sidecar paths
 * have to be set before the description is filled, and filling it decides whether netplay is
 * available, which the disc check then reads. That check also leaves the disc's fingerprint for
 * the session in globals and tells the mod runtime which disc is chosen.
 */
#include "frontend/launcher_adapter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/runtime_paths.h"
#include "cdrom/crc32.h"
#include "cdrom/disc_identity.h"
#include "core/dispatch.h"
#include "devices/memcard.h"
#include "frontend/bios_locate.h"
#include "frontend/disc_locate.h"
#include "frontend/frontend_settings.h"
#include "frontend/startup.h"
#include "mods/mod_runtime.h"
#include "net/lobby_front.h"
#include "platform/user_file.h"

// The launcher's record borrows the characters of these two strings, so assigning to them later
// leaves its pointers dangling.
std::string g_rui_keybinds_path;
std::string g_rui_config_ini_path;
bool g_lnch_netplay_available = false;
// Describes the disc checked last: true only when netplay is offered, the disc passed its netplay
// check and it has a fingerprint.
bool g_session_netplay_disc_ok = false;

// Vulkan has to stay last: a build that does not offer it hides the label by reporting two
// renderers instead of three.
const char* const kPsxRendererLabels[kPsxRendererLabelCount] = {"Software", "OpenGL (Recommended)", "Vulkan"};
// The order is that of shortcut_pad in the launcher's settings, where entry 0 is taken over as the
// rewind hotkey and entry 1 as the save state menu's.
const char* const kPsxHostShortcutLabels[kPsxHostShortcutLabelCount] = {"Rewind", "Save states"};

namespace {

// Netplay is offered only to games with exactly this number of players; a game for one or four
// gets none.
constexpr int kNetplayPlayers = 2;

template <size_t N>
void copy_text(char (&field)[N], const std::string& text) {
    // Text that is too long is cut and always terminated. Passing it through "%s" keeps percent
    // signs in a path or message from being read as a format.
    std::snprintf(field, N, "%s", text.c_str());
}

// Why a disc failed its check, as the check found it: the image could not be opened (no disc, a missing
// track file), it holds no ISO volume, or it is another game.
std::string disc_failure_reason(const TessalyV4::DiscIdentity& id, const std::string& expected_serial) {
    // An unreadable image is ruled out first, since a missing serial says nothing about the game
    // unless the volume could be read.
    if (!id.opened || !id.iso_header) return id.error.empty() ? "The disc image could not be read." : id.error;
    if (!id.serial.empty()) return "This disc is " + id.serial + "; the game needs " + expected_serial + ".";
    return "This is not the game's disc: its serial " + expected_serial + " was not found on it.";
}

}  // namespace

// Without a record it returns before touching the globals. Otherwise it must run before the first
// ae_disc_verify, which relies on the netplay flag set here.
void ae_fill_psx_launcher_game_info(RirazaLauncherCGameInfo* g, const char* title, const char* region_text,
                                    int player_count, int offer_vulkan, int pad_mode_locked, int device_locked,
                                    int default_pad_mode, const char* const* languages, int language_count,
                                    int resume_lobby) {
    if (!g) return;
    const bool netplay = player_count == kNetplayPlayers;
    g_lnch_game_players = player_count;
    g_lnch_netplay_available = netplay;
    // Empty text becomes null, so the launcher has a single form of "not given" to deal with.
    g->title = title && *title ? title : nullptr;
    g->region_label = region_text && *region_text ? region_text : nullptr;
    g->players = player_count;
    g->console_name = "PLAYSTATION";
    g->platform_id = "psx";
    g->config_ini_path = g_rui_config_ini_path.empty() ? nullptr : g_rui_config_ini_path.c_str();
    g->keybinds_ini_path = g_rui_keybinds_path.empty() ? nullptr : g_rui_keybinds_path.c_str();
    g->offers_pad_mode = 1;
    g->pad_mode_selectable = pad_mode_locked ? 0 : 1;
    g->fixed_pad_mode = default_pad_mode;
    g->input_device_locked = device_locked ? 1 : 0;
    g->offers_window_size = 1;
    g->offers_renderer = 1;
    g->offers_supersampling = 1;
    g->offers_antialiasing = 1;
    g->offers_texture_filter = 1;
    g->offers_screen_model = 1;
    g->offers_frame_interp = 0;
    g->offers_spu_hq = 1;
    g->offers_skip_fmv = 0;
    g->offers_bios_select = psx_bios_has_selectable();
    g->offers_deadzone = 1;
    g->media_noun = "Disc";
    const bool have_languages = languages && language_count > 0;
    g->languages = have_languages ? languages : nullptr;
    g->language_count = have_languages ? language_count : 0;
    g->disc_verify = ae_disc_verify;
    g->memcard_inspect = ae_memcard_inspect;
    g->renderer_labels = kPsxRendererLabels;
    g->renderer_count = 2 + (offer_vulkan ? 1 : 0);
    g->netplay_available = netplay ? 1 : 0;
    g->netplay = netplay ? ae_np_launcher_callbacks() : nullptr;
    // The LAN endpoint is handed over only when a lobby is being resumed and an endpoint is known;
    // either one alone is not enough.
    const bool rejoin = resume_lobby && !g_lnch_lan_endpoint.empty();
    g->has_lan_endpoint = rejoin ? 1 : 0;
    g->lan_endpoint = rejoin ? g_lnch_lan_endpoint.c_str() : nullptr;
    g->bios_verify = ae_bios_verify;
    g->mods = TessalyV4::mod_runtime_launcher_provider();
    g->offers_perspective = 1;
    g->offers_rewind = 1;
    g->offers_vsync = 1;
    g->offers_shortcuts = 1;
    g->shortcut_labels = kPsxHostShortcutLabels;
    g->shortcut_count = kPsxHostShortcutLabelCount;
    g->offers_fmv_filter = 1;
}

void ae_describe_psx_game(const StartupState& st, int resume_lobby, PsxLauncherGame* out) {
    // The region and the language list are completed before the record is filled, because the
    // record points into them. Moving or copying the PsxLauncherGame afterwards could leave it
    // pointing at the old storage. The labels belong to st.languages, which must not change
    // either.
    out->region = st.game_region.empty() ? region_label_from_serial(st.game_id) : st.game_region;
    out->languages.clear();
    for (const auto& l : st.languages) out->languages.push_back(l.label.c_str());
    // Clears whatever the fill does not set, so nothing remains from an earlier description in the
    // same object.
    std::memset(&out->info, 0, sizeof out->info);
    ae_fill_psx_launcher_game_info(&out->info, st.game_name.empty() ? nullptr : st.game_name.c_str(),
                                   out->region.empty() ? nullptr : out->region.c_str(), st.players,
                                   st.offer_vulkan ? 1 : 0, st.lock_mode ? 1 : 0, st.lock_device ? 1 : 0,
                                   st.config_pad_mode[0], out->languages.empty() ? nullptr : out->languages.data(),
                                   static_cast<int>(out->languages.size()), resume_lobby);
}

// The files sit beside the program, whatever the current directory is.
void ae_rui_set_sidecar_paths(const char* argv0) {
    const std::filesystem::path dir = exe_dir_from_argv(argv0 ? argv0 : "");
    g_rui_keybinds_path = (dir / "keybinds.ini").string();
    g_rui_config_ini_path = (dir / "config.ini").string();
}

int ae_disc_verify(const char* path, RirazaLauncherCDiscVerify* out) {
    // Returning 0 means that no check was made, and the output is left untouched. Every real check
    // returns 1, with its outcome in the verdict.
    if (!path || !*path || !out) return 0;
    *out = RirazaLauncherCDiscVerify{};
    const bool netplay = g_lnch_netplay_available;
    const TessalyV4::DiscIdentity id =
        TessalyV4::identify_disc(path, g_lnch_expected_serial, g_lnch_expected_crc, g_lnch_has_crc != 0,
                                 g_lnch_has_crc != 0, netplay ? &g_netplay_disc_expect : nullptr);
    copy_text(out->serial, id.serial.empty() ? g_lnch_expected_serial : id.serial);
    copy_text(out->region, id.region);
    // The launcher's record keeps the ISO volume flag in its boot field and netplay's verdict in the
    // fingerprint's.
    out->boot_found = id.iso_header ? 1 : 0;
    if (netplay) {
        out->track_count = id.tracks;
        out->fingerprint_valid = id.netplay_ok ? 1 : 0;
        copy_text(out->fingerprint, id.toc_fingerprint);
        copy_text(out->note, id.netplay_message);
        // These globals are rewritten on every check, in both branches, so the fingerprint of a
        // disc tried before never stands for the current one.
        g_session_disc_fp = id.toc_fingerprint;
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
        psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
    } else {
        out->fingerprint_valid = 1;
        g_session_disc_fp.clear();
        g_session_netplay_disc_ok = false;
    }
    // The first matching case wins: 3 for an unreadable disc or another game, 2 for the right game
    // with a wrong CRC or a failed netplay check, 1 for an accepted disc. A disc with the right
    // serial but a wrong CRC therefore gets 2 even if netplay would accept it.
    if (!id.opened || !id.iso_header) out->verdict = 3;
    else if (id.serial_expected && !id.serial_matches) out->verdict = 3;
    else if (id.crc_requested && id.crc_computed && !id.crc_matches) out->verdict = 2;
    else if (!netplay) out->verdict = 1;
    else out->verdict = id.netplay_ok ? 1 : 2;
    if (out->verdict == 3) {
        // Only what this disc showed of itself: the expected serial and its region are not the disc's.
        copy_text(out->serial, id.serial);
        copy_text(out->region, TessalyV4::region_from_serial(id.serial));
        copy_text(out->note, disc_failure_reason(id, g_lnch_expected_serial));
    }
    // The disc the player chose is the one the Mods view's plan is resolved for, before PLAY commits it, and
    // the program it boots the one the plan's executable guards are checked against.
    TessalyV4::mod_runtime_set_disc(path, disc_boot_program_file(path));
    return 1;
}

// Returns 0 only without an output record. A refused BIOS still returns 1, and the answer is in ok
// and the message.
int ae_bios_verify(const char* path, RirazaLauncherCBiosVerify* out) {
    if (!out) return 0;
    *out = RirazaLauncherCBiosVerify{};
    // Path handling and the image buffer can throw. Catching everything here turns that into a
    // message instead of letting an exception pass into the launcher that called.
    try {
        if (!path || !*path) {
            // With no file named, the bundled OpenBIOS is enough, and so is a build without any
            // compiled BIOS, which gets OpenBIOS at the rebuild. In all other cases ok stays 0 and
            // the player is asked for a file.
            if (s_openbios_allowed && psx_bios_bundled()) {
                out->ok = 1;
                copy_text(out->message, "Using bundled OpenBIOS.");
            } else if (s_openbios_allowed && psx_bios_registry_count == 0) {
                out->ok = 1;
                copy_text(out->message, "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). "
                                        "Play uses build-release/ after rebuild.");
            } else {
                copy_text(out->message, "PlayStation BIOS required (SCPH1001.BIN).");
            }
            return 1;
        }
        std::filesystem::path file = resolve_bios_path(path, g_lnch_argv0.c_str());
        // A path that cannot be resolved is tried as it was given, so the failure is reported by
        // the attempt to open it.
        if (file.empty()) file = path;
        std::FILE* f = platform_open_regular_file(file, nullptr);
        if (!f) {
            copy_text(out->message, "BIOS file not found.");
            return 1;
        }
        // The -1 stays when seeking fails and then counts as a wrong size.
        long long size = -1;
        if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        std::string image;
        bool read = false;
        // The content is read only when the size is exactly right, so a huge file picked by
        // mistake is never loaded into memory.
        if (size == static_cast<long long>(kRetailBiosBytes) && std::fseek(f, 0, SEEK_SET) == 0) {
            image.resize(kRetailBiosBytes);
            read = std::fread(image.data(), 1, image.size(), f) == image.size();
        }
        // Closed ahead of the size and read checks, so their early returns need no closing of
        // their own.
        std::fclose(f);
        if (size != static_cast<long long>(kRetailBiosBytes)) {
            std::snprintf(out->message, sizeof out->message, "BIOS must be exactly 512 KiB (got %lld). Use SCPH1001.BIN.",
                          size);
            return 1;
        }
        if (!read) {
            copy_text(out->message, "Failed to read BIOS file.");
            return 1;
        }
        const uint32_t crc = crc32_compute(image.data(), image.size());
        // A different CRC is only flagged and does not refuse the file. Whether it can be used is
        // decided below by the compiled back ends.
        if (crc == validated_retail_bios_crc32()) {
            copy_text(out->message, "SCPH1001.BIN (CRC OK).");
        } else {
            out->crc_mismatch = 1;
            std::snprintf(out->message, sizeof out->message, "CRC32 %08X (validated dump is SCPH1001 CRC32 %08X).", crc,
                          validated_retail_bios_crc32());
        }
        // With an empty registry there is nothing to compare with and any image of the right size
        // passes. Otherwise the file needs a compiled back end. The rebuild message replaces the
        // CRC text, but crc_mismatch stays set.
        if (psx_bios_registry_count == 0 || bios_backend_for_file(file)) {
            out->ok = 1;
        } else {
            out->ok = 0;
            out->needs_rebuild = 1;
            copy_text(out->message,
                      "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
        }
    } catch (const std::exception& e) {
        std::snprintf(out->message, sizeof out->message, "BIOS check failed: %s", e.what());
    } catch (...) {
        copy_text(out->message, "BIOS check failed.");
    }
    return 1;
}

int ae_memcard_inspect(const char* path, RirazaLauncherCMemcard* out) {
    // Here 0 means that there is no summary to show, and the output is not written.
    if (!path || !*path || !out) return 0;
    MemcardSummary s{};
    if (memcard_summary_path(path, &s) != 0) return 0;
    // Only a missing file is an empty card (the game makes it on first use). A file that is there but is
    // not a whole card image, or that cannot be opened, leaves the game's slot without a card: no
    // summary, so the launcher shows the card as unreadable rather than as an empty one.
    const bool missing = !s.exists && platform_file_kind(path) == "missing";
    if (!missing && (!s.exists || s.bytes_read != kMemcardBytes)) return 0;
    *out = RirazaLauncherCMemcard{};
    out->formatted = s.formatted;
    out->used_blocks = s.used_blocks;
    // The length is that of the destination, so the summary's array must be at least as large as
    // the launcher's.
    std::memcpy(out->block_used, s.block_used, sizeof out->block_used);
    return 1;
}

// Interval 0 becomes choice 2, any negative interval choice 3 and any positive one choice 1.
int launcher_vsync_from_swap_interval(int interval) { return interval == 0 ? 2 : interval < 0 ? 3 : 1; }

// The inverse for 0, -1 and 1. Positive intervals share one choice, so an interval of 2 comes back
// as 1, and an unknown choice also gives 1.
int launcher_vsync_to_swap_interval(int choice) { return choice == 2 ? 0 : choice == 3 ? -1 : 1; }

namespace TessalyV4 {

// Trimming and lowering the case make " Keyboard " count as 1. Empty text and "none" give 0, and
// all other text, a pad identifier as much as "gamepad", gives 2. take_over_players relies on this
// to recognise a stored pad.
int launcher_source_from_device(const std::string& device) {
    std::string s = trim_copy(device);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.empty() || s == "none") return 0;
    return s == "keyboard" ? 1 : 2;
}

}  // namespace TessalyV4
