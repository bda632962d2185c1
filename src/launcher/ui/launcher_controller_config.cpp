// The Controller page for the selected player: input source and dead zone, the mouse options, the motion
// sensor preview, a mod's 3D camera keys, the PS1 gamepad binding grid with capture and Map All, and the
// host's shortcuts.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/othersys_binds.h"
#include "launcher/ui/launcher_controller_labels.h"
#include "launcher/ui/launcher_controller_panels.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Values of settings.player_source that this page tests. The mouse section appears only for a
// keyboard player; renaming, deleting and binding a pad need the gamepad value together with a
// stored GUID.
constexpr int kSourceKeyboard = 1;
constexpr int kSourceGamepad = 2;
constexpr float kSavedNoticeSeconds = 2.5f;
// Full deflection of the motion meter to either side. The line under the meter prints 1536 as text
// of its own, so a new limit has to be changed in both places.
constexpr float kGyroOutputMax = 1536.0f;
// Output per rad/s at a sensitivity of 1: 2 rad/s gives 256 counts, and 12 rad/s already reaches
// the limit of 1536.
constexpr float kGyroCountsPerRadian = 128.0f;
constexpr float kMeterMaxW = 360.0f;
constexpr float kMeterH = 26.0f;
constexpr float kBindButtonW = 140.0f;

constexpr const char* kMouseRows[] = {"Left click", "Right click", "Middle click"};
// Indexed by camera action, in step with camera_label and the defaults below. If
// kLauncherCameraBinds grows without new texts here, the added entries are null pointers.
constexpr const char* kActionLabels[kLauncherCameraBinds] = {
    "Look up",   "Look down",  "Look left", "Look right",      "Roll left",  "Roll right",
    "Zoom in",   "Zoom out",   "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Display text only: the third column prints these as they stand and does not read them from a
// setting. A dash marks an action with no gamepad default.
constexpr const char* kPadDefaults[kLauncherCameraBinds] = {"Right stick up", "Right stick down", "Right stick left",
                                                             "Right stick right", "-", "-", "-", "-", "-", "-", "-",
                                                             "-"};

// What the page must remember between frames, since its widgets are drawn anew in each one. There
// is a single copy for all players, so the saved notice stays up when another player is selected.
struct ConfigState {
    char rename_buf[64] = "";
    // The wish to have the dialog open, kept apart from ImGui's own popup state. Each way of
    // closing the dialog has to clear it, or the next frame opens the popup again.
    bool rename_open = false;
    double profile_saved_until = 0.0;  // ImGui time until which "Input Profile Saved!" shows
};
ConfigState s_config;

// A missing profile or platform id counts as not PS1, which sends the page to the other systems'
// binding grid and hides the rename and delete buttons.
bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->platform_id && std::strcmp(m->profile->platform_id, "psx") == 0;
}

// The format must hold exactly one %d. Players are counted from 0 inside the page and from 1 on
// screen, so player 0 prints as 1.
void heading(const LauncherTheme& th, const char* format, int player) {
    char text[64];
    std::snprintf(text, sizeof text, format, player + 1);
    ui_text_colored(th.accent, text);
}

// Zero and negative codes mean no key. SDL returns an empty name for a scancode it cannot name,
// and that is shown as unbound too.
const char* scancode_label(int code) {
    if (code <= 0) return "(unbound)";
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return (name && *name) ? name : "(unbound)";
}

// Yields "?" instead of null for a missing profile, table or label and for an index out of range,
// so callers can measure and format the result without checks of their own.
const char* button_label(const LauncherModel* m, int index) {
    const LauncherSystemProfile* p = m->profile;
    if (!p || index < 0 || index >= p->button_count || !p->button_labels) return "?";
    return p->button_labels[index].label ? p->button_labels[index].label : "?";
}

// A binding button clicked while the pad still holds something waits for the pad to come to rest, so
// the input already held does not complete the capture at once.
void wait_for_rest_if_held(LauncherModel* m, int p) {
    // Must run after the call that begins the capture, because it does nothing unless
    // capture_active is already set. A pad_instance of 0 is taken as no pad to wait for.
    if (m->capture_active && m->pad_instance[p] != 0 &&
        !launcher_input_gamepad_at_rest(static_cast<uint32_t>(m->pad_instance[p]))) {
        // Despite its name the flag also serves single bindings: the grid shows "[ release
        // button... ]" while it is set.
        m->map_all_wait_rest = 1;
    }
}

