/*
 * Prepares the model's netplay fields and keeps the player's network choices in a small key=value
 * file. Defaults come from the callback table and fixed values; reading the file then replaces the
 * addresses and port it holds, so launcher_netplay_init_defaults has to run before
 * launcher_network_settings_read or it would overwrite what was loaded. Rejoining a lobby likewise
 * replaces the default delay and rollback with the table's current values.
 */
#include "launcher/launcher_netplay.h"

#include "launcher/launcher_text.h"
#include "platform/user_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

constexpr int kMinInputDelay = 2;
constexpr int kMaxInputDelay = 20;
constexpr int kDefaultInputDelay = 2;
constexpr int kDefaultInputPrediction = 6;
constexpr size_t kMaxLineChars = 319;
// A hand-edited file is a few lines; anything far larger is not this file.
constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

// A value as one line of the file: anything from the first line break on would start another key.
std::string_view one_line(const char* text) {
    std::string_view v(text ? text : "");
    // When neither break occurs both finds give npos and the whole text remains; "ab\r\ncd" gives
    // "ab". The view borrows `text`.
    return v.substr(0, std::min(v.find('\r'), v.find('\n')));
}

void take_value(char* field, size_t size, std::string_view value) {
    // A view into the file's text has no terminator at its end, so it needs a terminated copy
    // before safe_copy can read it.
    const std::string copy(value);
    safe_copy(field, size, copy.c_str());
}

}  // namespace

const RirazaLauncherCNetplayCallbacks* launcher_netplay_table(const LauncherModel* m) {
    // Callers test only this result: non-null means the model exists, netplay is enabled and a
    // table is set.
    return (m && m->netplay_enabled) ? m->netplay : nullptr;
}

LobbyLauncherChoices launcher_netplay_choices(const RirazaLauncherCSettings& s) {
    // The BIOS path is borrowed from `s`, so the settings must outlive the returned choices; an
    // empty path becomes null.
    return {s.aspect_mode, s.turbo_loads, s.skip_fmv, s.multitap_analog, s.bios_path[0] ? s.bios_path : nullptr};
}

void launcher_netplay_init_defaults(LauncherModel* m) {
    if (!m) return;
    const RirazaLauncherCNetplayCallbacks* t = launcher_netplay_table(m);
    RirazaLauncherCSettings& s = m->settings;
    // A saved name wins over the table's. This comes first because the edit field and the lobby
    // name below are built from it.
    if (!s.player_name[0] && t && t->player_name) safe_copy(s.player_name, t->player_name(t->user));
    safe_copy(m->lobby_url, (t && t->default_url) ? t->default_url(t->user) : "");
    safe_copy(m->player_name_edit, s.player_name);
    if (s.player_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", s.player_name);
    safe_copy(m->host_port, "7777");
    safe_copy(m->host_ip_text, "Detecting...");
    safe_copy(m->public_ip, "Unavailable");
    safe_copy(m->direct_ip, "127.0.0.1");
    safe_copy(m->direct_port, "7777");
    m->selected_lobby = -1;
    // One player or fewer still gives 2 slots, and larger counts stop at kLauncherPlayers.
    m->max_slots = m->players > 1 ? std::min(m->players, static_cast<int32_t>(kLauncherPlayers)) : 2;
    m->input_delay = kDefaultInputDelay;
    m->input_prediction = kDefaultInputPrediction;
    m->rollback = 1;
}

void launcher_netplay_rejoin_lobby(LauncherModel* m) {
    const RirazaLauncherCNetplayCallbacks* t = launcher_netplay_table(m);
    // The table is null for a null model, so this test also guards the uses of m below.
    if (!t || !m->has_lan_endpoint || !t->in_lobby || !t->in_lobby(t->user)) return;
    m->view = kViewNetplay;
    m->direct_lobby = 1;
    safe_copy(m->direct_endpoint, m->lan_endpoint);
    // The table's value is forced into 2 to 20: a reported 0 becomes 2.
    if (t->input_delay_get) m->input_delay = std::clamp(t->input_delay_get(t->user), kMinInputDelay, kMaxInputDelay);
    if (t->rollback_get) m->rollback = t->rollback_get(t->user) ? 1 : 0;
}

bool launcher_network_settings_write(const LauncherModel* m, std::string* error) {
    if (!m) return false;
    const std::filesystem::path file(kNpNetworkSettingsPath);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);  // a failure shows in the write below
    std::string text;
    // Only an address the player chose: the run's own (an override of the environment, the built-in one)
    // would become the next run's.
    text.append("lobby_url=").append(one_line(m->lobby_url_kept)).append("\n");
    text.append("preferred_ip=").append(one_line(m->preferred_ip[0] ? m->preferred_ip : m->host_ip_text)).append("\n");
    text.append("preferred_port=").append(one_line(m->host_port)).append("\n");
    return platform_write_user_file(file, text, error);
}

bool launcher_network_settings_read(LauncherModel* m) {
    if (!m) return false;
    std::string text;
    // A missing or unreadable file leaves the model untouched.
    if (!platform_read_regular_file(kNpNetworkSettingsPath, kMaxFileBytes, &text, nullptr)) return false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        // The last line may lack its line break; the min keeps the step from passing the end.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineChars) continue;
        // Only the first '=' splits, so a value may contain more: "lobby_url=a=b" gives "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        // The writer leaves "lobby_url=" empty when no address was chosen; skipping it keeps the
        // default already in the model.
        if (value.empty()) continue;
        if (key == "lobby_url") {
            take_value(m->lobby_url, sizeof m->lobby_url, value);
            // The kept copy is what the writer saves, so setting both carries the chosen address
            // into the next write.
            take_value(m->lobby_url_kept, sizeof m->lobby_url_kept, value);
        } else if (key == "preferred_ip") {
            take_value(m->preferred_ip, sizeof m->preferred_ip, value);
            take_value(m->host_ip_text, sizeof m->host_ip_text, value);
        } else if (key == "preferred_port") {
            take_value(m->host_port, sizeof m->host_port, value);
        }
    }
    return true;
}
