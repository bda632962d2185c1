// The launcher's dialogs, drawn at the end of every frame in a fixed order.
#include "launcher/ui/launcher_dialogs.h"

#include "launcher/launcher_capture.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_udp.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Draws the launcher's modal dialogs and turns their buttons into calls on the model and the
// netplay table. In each frame draw_dialogs runs them in a fixed order, and a dialog defined here
// gets past begin_flag_dialog while its flag in LauncherModel is set and its popup is the open
// one. A button clears the flag directly or through a model function; the dialog then reads the
// flag again, so the popup closes in the same frame. Both join dialogs go through join_lobby,
// which leaves a refusal in netplay_status for the dialog, still open, to show in the next frame.
constexpr const char* kNoFreePort = "No free UDP port near 7778. Try again.";

// ImGui takes the wrap position as an x coordinate inside the window, not as a width, so the
// cursor's x is added: at x = 8 a width of 420 wraps at 428. This also makes it work after
// SameLine, where the text starts further right.
void wrapped(float width, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

void wrapped_colored(const LauncherColor& color, float width, const char* text) {
    // The colour goes on ImGui's style stack, so the push and the pop must stay paired; otherwise
    // the colour would leak into whatever is drawn next.
    ImGui::PushStyleColor(ImGuiCol_Text, ui_color(color));
    wrapped(width, text);
    ImGui::PopStyleColor();
}

// ImGui closes the popup being drawn at the moment of the call, so this must run after
// begin_flag_dialog has returned true and before EndPopup.
void close_dialog() { ImGui::CloseCurrentPopup(); }

// "Generate & rebuild…" of both BIOS prompts: it needs a disc and a host that can build.
bool generate_button(const LauncherModel* m) {
    // Either of the two host callbacks is enough to build with; with neither set, the button stays
    // grey whatever disc is chosen.
    const bool can_build = m->prepare_disc_progress || m->prepare_disc;
    const bool enabled = m->media_selected && m->rom_path[0] && can_build;
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button("Generate & rebuild\u2026", ImVec2(200.0f, 32.0f));
    ImGui::EndDisabled();
    if (!enabled) {
        // The missing build support is named before the missing disc, because choosing a disc
        // would not enable the button on such a host.
        ui_hover_text(!can_build ? "Generate is unavailable (project/SDK not found).\nLaunch from Brindle, or run the "
                                   "game from its source tree (src/current)."
                      : (!m->media_selected || !m->rom_path[0]) ? "Select a disc image first"
                                                                : "Generate is unavailable.");
    }
    return pressed && enabled;
}

// Shared by both BIOS prompts: each passes its own heading and path, and an empty path is shown as
// OpenBIOS. The last build or selection message, if there is one, follows in the warning colour.
void bios_choice_lines(const LauncherModel* m, const LauncherTheme& th, const char* heading, const char* path) {
    ui_spacer(8.0f);
    if (path[0]) {
        ui_text_colored(th.text_muted, heading);
        ImGui::SameLine();
        // The path wraps within 360 units measured from the end of the heading, since wrapped
        // counts from the current cursor.
        wrapped(360.0f, path);
    } else {
        char line[96];
        std::snprintf(line, sizeof line, "%s OpenBIOS", heading);
        ui_text_colored(th.text_muted, line);
    }
    if (m->bios_message[0]) {
        ui_spacer(6.0f);
        wrapped_colored(th.warn, 420.0f, m->bios_message);
    }
    ui_spacer(12.0f);
}

// Asks about the BIOS in bios_pending_path, which is not necessarily the one in the settings;
// draw_bios_play_prompt shows the settings' own path instead.
void draw_switch_bios(LauncherModel* m, const LauncherTheme& th) {
    if (!begin_flag_dialog("Switch BIOS?", m->bios_confirm_open)) return;
    wrapped(420.0f,
            "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
            "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this \u2014 "
            "use Use OpenBIOS instead.");
    bios_choice_lines(m, th, "Selected:", m->bios_pending_path);
    if (generate_button(m)) launcher_model_bios_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button("Use OpenBIOS", ImVec2(130.0f, 32.0f))) {
        // The open question is cancelled before the new path is requested, so the request is the
        // last call to act on the model's BIOS state.
        launcher_model_bios_confirm_cancel(m);
        launcher_model_request_bios_path(m, "");
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100.0f, 32.0f))) launcher_model_bios_confirm_cancel(m);
    // begin_flag_dialog got the flag by value at the start of the frame. Reading it from the model
    // again here picks up what the buttons above have just done.
    if (!m->bios_confirm_open) close_dialog();
    ImGui::EndPopup();
}

