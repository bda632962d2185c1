// Launch preparation: between the launcher (or the decision to skip it) and the first machine pass. Takes over
// the player's choices, settles a netplay match and its session BIOS, stores the settings and the sidecars,
// joins the overlay worker, commits or clears the mods and lets their plugins set their overrides, applies the
// command-line options again, and resolves the BIOS and the disc of the run.
#pragma once

#include <filesystem>

#include "cdrom/disc_identity.h"

#include "config/config_loader.h"
#include "frontend/startup_state.h"
#include "launcher/riraza_launcher.h"
#include "net/lobby_front.h"

// What the launcher hand-off built before the launcher ran and what the launcher left in it.
struct LauncherRound {
    bool ran = false;  // false: the launcher was skipped, and nothing is taken over
    int result = RIRAZA_LAUNCHER_RESULT_WINDOW_FAILED;
    bool bios_selectable = false;    // the launcher offered the choice of BIOS
    RirazaLauncherCSettings settings{};
    // The record as it was handed to the launcher: a choice that comes back as it went keeps the value
    // settings.toml held, where the record holds it coarser (a dead zone in whole percent, three aspects).
    RirazaLauncherCSettings handed{};
    TessalyV4::UserSettings pending;  // becomes settings.toml after play
    char chosen_disc[1024] = {};
};

struct LaunchPlan {
    std::filesystem::path bios_path;
    std::filesystem::path disc_path;            // the stock disc
    std::filesystem::path effective_disc_path;  // what the drive mounts (a mod's derived disc when it has one)
    TessalyV4::DiscIdentity disc_identity;      // the stock disc as its check identified it
};

// kStartupContinue with the plan filled, or the program's exit status.
int launch_prepare(StartupState& st, LauncherRound& round, LaunchPlan* plan);
// After the mods were committed or cleared: the machine mounts their derived disc in place of the stock
// disc when they have one, else the stock disc.
void launch_mount_mod_disc(LaunchPlan& plan);

// The launcher's settings record taken over into the pending settings (also at a rematch).
// A stick dead zone (0..32767) as the launcher's whole percent, and back.
int launcher_deadzone_percent(int deadzone);
uint32_t launcher_deadzone_from_percent(int percent);
void launcher_take_over_settings(StartupState& st, const LauncherRound& round, TessalyV4::UserSettings* pending);

// The settings' values become the front end's (renderer, factor, filters, aspect, audio, rewind, hotkeys, boot
// requests, window width); the mod-owned movie skipping and turbo loads are switched off.
void launch_apply_settings_to_globals(StartupState& st, const TessalyV4::UserSettings& settings);
// The cards, language and pads of the settings into the start-up state.
void launch_copy_settings_to_state(StartupState& st, const TessalyV4::UserSettings& settings);
// The match configuration from the launcher's netplay launch record.
void launch_fill_match_config(PsxNetplayConfig& config, const RirazaLauncherCNetplayLaunch& launch);

// A match's lobby capabilities over the pending settings: multitap analog, the aspect (each term when not 0)
// and the language, kept only when the game offers the result; the session BIOS token.
void apply_lobby_match_caps(const StartupState& st, const PsxLobbyMatchCaps* caps, TessalyV4::UserSettings* pending);