void draw_rename_dialog(LauncherModel* m, int p) {
    // OpenPopup works on the current window's ID stack, so this has to stay in the same window and
    // ID scope as BeginPopupModal below. The IsPopupOpen test keeps it from reopening the popup in
    // every frame.
    if (s_config.rename_open && !ImGui::IsPopupOpen("Rename Gamepad")) ImGui::OpenPopup("Rename Gamepad");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the dialog's middle, not its corner, at the centre of the viewport.
    // Setting it only on appearing lets the player drag the dialog afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    bool open = true;
    if (!ImGui::BeginPopupModal("Rename Gamepad", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The title bar's close button makes BeginPopupModal return false with open cleared. In
        // this branch EndPopup must not be called.
        if (!open) s_config.rename_open = false;
        return;
    }
    ImGui::TextUnformatted("Display name for this gamepad:");
    // Only on the first frame: asking for the focus each frame would take it away from Cancel and
    // OK.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320.0f);
    // With this flag the return value means that Enter was pressed, not that the text changed.
    const bool enter = ImGui::InputText("##rename_pad", s_config.rename_buf, sizeof s_config.rename_buf,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) s_config.rename_open = false;
    ImGui::SameLine();
    // Taken after the text field, so a character typed in this frame already counts.
    const bool empty = s_config.rename_buf[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool ok = ImGui::Button("OK", ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    // Disabling OK does not stop Enter in the text field, so the empty name has to be refused here
    // as well.
    if ((ok || enter) && !empty) {
        // The launcher_binds calls on this page take the player counted from 1, hence p + 1.
        launcher_binds_rename_psx_gamepad(m, p + 1, s_config.rename_buf);
        s_config.rename_open = false;
    }
    if (!open) s_config.rename_open = false;
    // Cancel, OK, Enter and the close button only clear the flag; the popup is closed here, once,
    // while it is still the current one.
    if (!s_config.rename_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_source_section(LauncherModel* m, const LauncherTheme& th, int p) {
    ui_begin_auto_child("cfg_src", 0.0f, true);
    heading(th, "CONTROLLER - PLAYER %d", p);
    ImGui::AlignTextToFramePadding();
    ui_text_colored(th.text_muted, "Input source");
    ImGui::SameLine(0.0f, th.space_m);
    ImGui::SetNextItemWidth(200.0f);
    ImGui::BeginDisabled(m->input_device_locked != 0);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (m->input_device_locked) ui_hover_text(kDeviceLockedNote, true);
    if (is_psx(m)) {
        // A gamepad source alone is not enough: without a stored GUID there is no particular pad
        // to rename or delete.
        const bool pad = m->settings.player_source[p] == kSourceGamepad && m->settings.pad_guid[p][0];
        ImGui::SameLine();
        ImGui::BeginDisabled(!pad);
        if (ImGui::Button("Rename Gamepad")) {
            // The name is copied once, on the click. Copying it while the dialog is open would
            // overwrite what the player types.
            safe_copy(s_config.rename_buf, m->pad_name[p]);
            s_config.rename_open = true;
        }
        ImGui::SameLine();
        // 130 points wide, or as wide as its text needs at this font.
        const float delete_w = std::max(130.0f, ImGui::CalcTextSize("Delete Gamepad").x + 2 * ImGui::GetStyle().FramePadding.x);
        // Aligns the button to the right edge, but never left of the cursor. With the edge at 600
        // and a width of 130 it starts at 470, or right after Rename Gamepad if that ends further
        // right.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - delete_w));
        if (ImGui::Button("Delete Gamepad", ImVec2(delete_w, 0.0f))) launcher_binds_delete_psx_gamepad(m, p + 1);
        ImGui::EndDisabled();
        // Called in every frame, as a popup has to be submitted to stay open, and after
        // EndDisabled, so the dialog is not greyed out if the pad goes away meanwhile.
        draw_rename_dialog(m, p);
    }
    ImGui::AlignTextToFramePadding();
    ui_text_colored(th.text_muted, "Deadzone");
    ImGui::SameLine(0.0f, th.space_m);
    int step = 0;
    stepper("dz", m->settings.deadzone_pct[p], "%", &step);
    if (step != 0) launcher_model_deadzone_delta(m, p, step);
    ui_end_auto_child();
}

void draw_mouse_section(LauncherModel* m, const LauncherTheme& th) {
    ui_begin_auto_child("cfg_mouse", 0.0f, true);
    eyebrow_tracked("MOUSE");
    row_label_gap("Sensitivity", th);
    ImGui::SetNextItemWidth(200.0f);
    float sensitivity = m->settings.mouse_sensitivity;
    // The sliders and checkboxes here edit local copies; the settings change only through the
    // model's functions, called on a change.
    if (ImGui::SliderFloat("##msens", &sensitivity, 0.01f, 0.5f, "%.2f")) {
        launcher_model_set_mouse_sensitivity(m, sensitivity);
    }
    bool invert_x = m->settings.mouse_invert_x != 0;
    if (ImGui::Checkbox("Invert X", &invert_x)) launcher_model_toggle_mouse_invert_x(m);
    ImGui::SameLine();
    bool invert_y = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox("Invert Y", &invert_y)) launcher_model_toggle_mouse_invert_y(m);
    // Without a profile there are no buttons to offer: each list then holds only None, and a
    // stored binding is shown as None.
    const int count = m->profile ? m->profile->button_count : 0;
    for (int i = 0; i < 3; ++i) {
        // The three lists share the label "##mbtn"; the row number in the ID stack keeps them
        // apart.
        ImGui::PushID(i);
        row_label_gap(kMouseRows[i], th);
        const int bind = m->settings.mouse_bind[i];
        ImGui::SetNextItemWidth(200.0f);
        // A binding beyond the profile's buttons, such as 12 with a count of 10, reads None here,
        // while the stored value stays until the player picks an entry.
        if (ImGui::BeginCombo("##mbtn", bind < 0 || bind >= count ? "None" : button_label(m, bind))) {
            if (ImGui::Selectable("None", bind < 0)) launcher_model_set_mouse_bind(m, i, -1);
            for (int j = 0; j < count; ++j) {
                ImGui::PushID(j);
                if (ImGui::Selectable(button_label(m, j), bind == j)) launcher_model_set_mouse_bind(m, i, j);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    ui_end_auto_child();
}

// Player 1's pad for the motion preview: the one with its instance, else one with its GUID.
const LauncherGamepadInfo* motion_pad(const LauncherModel* m) {
    if (m->settings.player_source[0] != kSourceGamepad || g_pad_count < 1) return nullptr;
    for (int i = 0; i < g_pad_count; ++i) {
        const LauncherGamepadInfo& pad = g_pads[i];
        // Both tests are applied to each pad in turn, so the first pad in g_pads matching either
        // one is returned, even if a later pad has the instance. The guid[0] test keeps a pad
        // without a GUID from matching an empty setting.
        if (pad.instance_id == static_cast<uint32_t>(m->pad_instance[0]) ||
            (pad.guid[0] && std::strcmp(pad.guid, m->settings.pad_guid[0]) == 0)) {
            return &pad;
        }
    }
    return nullptr;
}

void draw_motion_section(LauncherModel* m, const LauncherTheme& th) {
    ui_begin_auto_child("cfg_motion", 0.0f, true);
    eyebrow_tracked("MOTION");
    row_label_gap("Gyro sensitivity", th);
    ImGui::SetNextItemWidth(200.0f);
    float sensitivity = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &sensitivity, 0.25f, 4.0f, "%.2fx")) {
        launcher_model_set_gyro_sensitivity(m, sensitivity);
    }
    // Points into g_pads, which the frame loop fills again before each draw, so the pointer is
    // good for this frame only.
    const LauncherGamepadInfo* pad = motion_pad(m);
    // Three cases follow: a pad with a valid reading, a pad without one, and no pad. The last two
    // show an output and a sensor value of zero.
    const bool sampled = pad && pad->gyro_valid;
    const float sensor = sampled ? pad->gyro_z : 0.0f;
    // The sign is reversed between sensor and output: 2 rad/s at a sensitivity of 1.5 gives -128 *
    // 2 * 1.5 = -384. The clamp also keeps the marker inside the meter.
    float output =
        pad ? std::clamp(-kGyroCountsPerRadian * sensor * m->settings.gyro_sensitivity, -kGyroOutputMax, kGyroOutputMax)
            : 0.0f;
    if (output == 0.0f) output = 0.0f;  // no movement reads "+0", not "-0"
    ImGui::TextUnformatted(sampled ? pad->name : pad ? "Selected controller has no gyro sensor" : "No gyro controller detected");

    const float w = std::min(ImGui::GetContentRegionAvail().x, kMeterMaxW);
    // Reserves the meter's space in the layout and supplies its rectangle; clicks on it are
    // ignored.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(w, kMeterH));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, ui_color_u32(th.raised), th.radius_s);
    dl->AddRect(a, b, ui_color_u32(th.border), th.radius_s, 0, 1.0f);
    const float centre = (a.x + b.x) / 2.0f;
    for (int i = -2; i <= 2; ++i) {
        // Ticks lie a fifth of the width apart. At a width of 360 they are 72 and 144 either side
        // of the centre, which stands for outputs of about 614 and 1229.
        const float x = centre + static_cast<float>(i) * w * 0.2f;
        dl->AddLine(ImVec2(x, a.y + 7.0f), ImVec2(x, b.y - 7.0f), ui_color_u32(i == 0 ? th.text_muted : th.border),
                    i == 0 ? 2.0f : 1.0f);
    }
    // Full output spans half the width: at a width of 360, an output of 768 puts the marker 90
    // right of the centre and -1536 puts it on the left edge.
    const float at = centre + w * (output / kGyroOutputMax) / 2.0f;
    if (output != 0.0f) {
        // The bar grows from the centre to either side; min and max keep the left corner first
        // when the output is negative.
        dl->AddRectFilled(ImVec2(std::min(centre, at), a.y + 9.0f), ImVec2(std::max(centre, at), b.y - 9.0f),
                          ui_color_u32(th.accent), 3.0f);
    }
    dl->AddLine(ImVec2(at, a.y + 3.0f), ImVec2(at, b.y - 3.0f), ui_color_u32(sampled ? th.ok : th.warn), 3.0f);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, sensor);
    ui_text_wrapped_colored(th.text_muted, "A compatible controller motion sensor is used automatically. Mouse drag "
                                           "remains available as a fallback.");
    ui_end_auto_child();
}

void draw_camera_section(LauncherModel* m, const LauncherTheme& th) {
    // Runs before the table because the rows print camera_label.
    launcher_binds_refresh_camera(m);
    ui_begin_auto_child("cfg_camera", 0.0f, true);
    eyebrow_tracked("3D CAMERA");
    ui_text_wrapped_colored(th.text_muted, "Active while the enabled Voxel mod is running. Right-stick look is the "
                                           "gamepad default; keyboard actions use the numpad.");
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int k = 0; k < kLauncherCameraBinds; ++k) {
            ImGui::PushID(k);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(kActionLabels[k]);
            ImGui::TableSetColumnIndex(1);
            // Held in a local because the button's click can start a capture between the colour's
            // push and pop. Reading the model again at the pop could then remove a colour that was
            // not pushed.
            const bool capturing = m->camera_capture_active && m->camera_capture_index == k;
            char label[64];
            // ImGui does not draw what follows "##". Rows with the same key name remain separate
            // controls through PushID.
            std::snprintf(label, sizeof label, "%s##cam", capturing ? "[ press a key... ]" : m->camera_label[k]);
            if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, ui_color(th.accent));
            if (ImGui::Button(label, ImVec2(-FLT_MIN, 0.0f))) launcher_model_begin_camera_capture(m, k);
            if (capturing) ImGui::PopStyleColor();
            ImGui::TableSetColumnIndex(2);
            ui_text_colored(th.text_muted, kPadDefaults[k]);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
    if (m->camera_capture_active) {
        ImGui::SameLine();
        ui_text_colored(th.warn, "Listening... (Esc cancels)");
    }
    ui_end_auto_child();
}

void draw_psx_bindings(LauncherModel* m, const LauncherTheme& th, int p) {
    ui_begin_auto_child("cfg_binds", 0.0f, true);
    heading(th, "GAMEPAD BINDINGS - PLAYER %d", p);
    // This early return has to end the child window itself, as ImGui needs a matching end for it.
    if (m->settings.player_source[p] != kSourceGamepad || !m->settings.pad_guid[p][0]) {
        ui_text_colored(th.text_muted, "Select a gamepad as Input source to configure bindings.");
        ui_end_auto_child();
        return;
    }
    float widest = 0.0f;
    for (int b = 0; b < kLauncherInputs; ++b) widest = std::max(widest, ImGui::CalcTextSize(button_label(m, b)).x);
    // One label width for all cells, so the buttons line up: a widest label of 100 gives 120, one
    // of 60 gives the minimum of 90.
    const float t = std::max(90.0f, widest + 20.0f);
    // Shortcut captures share capture_active and capture_index with the grid. Without excluding
    // them, capturing shortcut 0 would light up the button of input 0.
    const bool pad_capture = m->capture_active && m->capture_pad && !m->capture_shortcut;
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, kBindButtonW + t + 16.0f);
        for (int row = 0; row < 8; ++row) {
            ImGui::TableNextRow();
            for (int col = 0; col < 3; ++col) {
                // The order table is read column by column while ImGui fills row by row: column 1,
                // row 2 takes entry 10. It therefore needs 24 entries.
                const int b = kPsxGamepadBindOrder[col * 8 + row];
                ImGui::TableSetColumnIndex(col);
                ImGui::PushID(b);
                const float cell = ImGui::GetCursorPosX();
                ImGui::AlignTextToFramePadding();
                ui_text_colored(th.text_muted, button_label(m, b));
                ImGui::SameLine(0.0f, 0.0f);
                // Measured from the cell's start, taken before the label was drawn, so the
                // button's place does not depend on the label's length.
                ImGui::SetCursorPosX(cell + t);
                const bool capturing = pad_capture && m->capture_index == b;
                const char* text = capturing ? (m->map_all_wait_rest ? "[ release button... ]" : "[ press a button... ]")
                                             : (m->pad_label[p][b][0] ? m->pad_label[p][b] : "(unbound)");
                char label[64];
                std::snprintf(label, sizeof label, "%s##bind", text);
                if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, ui_color(th.accent));
                if (ImGui::Button(label, ImVec2(kBindButtonW, 0.0f))) {
                    // Picking a single input ends a running Map All. Both flags are cleared before
                    // the capture begins, as the check after it may set the wait flag again.
                    m->map_all_active = 0;
                    m->map_all_wait_rest = 0;
                    launcher_model_begin_pad_capture(m, b);
                    wait_for_rest_if_held(m, p);
                }
                if (capturing) ImGui::PopStyleColor();
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Map All Bindings")) {
        launcher_model_begin_map_all(m);
        wait_for_rest_if_held(m, p);
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, m->selected_player + 1);
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 120.0f));
    if (ImGui::Button("Save Profile", ImVec2(120.0f, 0.0f))) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        // A click at 10.0 seconds of ImGui time shows the notice until 12.5; another click within
        // that time extends it.
        s_config.profile_saved_until = ImGui::GetTime() + kSavedNoticeSeconds;
    }
    if (m->capture_active && m->capture_pad) {
        const char* suffix = m->map_all_active ? " \u2014 Map All" : "";
        char line[160];
        if (m->map_all_wait_rest) {
            std::snprintf(line, sizeof line, "Release Button (Esc cancels)%s", suffix);
        } else {
            std::snprintf(line, sizeof line, "Map an input to %s (Esc cancels)%s",
                          m->capture_index > 23 ? "?" : button_label(m, m->capture_index), suffix);
        }
        ui_text_colored(th.warn, line);
    }
    if (ImGui::GetTime() < s_config.profile_saved_until) ui_text_colored(th.accent, "Input Profile Saved!");
    ui_end_auto_child();
}

