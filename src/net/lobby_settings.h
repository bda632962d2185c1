// The values the launcher's netplay slots work with, which the front end sets at start-up (from settings.toml,
// game.toml, the command line and the verified disc) and the lobby reads and changes. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct BiosBackend;
struct RirazaLauncherCSettings;

extern uint8_t s_openbios_allowed;  // game.toml [runtime] openbios: the build's open BIOS may run it
extern int g_force_digital_pads;    // the game locks both pads digital: the multitap's analog sticks stay off
extern int g_lnch_multitap_analog;  // the multitap's pads send their analog sticks
extern std::filesystem::path g_lnch_settings_path;  // settings.toml, where a chosen lobby address is kept
extern std::string g_lnch_lobby_url;
extern std::string g_lnch_argv0;
extern std::string g_lnch_netplay_game_name;
extern std::string g_lnch_session_bios;  // "openbios", "scph1001" or empty
extern int g_lnch_game_players;
extern std::string g_session_disc_fp;  // TOC fingerprint of the last verified disc

// The front end's BIOS search, which the session BIOS offer asks; the front end fills it at start-up. A null
// entry finds nothing.
struct LobbyBiosSearch {
    // The compiled-in back end whose image the file is; null when none or unreadable.
    const BiosBackend* (*backend_for_file)(const std::filesystem::path& path, uint32_t* crc, uint64_t* size);
    // A BIOS text resolved as the command line's is; the text unchanged when nothing is found.
    std::filesystem::path (*resolve_path)(const char* text, const char* argv0);
    // A retail dump the build accepts near the program; empty when none.
    std::filesystem::path (*discover_retail_near)(const char* argv0);
};
void lobby_set_bios_search(const LobbyBiosSearch& search);
const LobbyBiosSearch& lobby_bios_search();

// The launcher's choices that a lobby it creates or starts takes: the picture's aspect (0 4:3, 1 16:9,
// 2 21:9), fast loads, the movie skip, the multitap's analog sticks and the chosen BIOS image (null: none).
// bios_path points into the launcher's settings record and lives as long as it.
struct LobbyLauncherChoices {
    int aspect_mode;
    int turbo_loads;
    int skip_fmv;
    int multitap_analog;
    const char* bios_path;
};
// The launcher's conversion of its settings record into those choices, which the front end installs at
// start-up. Without one, a settings record counts as none given.
using LobbyLauncherChoicesFn = LobbyLauncherChoices (*)(const RirazaLauncherCSettings& settings);
void lobby_set_launcher_choices(LobbyLauncherChoicesFn convert);
// The choices of a settings record the launcher handed a netplay slot: false (nothing written) for none.
bool lobby_launcher_choices(const RirazaLauncherCSettings* settings, LobbyLauncherChoices* out);

// Puts the values the front end's settings reset covers back to their defaults (the player count and the
// disc fingerprint are the disc's and stay).
void lobby_settings_reset();
