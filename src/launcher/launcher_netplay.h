// The launcher's side of the netplay callback table: when the table may be called, the netplay
// defaults of a new model and the rejoin of a lobby that outlived the last launcher run, and the
// network settings file that remembers the lobby server, the advertised address and the host port.
#pragma once

#include "launcher/launcher_model.h"
#include "net/lobby_settings.h"

#include <string>

// The table, when netplay is offered and a table was given; null otherwise. Every caller still tests
// each slot for null: a host may fill any subset.
const RirazaLauncherCNetplayCallbacks* launcher_netplay_table(const LauncherModel* model);

// The choices of the player's settings that a lobby the table creates or starts takes; the front end hands
// this conversion to net at start-up.
LobbyLauncherChoices launcher_netplay_choices(const RirazaLauncherCSettings& settings);

// The netplay fields of a new model: the player name (from the table when the settings hold none), the
// lobby server address, the automatic lobby name, the host port and address texts, the direct-join
// defaults, the host dialog's player count and the match settings' defaults.
void launcher_netplay_init_defaults(LauncherModel* model);
// A rematch of a LAN or direct lobby that the table still reports: the model opens on the Netplay view
// in that lobby, with the lobby's endpoint, input delay and rollback setting.
void launcher_netplay_rejoin_lobby(LauncherModel* model);

// The network settings file, relative to the working folder.
inline constexpr const char* kNpNetworkSettingsPath = "saves/netplay/network settings";

// Writes "lobby_url=", "preferred_ip=" (the advertised address when none was chosen) and
// "preferred_port=" lines, making the folders first. False with the reason in *error when it could
// not be written.
bool launcher_network_settings_write(const LauncherModel* model, std::string* error);
// Reads the file into the model: lobby_url, preferred_ip (also the advertised address) and
// preferred_port, each only when its value is not empty. False when there is no readable file.
bool launcher_network_settings_read(LauncherModel* model);