// Unlike the switch prompt, this one has a model function of its own for each of its three
// answers, and none of them is followed by a second call here.
void draw_bios_play_prompt(LauncherModel* m, const LauncherTheme& th) {
    if (!begin_flag_dialog("BIOS not ready to Play", m->bios_play_prompt_open)) return;
    wrapped(440.0f,
            "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
            "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.");
    bios_choice_lines(m, th, "Current selection:", m->settings.bios_path);
    if (generate_button(m)) launcher_model_bios_play_generate(m);
    ImGui::SameLine();
    if (ImGui::Button("Use OpenBIOS", ImVec2(130.0f, 32.0f))) launcher_model_bios_play_use_openbios(m);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100.0f, 32.0f))) launcher_model_bios_play_cancel(m);
    if (!m->bios_play_prompt_open) close_dialog();
    ImGui::EndPopup();
}

// Nothing is started by drawing the prompt: the training begins, if at all, inside the accept
// function, and both answers are expected to be reflected in confirm_pgo, which is read again
// below.
void draw_pgo_prompt(LauncherModel* m, const LauncherTheme& th) {
    if (!begin_flag_dialog("Optimize FMV Playback?", m->confirm_pgo)) return;
    wrapped(460.0f,
            "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open \u2014 "
            "do not close or interact with it), then rebuild the game with those profiles. Existing generated C is "
            "reused; the setup wizard is not run.");
    ui_spacer(8.0f);
    wrapped_colored(th.warn, 460.0f,
                    "Expect several minutes. Keep this launcher open until training finishes, then the optimized "
                    "binary relaunches.");
    ui_spacer(6.0f);
    wrapped_colored(th.text_muted, 460.0f,
                    "Each peer may run this independently for rollback netplay. Digests must still match.");
    ui_spacer(12.0f);
    if (ImGui::Button("Start training", ImVec2(160.0f, 32.0f))) launcher_model_pgo_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100.0f, 32.0f))) launcher_model_pgo_confirm_cancel(m);
    if (!m->confirm_pgo) close_dialog();
    ImGui::EndPopup();
}

// Built like the PGO prompt but on its own flag and its own accept and cancel functions, so the
// two questions can be pending together; begin_flag_dialog then shows them one after the other.
void draw_fmv_timing_prompt(LauncherModel* m, const LauncherTheme& th) {
    if (!begin_flag_dialog("Apply FMV Timing Opt?", m->confirm_fmv_timing)) return;
    wrapped(460.0f,
            "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
            "does not disable load-delay and does not run PGO training.");
    ui_spacer(8.0f);
    wrapped_colored(th.warn, 460.0f,
                    "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.");
    ui_spacer(6.0f);
    wrapped_colored(th.text_muted, 460.0f,
                    "Both peers need the same load_charge_batch setting for matching rollback digests.");
    ui_spacer(12.0f);
    if (ImGui::Button("Generate & rebuild", ImVec2(180.0f, 32.0f))) launcher_model_fmv_timing_confirm_accept(m);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100.0f, 32.0f))) launcher_model_fmv_timing_confirm_cancel(m);
    if (!m->confirm_fmv_timing) close_dialog();
    ImGui::EndPopup();
}

void draw_skip_prompt(LauncherModel* m) {
    if (!begin_flag_dialog("Skip the launcher on boot?", m->confirm_skip_launcher)) return;
    // The two switches that bring it back: the command-line option, and the settings.toml key the
    // program reads at start-up.
    wrapped(440.0f,
            "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
            "\"skip_launcher = false\" under [launcher] in settings.toml to bring it back.");
    ImGui::Spacing();
    // Cancel stands first here and in the text-input dialogs, whereas the BIOS and rebuild prompts
    // put it last.
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) launcher_model_skip_cancel(m);
    ImGui::SameLine();
    if (ImGui::Button("Skip on Boot", ImVec2(140.0f, 0.0f))) launcher_model_skip_confirm(m);
    if (!m->confirm_skip_launcher) close_dialog();
    ImGui::EndPopup();
}

