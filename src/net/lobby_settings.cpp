/*
 * Keeps the launcher's netplay values as plain globals, beside two hooks private to the file: a
 * table of BIOS search functions and a settings converter. Both hooks start out empty and are
 * replaced whole by their setters. A settings record is read through the converter, so that has to
 * be installed first.
 */
#include "net/lobby_settings.h"

uint8_t s_openbios_allowed = 1;
int g_force_digital_pads = 0;
int g_lnch_multitap_analog = 1;
std::filesystem::path g_lnch_settings_path;
std::string g_lnch_lobby_url;
std::string g_lnch_argv0;
std::string g_lnch_netplay_game_name;
std::string g_lnch_session_bios;
int g_lnch_game_players = 0;
std::string g_session_disc_fp;

namespace {
LobbyBiosSearch s_bios_search{};
LobbyLauncherChoicesFn s_launcher_choices = nullptr;
}  // namespace

void lobby_set_bios_search(const LobbyBiosSearch& search) { s_bios_search = search; }
const LobbyBiosSearch& lobby_bios_search() { return s_bios_search; }

void lobby_set_launcher_choices(LobbyLauncherChoicesFn convert) { s_launcher_choices = convert; }

bool lobby_launcher_choices(const RirazaLauncherCSettings* settings, LobbyLauncherChoices* out) {
    // Both checks come before the write, so a false return leaves out as it was; out itself must
    // not be null.
    if (!settings || !s_launcher_choices) return false;
    *out = s_launcher_choices(*settings);
    return true;
}

void lobby_settings_reset() {
    s_openbios_allowed = 1;
    g_force_digital_pads = 0;
    g_lnch_multitap_analog = 1;
    g_lnch_settings_path.clear();
    g_lnch_lobby_url.clear();
    g_lnch_argv0.clear();
    g_lnch_netplay_game_name.clear();
    g_lnch_session_bios.clear();
}
