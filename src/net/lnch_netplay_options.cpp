// The launcher's match options (input delay and prediction, forced relays, rollback, multitap analog) and the
// player's identity (display name and lobby address, remembered in settings.toml). Inside an online lobby the
// getters show what the lobby's host chose; everywhere else the player's own values.
#include "net/lnch_netplay_internal.h"

#include "config/config_loader.h"
#include "net/lan_lobby_proto.h"
#include "net/lobby_settings.h"
#include "net/psx_lobby.h"

namespace {

int32_t flag(int n) { return n != 0 ? 1 : 0; }

// The lobby's caps when the player is in an online lobby whose caps are known, else null.
const PsxLobbyMatchCaps* lobby_caps() {
    if (lnch_in_lan()) return nullptr;
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    return caps && caps->valid ? caps : nullptr;
}

// The option values over a caps record, as create, start and the push send them.
void put_options(PsxLobbyMatchCaps* c) {
    c->input_delay = lnch_clamp(g_lnch_lobby_input_delay, kAeLanInputDelayMin, kAeLanInputDelayMax);
    c->input_prediction = lnch_clamp(g_lnch_lobby_input_prediction, kAeLanPredictionMin, kAeLanPredictionMax);
    c->force_input_relay = flag(g_lnch_force_input_relay);
    c->force_turn = flag(g_lnch_force_turn);
    c->rollback = flag(g_lnch_rollback);
    c->multitap_analog = flag(g_lnch_multitap_analog);
}

void push_if_hosting() {
    if (psx_lobby_in_lobby() && psx_lobby_is_host()) ae_np_push_match_caps();
}

}  // namespace

PsxLobbyMatchCaps ae_netplay_caps_from_choices(const LobbyLauncherChoices* s) {
    PsxLobbyMatchCaps c{};
    c.valid = 1;
    c.aspect_num = 4;
    c.aspect_den = 3;
    if (s) {
        if (s->aspect_mode == 1) c.aspect_num = 16, c.aspect_den = 9;
        if (s->aspect_mode == 2) c.aspect_num = 21, c.aspect_den = 9;
        c.turbo_loads = flag(s->turbo_loads);
        c.auto_skip_fmv = flag(s->skip_fmv);
    }
    put_options(&c);
    if (s) c.multitap_analog = flag(s->multitap_analog);
    return c;
}

int ae_np_push_match_caps() {
    const PsxLobbyMatchCaps* current = psx_lobby_match_caps();
    PsxLobbyMatchCaps c{};
    if (current && current->valid) {
        c = *current;
    } else {
        c.aspect_num = 4;
        c.aspect_den = 3;
    }
    c.valid = 1;
    put_options(&c);
    return psx_lobby_set_match_caps(&c);
}

int ae_np_input_delay_get(void*) {
    const PsxLobbyMatchCaps* caps = lobby_caps();
    return caps ? lnch_clamp(caps->input_delay, kAeLanInputDelayMin, kAeLanInputDelayMax) : g_lnch_lobby_input_delay;
}

int ae_np_input_prediction_get(void*) {
    const PsxLobbyMatchCaps* caps = lobby_caps();
    return caps ? lnch_clamp(caps->input_prediction, kAeLanPredictionMin, kAeLanPredictionMax)
                : g_lnch_lobby_input_prediction;
}

int ae_np_force_input_relay_get(void*) {
    const PsxLobbyMatchCaps* caps = lobby_caps();
    return caps ? flag(caps->force_input_relay) : g_lnch_force_input_relay;
}

int ae_np_force_turn_get(void*) {
    const PsxLobbyMatchCaps* caps = lobby_caps();
    return caps ? flag(caps->force_turn) : g_lnch_force_turn;
}

int ae_np_rollback_get(void*) {
    const PsxLobbyMatchCaps* caps = lobby_caps();
    return caps ? flag(caps->rollback) : g_lnch_rollback;
}

int ae_np_multitap_analog_get(void*) {
    if (g_force_digital_pads) return 0;
    const PsxLobbyMatchCaps* caps = lobby_caps();
    return caps ? flag(caps->multitap_analog) : g_lnch_multitap_analog;
}

void ae_np_input_delay_set(void*, int frames) {
    g_lnch_lobby_input_delay = lnch_clamp(frames, kAeLanInputDelayMin, kAeLanInputDelayMax);
    push_if_hosting();
}

void ae_np_input_prediction_set(void*, int frames) {
    g_lnch_lobby_input_prediction = lnch_clamp(frames, kAeLanPredictionMin, kAeLanPredictionMax);
    push_if_hosting();
}

void ae_np_force_input_relay_set(void*, int on) {
    g_lnch_force_input_relay = flag(on);
    push_if_hosting();
}

// A LAN launch has no TURN relay to force.
void ae_np_force_turn_set(void*, int on) {
    if (lnch_in_lan()) return;
    g_lnch_force_turn = flag(on);
    push_if_hosting();
}

void ae_np_rollback_set(void*, int on) {
    g_lnch_rollback = flag(on);
    push_if_hosting();
}

void ae_np_multitap_analog_set(void*, int on) {
    g_lnch_multitap_analog = on && !g_force_digital_pads ? 1 : 0;
    push_if_hosting();
}

const char* ae_np_player_name(void*) { return psx_lobby_display_name(); }

void ae_np_set_player_name(void*, const char* name) {
    if (!name) {
        psx_lobby_set_display_name(kAeLanDefaultPlayerName);
        return;
    }
    psx_lobby_set_display_name(*name ? name : kAeLanDefaultPlayerName);
    if (*name) ae_np_save_identity(name, nullptr);
}

// The lobby address of this run: PSX_NET_LOBBY_URL when it is set (for this run only), else the one the
// player chose (settings.toml), else the built-in one.
const char* ae_np_default_url(void*) {
    if (const char* run = psx_lobby_url_override()) return run;
    return g_lnch_lobby_url.empty() ? kPsxLobbyDefaultUrl : g_lnch_lobby_url.c_str();
}

// Saved only when it changes the player's choice, and never as the run's override: a launcher that passes on
// the address it shows, or the override, writes nothing.
void ae_np_set_lobby_url(void*, const char* url) {
    const std::string chosen = url && *url ? url : kPsxLobbyDefaultUrl;
    const char* run = psx_lobby_url_override();
    if (run && chosen == run) return;
    const std::string before = g_lnch_lobby_url.empty() ? kPsxLobbyDefaultUrl : g_lnch_lobby_url;
    g_lnch_lobby_url = chosen;
    if (chosen != before) ae_np_save_identity(nullptr, chosen.c_str());
}

void ae_np_save_identity(const char* player_name, const char* lobby_url) {
    if (g_lnch_settings_path.empty()) return;
    TessalyV4::UserSettings s = TessalyV4::load_user_settings(g_lnch_settings_path);
    // A damaged file is the player's to mend: writing the record over it would lose what it held.
    if (s.syntax_error) return;
    if (player_name && *player_name) {
        s.player_name = player_name;
        s.has_player_name = true;
    }
    if (lobby_url && *lobby_url) {
        s.lobby_url = lobby_url;
        s.has_lobby_url = true;
    }
    TessalyV4::save_user_settings_keeping_others(g_lnch_settings_path, s);
}