void draw_player_name(LauncherModel* m) {
    if (!begin_flag_dialog("Player Name", m->name_prompt_open)) return;
    // Focus is given once, in the frame the dialog appears. Asking for it in each frame would pull
    // it back from the buttons and make them unreachable by keyboard.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320.0f);
    // With this flag InputText returns true when Enter is pressed rather than on each edit, so
    // Enter works as a second Save.
    const bool enter = ImGui::InputText("##player_name", m->player_name_edit, sizeof m->player_name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        // The edit buffer goes back to the saved name, so text that was typed and then cancelled
        // does not turn up when the dialog is next opened.
        safe_copy(m->player_name_edit, m->settings.player_name);
        m->name_prompt_open = 0;
        // Without a saved name the player cannot stay where one is needed: the prompt is marked as
        // not seen and the view goes back to the Dashboard. With a saved name, Cancel just closes
        // the dialog.
        if (!m->settings.player_name[0]) {
            m->name_prompt_seen = 0;
            launcher_model_set_view(m, kViewDashboard);
        }
    }
    ImGui::SameLine();
    const bool empty = m->player_name_edit[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button("Save", ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    // The greyed button does not stop Enter in the text field, so the empty name has to be ruled
    // out here as well.
    if ((save || enter) && !empty) {
        char automatic[96];
        // This must be built before settings.player_name is overwritten, because it is compared
        // with the lobby name made from the old name. Changing "Ana" to "Bo" turns "Ana's Lobby"
        // into "Bo's Lobby", while "Friday games" stays. An empty lobby name counts as automatic.
        std::snprintf(automatic, sizeof automatic, "%s's Lobby", m->settings.player_name);
        // A lobby name the player typed stays; the automatic one follows the new name.
        const bool typed = m->lobby_name[0] && std::strcmp(m->lobby_name, automatic) != 0;
        safe_copy(m->settings.player_name, m->player_name_edit);
        if (!typed) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
        // The table is told after the copy, so it gets the name in the form the settings now hold.
        np_table_set_player_name(m, m->settings.player_name);
        m->name_prompt_open = 0;
    }
    if (!m->name_prompt_open) close_dialog();
    ImGui::EndPopup();
}

void draw_network_settings(LauncherModel* m, const LauncherTheme& th) {
    if (!begin_flag_dialog("Network Settings", m->network_settings_open, 520.0f)) return;
    ui_text_colored(th.text_muted, "Lobby server URL");
    ImGui::SetNextItemWidth(440.0f);
    const bool enter = ImGui::InputText("##lobby_server_url", m->lobby_url, sizeof m->lobby_url,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        // Puts the default address back into the edit buffer. The buffer is the model's own
        // lobby_url, so without this the cancelled text would stay in the model.
        np_table_default_url(m, m->lobby_url, sizeof m->lobby_url);
        m->network_settings_open = 0;
    }
    ImGui::SameLine();
    // Tested after Cancel has been handled, since Cancel may have refilled the buffer.
    const bool empty = m->lobby_url[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button("Save", ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    if ((save || enter) && !empty) {
        // Saving the address the dialog showed keeps nothing: it may be this run's alone (the environment's),
        // which would become the next run's.
        char shown[sizeof m->lobby_url];
        // If no default address can be fetched there is nothing to compare with, and the typed one
        // is stored.
        if (!np_table_default_url(m, shown, sizeof shown) || std::strcmp(shown, m->lobby_url) != 0) {
            np_table_set_lobby_url(m, m->lobby_url);
            safe_copy(m->lobby_url_kept, m->lobby_url);
            // A file that cannot be written is skipped: the address still reaches the table this run.
            np_write_network_settings(m);
        }
        // Runs for an unchanged address too, so pressing Save without editing connects again and
        // lists the lobbies.
        np_connect_and_list(m);
        m->network_settings_open = 0;
    }
    if (!m->network_settings_open) close_dialog();
    ImGui::EndPopup();
}

// A lobby's own count is used when it is above 1. A count of 0 or 1 says nothing useful, so the
// game's player count decides, kept within 2..8: 1 gives 2, 5 gives 5 and 12 gives 8.
int seats_for(const LauncherModel* m, int max_players) {
    if (max_players > 1) return max_players;
    return m->players <= 1 ? 2 : std::clamp(m->players, 2, 8);
}

// An id such as "lan:host:7778" marks a direct lobby and leaves "host:7778" as the endpoint, the 4
// being the length of the prefix. Any other id clears both fields, so nothing of an earlier direct
// lobby remains.
void seat_direct(LauncherModel* m, const char* lobby_id) {
    const bool lan = std::strncmp(lobby_id, "lan:", 4) == 0;
    m->direct_lobby = lan ? 1 : 0;
    safe_copy(m->direct_endpoint, lan ? lobby_id + 4 : "");
}

// Joins the lobby from a fresh local UDP endpoint; the refusals become the status line. Seated: the
// direct-lobby fields and the seat count are set and the status is emptied.
bool join_lobby(LauncherModel* m, const char* id, int max_players, const char* no_lobby, const char* refused) {
    char bind[64];
    // The local endpoint comes first because the join call needs its text in bind. If none can be
    // had, the table is not asked at all.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        safe_copy(m->netplay_status, kNoFreePort);
        return false;
    }
    const int joined = np_table_join(m, id, m->join_password, bind);
    if (joined != 0) {
        // The wrong password (-2) reads the same for both dialogs. For a lobby that was not found
        // (-3) and for any other failure the caller supplies the wording, since a listed lobby and
        // a typed address call for different advice.
        safe_copy(m->netplay_status, joined == -2 ? "Incorrect password." : joined == -3 ? no_lobby : refused);
        return false;
    }
    // The seat fields change only after the table has accepted the join, so a refusal leaves them
    // as they were.
    seat_direct(m, id);
    m->seat_count = seats_for(m, max_players);
    m->netplay_status[0] = '\0';
    return true;
}

// Joins the row selected in the lobby list. The password goes into join_password, a buffer shared
// with Join Direct, and join_lobby reads it from there.
void draw_join_lobby(LauncherModel* m, const LauncherTheme& th) {
    if (!begin_flag_dialog("Join Lobby", m->password_prompt_open)) return;
    ImGui::SetNextItemWidth(320.0f);
    ImGui::InputText("Password", m->join_password, sizeof m->join_password, ImGuiInputTextFlags_Password);
    if (m->netplay_status[0]) ui_text_colored(th.warn, m->netplay_status);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) m->password_prompt_open = 0;
    // When joining a listed lobby is not possible at the moment, the Join button is left out
    // rather than greyed, and Cancel remains.
    if (m->netplay_enabled && np_table_can_join_listed(m)) {
        ImGui::SameLine();
        if (ImGui::Button("Join", ImVec2(120.0f, 0.0f))) {
            char id[96] = "";
            int max_players = 0;
            // The row is looked up when the button is pressed, not when the dialog opened. If the
            // lookup fails, join_lobby is not called and the dialog stays open.
            if (np_table_list_row(m, m->selected_lobby, id, sizeof id, &max_players) &&
                join_lobby(m, id, max_players, "No LAN/Direct IP lobby at that address.", "Could not join lobby.")) {
                m->password_prompt_open = 0;
            }
        }
    }
    if (!m->password_prompt_open) close_dialog();
    ImGui::EndPopup();
}

}  // namespace

// A port text the direct join accepts: decimal digits only, 1..65535 (leading zeros allowed).
bool launcher_direct_port_valid(const char* text) { return launcher_port_text_value(text) > 0; }

namespace {

// Joins by a typed host and port instead of a list row. The two are combined into a "lan:" id, so
// the rest of the path is the one a listed lobby takes.
void draw_join_direct(LauncherModel* m, const LauncherTheme& th) {
    if (!begin_flag_dialog("Join Direct", m->join_direct_open)) return;
    wrapped(460.0f,
            "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \u2014 hosts announce "
            "via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room open. "
            "Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. Online "
            "(Zeph) lobbies: join from the server list instead. (Online lobbies are those hosted through the lobby "
            "server named in Network Settings; the Netplay view lists them.)");
    ImGui::Spacing();
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText("Host IP", m->direct_ip, sizeof m->direct_ip);
    ImGui::SetNextItemWidth(160.0f);
    // ImGui's decimal filter also lets through characters such as "." and "-", so the port still
    // needs launcher_direct_port_valid below.
    ImGui::InputText("Port", m->direct_port, sizeof m->direct_port, ImGuiInputTextFlags_CharsDecimal);
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText("Password (optional)", m->join_password, sizeof m->join_password, ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (m->netplay_status[0]) ui_text_colored(th.warn, m->netplay_status);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) m->join_direct_open = 0;
    ImGui::SameLine();
    const bool ready = m->direct_ip[0] && launcher_direct_port_valid(m->direct_port);
    ImGui::BeginDisabled(!ready);
    const bool join = ImGui::Button("Join Direct", ImVec2(140.0f, 0.0f));
    ImGui::EndDisabled();
    if (join && ready && m->netplay_enabled && np_table_can_join(m)) {
        char id[96];
        // This is the form seat_direct takes apart again: host "mypc" and port "7778" give
        // "lan:mypc:7778", and the endpoint becomes "mypc:7778".
        std::snprintf(id, sizeof id, "lan:%s:%s", m->direct_ip, m->direct_port);
        // No seat count is known for a typed address, so 0 is passed and seats_for falls back to
        // the game's player count.
        if (join_lobby(m, id, 0,
                       "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, "
                       "and the firewall allows the game port.",
                       "Could not join (lobby full, already started, or game/version mismatch).")) {
            m->join_direct_open = 0;
        }
    }
    if (!m->join_direct_open) close_dialog();
    ImGui::EndPopup();
}

// Both answers are left to the model, which also owns the flag; the dialog itself changes no
// setting.
void draw_restore_defaults(LauncherModel* m) {
    if (!begin_flag_dialog("Restore default settings?", m->confirm_restore_defaults)) return;
    wrapped(440.0f,
            "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states "
            "are not changed.");
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) launcher_model_cancel_restore_defaults(m);
    ImGui::SameLine();
    if (ImGui::Button("Restore Defaults", ImVec2(150.0f, 0.0f))) launcher_model_restore_defaults(m);
    if (!m->confirm_restore_defaults) close_dialog();
    ImGui::EndPopup();
}

// PLAY's commit refused: the reasons (the mod note) and the way to the Mods view.
void draw_mod_play_refused(LauncherModel* m, const LauncherTheme& th) {
    // TextWrapped wraps at the window's edge, and this window sizes itself to its contents, so it
    // needs the fixed width of 560 to have an edge to wrap at.
    if (!begin_flag_dialog("Cannot start with these mods", m->mod_play_refused_open, 560.0f)) return;
    ImGui::TextWrapped("%s", "The game cannot start with the mods that are switched on:");
    ImGui::Spacing();
    ui_text_wrapped_colored(th.warn, m->mod_refusal);
    ImGui::Spacing();
    ui_text_wrapped_colored(th.text_muted, "Change them in the Mods view, then press PLAY again.");
    ImGui::Spacing();
    // In the Mods view there is nowhere to send the player, so Close stands alone.
    if (m->view != kViewMods && ImGui::Button("Show Mods", ImVec2(120.0f, 0.0f))) {
        launcher_model_set_view(m, kViewMods);
        m->mod_play_refused_open = 0;
    }
    if (m->view != kViewMods) ImGui::SameLine();
    if (ImGui::Button("Close", ImVec2(120.0f, 0.0f))) m->mod_play_refused_open = 0;
    if (!m->mod_play_refused_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

bool begin_flag_dialog(const char* title, uint8_t flag, float width) {
    // The first popup test avoids reopening a dialog that is already up; the second covers any
    // other popup. With bios_confirm_open and confirm_pgo both set, the BIOS question opens first
    // and the PGO one once a later pass finds no popup open.
    if (flag && !ImGui::IsPopupOpen(title) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        // Only one dialog at a time: another one already open keeps this one waiting until it closes.
        ImGui::OpenPopup(title);
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle, not its corner, on the viewport's middle: in a
    // 1280 by 720 viewport at the origin that is 640, 360.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // Equal minimum and maximum fix the width, while the height stays free to follow the contents.
    // The default width of 0 leaves both to the contents.
    if (width > 0.0f) ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    // ImGui wants EndPopup only after a true result, so this exit must not call it.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        return false;
    }
    // Reached when something other than the dialog's own buttons cleared the flag. The popup has
    // already begun, and the caller will skip its part on false, so it is both closed and ended
    // here.
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// The order is also the priority: when several flags are set and no popup is open, the dialog
// called first gets to open. A new dialog's place in the list therefore decides what it waits for.
void draw_dialogs(LauncherModel* m, const LauncherTheme& th) {
    draw_switch_bios(m, th);
    draw_bios_play_prompt(m, th);
    draw_pgo_prompt(m, th);
    draw_fmv_timing_prompt(m, th);
    draw_builtin_picker_dialog(m, th);
    draw_skip_prompt(m);
    draw_player_name(m);
    draw_network_settings(m, th);
    draw_netplay_host_modal(m, th);
    draw_join_lobby(m, th);
    draw_join_direct(m, th);
    draw_netplay_room_modal(m, th);
    draw_restore_defaults(m);
    draw_mod_play_refused(m, th);
    // With no entries counted in tpak_count the modal is not called at all.
    if (m->tpak_count > 0) draw_tpak_modal(m, th);
}