void draw_shortcuts(LauncherModel* m, const LauncherTheme& th) {
    ui_begin_auto_child("cfg_assist_binds", 0.0f, true);
    const bool assist = m->offers_assist_mode != 0;
    ui_text_colored(th.accent, assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::SameLine();
    ui_text_colored(th.text_muted, assist ? "(global; requires Assist Tools)" : "(button chords supported)");
    // At most two shortcuts are drawn, one per table column, even if the model counts more.
    const int shown = std::min(m->shortcut_count, 2);
    if (ImGui::BeginTable("controller_assist_binds", 2, ImGuiTableFlags_SizingStretchSame)) {
        for (int i = 0; i < shown; ++i) {
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(m->shortcut_labels && m->shortcut_labels[i] ? m->shortcut_labels[i] : "");
            ImGui::SameLine(0.0f, 8.0f);
            // A single capture state serves both buttons of a row: capture_pad tells whether the
            // key button or the pad button shows the prompt.
            const bool row = m->capture_active && m->capture_shortcut && m->capture_index == i;
            // Host shortcuts are bound to the pad only; without the key button the pad button is
            // made wider, 170 instead of 135.
            if (assist) {
                char key[64];
                std::snprintf(key, sizeof key, "%s##key",
                              row && !m->capture_pad ? "[ key... ]" : scancode_label(m->settings.shortcut_key[i]));
                if (ImGui::Button(key, ImVec2(105.0f, 0.0f))) launcher_model_begin_assist_capture(m, i, 0);
                ImGui::SameLine(0.0f, 5.0f);
            }
            char pad[48];
            settings_pad_label(m->settings.shortcut_pad[i], pad, sizeof pad);
            char button[64];
            std::snprintf(button, sizeof button, "%s##pad", row && m->capture_pad ? "[ button... ]" : pad);
            if (ImGui::Button(button, ImVec2(assist ? 135.0f : 170.0f, 0.0f))) launcher_model_begin_assist_capture(m, i, 1);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (m->capture_active && m->capture_shortcut) ui_text_colored(th.warn, "Listening... (Esc cancels)");
    ui_end_auto_child();
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& th) {
    // The clamp keeps p a valid index into the per-player arrays used by the sections, whatever
    // selected_player holds.
    const int p = std::clamp(m->selected_player, 0, kLauncherPlayers - 1);
    const bool psx = is_psx(m);
    const float gap = th.space_m;
    // A known pad can still lack its display name. It is filled in before the source section,
    // where Rename Gamepad copies it, and tried again each frame while it is empty.
    if (psx && m->settings.player_source[p] == kSourceGamepad && m->settings.pad_guid[p][0] && !m->pad_name[p][0]) {
        launcher_binds_hydrate_psx_pad_names(m);
    }
    draw_source_section(m, th, p);
    if (p < m->tpak_count) {
        ui_vgap(gap);
        draw_tpak_config_section(m, th, p);
    }
    if (m->offers_mouse && m->settings.player_source[p] == kSourceKeyboard) {
        ui_vgap(gap);
        draw_mouse_section(m, th);
    }
    // Only for the first player, since motion_pad looks at player 0's source, instance and GUID.
    if (m->offers_gyro && p == 0) {
        ui_vgap(gap);
        draw_motion_section(m, th);
    }
    if (p == 0 && mod_camera_controls_active(m)) {
        ui_vgap(gap);
        draw_camera_section(m, th);
    }
    // Leaves out everything below, so the zapper section and the shortcuts go along with the
    // binding grid.
    if (m->hide_binding_sections) return;
    ui_vgap(gap);
    if (psx) {
        draw_psx_bindings(m, th, p);
    } else {
        draw_other_binding_grid(m, th);
    }
    if (m->offers_zapper) {
        ui_vgap(gap);
        draw_zapper_section(m, th);
    }
    if (m->offers_shortcuts) {
        ui_vgap(gap);
        draw_shortcuts(m, th);
    }
}

}  // namespace

// The page's entry point, called once per frame in which it is shown. The theme is dereferenced at
// once and must not be null.
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* theme) {
    draw_controller_config_view(m, *theme);
}
