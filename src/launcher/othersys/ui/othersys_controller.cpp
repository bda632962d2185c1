// The other consoles' sections of the Controller page: the Transfer Pak tile of the selected player, the
// light-gun options and the binding grid of a console other than the PS1.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/othersys/othersys_model.h"
#include "launcher/othersys/ui/othersys_panels.h"
#include "launcher/ui/launcher_controller_labels.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_widgets.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr float kMinLabelW = 70.0f;
constexpr float kLabelPad = 20.0f;
constexpr float kCellGap = 6.0f;
constexpr float kButtonW = 118.0f;
constexpr float kWideButtonW = 160.0f;
// Room beside the label for two normal buttons and their gap, 118 + 6 + 118 = 242, with 16 to
// spare.
constexpr float kCellExtra = 258.0f;
// Room for one wide button of 160 with 10 to spare.
constexpr float kWideCellExtra = 170.0f;
constexpr int kMaxColumns = 4;
constexpr const char* kUnbound = "(unbound)";

// The result indexes the per-player arrays of the model and the settings, so it has to stay in
// range even when the selection does not.
int clamp_player(const LauncherModel* m) { return std::clamp(m->selected_player, 0, kLauncherPlayers - 1); }

const char* scancode_label(int code) {
    // Scancode 0 is SDL's unknown key, and SDL gives an empty name for codes it has no name for;
    // both show as unbound.
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return kUnbound;
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return (name && *name) ? name : kUnbound;
}

// A binding button: the capture's prompt while it listens for this cell, else the label.
bool binding_button(const char* id, const char* label, const char* listening_text, bool listening, float width,
                    const LauncherTheme& th) {
    std::string text = listening ? listening_text : (label && *label ? label : kUnbound);
    // ImGui hides what follows "##" but hashes it into the widget's ID. This keeps two buttons of
    // one cell apart when both read "(unbound)".
    text += "##";
    text += id;
    if (listening) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool pressed = ImGui::Button(text.c_str(), ImVec2(width, 0.0f));
    // The pop depends on the same flag as the push, which keeps ImGui's style stack balanced.
    if (listening) ImGui::PopStyleColor();
    return pressed;
}

}  // namespace

void draw_tpak_config_section(LauncherModel* m, const LauncherTheme& th, int player) {
    // Players beyond tpak_count have no tile. The return comes before the child is opened, so
    // begin and end stay paired.
    if (!m || player < 0 || player >= m->tpak_count) return;
    ui_begin_auto_child("cfg_tpak", 0.0f, true);
    draw_tpak_tile(m, &th, player);
    ui_end_auto_child();
}

void draw_zapper_section(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->offers_zapper) return;
    ui_begin_auto_child("cfg_zapper", 0.0f, true);
    ImGui::TextColored(ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive), "ZAPPER (LIGHT GUN)");
    ui_text_colored(th.text_muted, "The mouse is the Zapper: move to aim, left-click to fire.");
    ui_spacer(4.0f);
    // The checkbox works on a local copy. The toggle call is what changes the model, and the next
    // frame takes the copy from there again.
    bool mouse = m->zapper_mouse != 0;
    if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) launcher_model_toggle_zapper_mouse(m);
    bool crosshair = m->zapper_crosshair != 0;
    if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &crosshair)) launcher_model_toggle_zapper_crosshair(m);
    ui_end_auto_child();
}

