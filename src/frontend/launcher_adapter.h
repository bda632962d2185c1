// The host side of the launcher's interface for this game: the game description the launcher shows, the
// three checks it calls whenever the player picks a disc, a BIOS or a memory card, the binding files its
// controller screen edits, and the source kind of an input-source name. Main thread only; the checks never
// show a dialog, they only fill their record.
#pragma once

#include <string>
#include <vector>

#include "launcher/riraza_launcher.h"
#include "net/lobby_settings.h"

struct StartupState;

// What the checks and the netplay layer read (set by start-up and by the fill).
extern std::string g_rui_keybinds_path;    // keybinds.ini beside the program
extern std::string g_rui_config_ini_path;  // config.ini beside the program
extern bool g_lnch_netplay_available;      // a two-player game: netplay is offered
extern bool g_session_netplay_disc_ok;     // that disc meets netplay's requirements and has a fingerprint

inline constexpr int kPsxRendererLabelCount = 3;
extern const char* const kPsxRendererLabels[kPsxRendererLabelCount];
inline constexpr int kPsxHostShortcutLabelCount = 2;
extern const char* const kPsxHostShortcutLabels[kPsxHostShortcutLabelCount];

// Fills the game description (zeroed by the caller) for this game. Texts stay the caller's or static.
void ae_fill_psx_launcher_game_info(RirazaLauncherCGameInfo* info, const char* title, const char* region_text,
                                    int player_count, int offer_vulkan, int pad_mode_locked, int device_locked,
                                    int default_pad_mode, const char* const* languages, int language_count,
                                    int resume_lobby);
// The game description of the start-up state for a launcher round (resume_lobby as above), with the texts it
// points to: the region label (the game's, else the one its serial names) and the languages' labels. Filled
// in place and never copied, since the description points into it.
struct PsxLauncherGame {
    std::string region;
    std::vector<const char*> languages;
    RirazaLauncherCGameInfo info;
};
void ae_describe_psx_game(const StartupState& st, int resume_lobby, PsxLauncherGame* out);
// The binding files beside the program of argv0 (may be null).
void ae_rui_set_sidecar_paths(const char* argv0);
// 1 when the record was filled; 0 for a null or empty path or a null record.
int ae_disc_verify(const char* path, RirazaLauncherCDiscVerify* out);
// 0 only for a null record; the verdict is in the record.
int ae_bios_verify(const char* path, RirazaLauncherCBiosVerify* out);
// 1 when the record was filled (a missing file is an unformatted, empty card), else 0.
int ae_memcard_inspect(const char* path, RirazaLauncherCMemcard* out);

namespace TessalyV4 {
// Source kind of an input-source name: 0 none (empty or "none"), 1 "keyboard", 2 anything else (a device).
int launcher_source_from_device(const std::string& device);
}  // namespace TessalyV4

// The launcher's VSync choice (1 on, 2 off, 3 adaptive) and settings.toml's swap interval (1 on, 0 off,
// -1 adaptive), each way; anything else is on.
int launcher_vsync_from_swap_interval(int interval);
int launcher_vsync_to_swap_interval(int choice);