void draw_other_binding_grid(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->profile) return;
    const LauncherSystemProfile& profile = *m->profile;
    const int p = clamp_player(m);
    // With host shortcuts the bindings live in the settings record (one key and one pad input per
    // button); otherwise in the console's binding file, with its key slots.
    const bool settings_mode = m->offers_shortcuts != 0;
    // Limited to 1 or 2, as the model has two label arrays, key_label and alt_key_label: a count
    // of 0 gives one slot and a count of 3 gives two.
    const int slots = settings_mode ? 1 : std::max(1, std::min(profile.key_slot_count, 2));
    if (!settings_mode && profile.key_slot_count >= 2) launcher_binds_refresh(m);
    const bool pad_column = settings_mode;
    // The launcher_binds calls count players from 1, the launcher_model calls from 0.
    const bool wants_pad = launcher_binds_wants_pad_capture(m, p + 1) != 0;
    // The count is asked for player 0 or 1 only, so the players after them use that of player 1.
    // The profile's own count caps it because j also indexes button_labels.
    const int buttons = std::min(launcher_model_active_button_count(m, std::min(p, 1)), profile.button_count);

    ui_begin_auto_child("cfg_binds", 0.0f, true);
    char heading[64];
    if (pad_column) {
        std::snprintf(heading, sizeof heading, "INPUT BINDINGS - PLAYER %d", p + 1);
    } else if (wants_pad) {
        std::snprintf(heading, sizeof heading, "CONTROLLER BINDINGS");
    } else {
        std::snprintf(heading, sizeof heading, "KEYBOARD BINDINGS - PLAYER %d", p + 1);
    }
    ui_text_colored(th.accent, heading);

    float label_w = 0.0f;
    for (int j = 0; j < buttons; ++j) label_w = std::max(label_w, ImGui::CalcTextSize(profile.button_labels[j].label).x);
    // A widest label of 40 gives 60 and is raised to 70; one of 90 gives 110.
    label_w = std::max(kMinLabelW, label_w + kLabelPad);
    const bool wide = !settings_mode && slots == 1 && !pad_column;
    const float button_w = wide ? kWideButtonW : kButtonW;
    const float cell_w = (wide ? kWideCellExtra : kCellExtra) + label_w;
    // With 1000 available and labels at 70, normal cells of 328 make 3 columns and wide cells of
    // 240 make 4. The lower bound of 1 matters in a narrow window, where the division gives 0 and
    // ImGui needs at least one column.
    const int columns = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / cell_w), 1, kMaxColumns);

    // ImGui wants EndTable only when BeginTable returned true, so it sits inside this block.
    if (buttons > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
        for (int j = 0; j < buttons; ++j) {
            ImGui::TableNextColumn();
            // Every row reuses the ids "key", "pad" or "slot0"; the row number makes them unique.
            // It needs the PopID at the end of each pass.
            ImGui::PushID(j);
            const float cell_x = ImGui::GetCursorPosX();
            // Lowers the plain text to line up with the framed buttons beside it.
            ImGui::AlignTextToFramePadding();
            ui_text_colored(th.text_muted, profile.button_labels[j].label);
            // Inside a table cell SameLine counts from the cell's start: place the key by window x.
            ImGui::SameLine();
            ImGui::SetCursorPosX(cell_x + label_w);
            // Pad captures are excluded so that, in settings mode, only the pad button of the row
            // shows the prompt during one.
            const bool capturing_key = m->capture_active && !m->capture_pad && m->capture_index == j;
            if (settings_mode) {
                if (binding_button("key", scancode_label(m->settings.key_binding[p][j]), "[ press a key... ]",
                                   capturing_key, button_w, th)) {
                    launcher_model_begin_capture(m, j);
                }
            } else if (slots == 1) {
                if (binding_button("key", m->key_label[p][j], "[ press a key... ]", capturing_key, button_w, th)) {
                    launcher_model_begin_capture(m, j);
                }
            } else {
                for (int slot = 0; slot < slots; ++slot) {
                    if (slot > 0) ImGui::SameLine(0.0f, kCellGap);
                    // capture_pad is not checked here, since a slot may take a key or a pad input;
                    // the slot number tells the two buttons apart.
                    const bool listening = m->capture_active && m->capture_index == j && m->capture_slot == slot;
                    char id[16];
                    std::snprintf(id, sizeof id, "slot%d", slot);
                    const char* label = slot == 0 ? m->key_label[p][j] : m->alt_key_label[p][j];
                    if (binding_button(id, label, wants_pad ? "[ press a key / pad... ]" : "[ press a key... ]",
                                       listening, button_w, th)) {
                        launcher_model_begin_capture_slot(m, j, slot);
                    }
                }
            }
            if (pad_column) {
                ImGui::SameLine(0.0f, kCellGap);
                char pad[32];
                settings_pad_label(m->settings.pad_binding[p][j], pad, sizeof pad);
                // Mirrors capturing_key: with capture_pad set, the prompt appears on this button
                // instead of the key button.
                const bool listening = m->capture_active && m->capture_pad && m->capture_index == j;
                if (binding_button("pad", pad, "[ press a button... ]", listening, button_w, th)) {
                    launcher_model_begin_pad_capture(m, j);
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Reset to Defaults")) {
        // The reset follows the place the bindings live in: the settings record takes the player
        // from 0, the binding file from 1.
        if (settings_mode) {
            launcher_model_reset_player_bindings(m, m->selected_player);
        } else {
            launcher_binds_reset_player(m, m->selected_player + 1);
        }
    }
    if (m->capture_active) ui_text_colored(th.warn, "Listening... (Esc cancels)");
    ui_end_auto_child();
}
