// The Dashboard's controller cards (one per visible player), the input-source menu they share with the
// controller page, and the Settings page's input (multitap) and hotkeys panels.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_settings.h"
#include "launcher/ui/launcher_controller_panels.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSourceNone = 0;
constexpr int kSourceKeyboard = 1;
constexpr int kSourceGamepad = 2;
// Sets how many cards fit side by side; a single column may still be narrower than this.
constexpr float kCardMinW = 300.0f;
constexpr float kPadPictureW = 120.0f;
constexpr float kPadPictureH = 78.0f;
constexpr float kModeButtonH = 28.0f;
constexpr float kConfigureH = 32.0f;
constexpr int kMaxCandidates = 32;
constexpr int kMaxListedModes = 8;
constexpr float kHotkeyColumnW = 280.0f;
constexpr float kHotkeyButtonW = 130.0f;
// Bits 0 to 10, where bit i shows hotkey i.
constexpr uint32_t kAllHotkeysWithoutProfile = 0x7FF;
// Bits 11 to 13, added on top of the profile's own mask when the model offers solar.
constexpr uint32_t kSolarHotkeys = 0x3800;

// One gamepad row of the source menu. The strings are copies, so a row does not depend on the
// buffers it was built from.
struct Candidate {
    char guid[40];
    char name[64];
    uint32_t instance;
    bool connected;
};

bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->platform_id && std::strcmp(m->profile->platform_id, "psx") == 0;
}

// "Gamepad" counts as a generic placeholder, so callers prefer another name over it.
bool unnamed(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

// Returns a pointer into g_pads, or null when the GUID is null, empty or not plugged in. If two
// pads share a GUID, the first one is returned.
const LauncherGamepadInfo* live_pad(const char* guid) {
    for (int i = 0; i < g_pad_count; ++i) {
        if (guid && *guid && std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
    }
    return nullptr;
}

// Returns the new row count, which equals n when the list is full, the GUID is empty or the GUID
// is already listed. The first entry for a GUID wins, so the order of calls decides which name and
// instance are kept.
int add_candidate(Candidate* list, int n, const char* guid, const char* name, uint32_t instance, bool connected) {
    if (n >= kMaxCandidates || !guid || !*guid) return n;
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(list[i].guid, guid) == 0) return n;
    }
    Candidate& c = list[n];
    std::snprintf(c.guid, sizeof c.guid, "%s", guid);
    std::snprintf(c.name, sizeof c.name, "%s", unnamed(name) ? "Controller" : name);
    c.instance = instance;
    c.connected = connected;
    return n + 1;
}

// Fills the list from the most specific source to the least: remembered pads, then the player's
// own pad, then whatever is plugged in. The first two steps are for psx alone, so other platforms
// list just live pads. With pad A remembered but unplugged and pad B plugged in, the psx list is A
// (disconnected), then B.
int build_candidates(const LauncherModel* m, int p, Candidate* list) {
    int n = 0;
    if (is_psx(m)) {
        const int known = launcher_binds_psx_known_count();
        for (int k = 0; k < known; ++k) {
            char guid[40], name[64];
            if (!launcher_binds_psx_known_at(k, guid, sizeof guid, name, sizeof name)) break;
            const LauncherGamepadInfo* pad = live_pad(guid);
            const char* shown = name;
            // A live pad's reported name replaces the stored one, unless the user gave the pad a
            // custom name or the live name is generic.
            if (pad && !launcher_binds_psx_name_is_custom(guid) && !unnamed(pad->name)) shown = pad->name;
            n = add_candidate(list, n, guid, shown, pad ? pad->instance_id : 0, pad != nullptr);
        }
        const char* own = m->settings.pad_guid[p];
        // Keeps the player's current pad in the menu even when it is unplugged and not among the
        // remembered ones. The instance then comes from the model, since there is no live pad to
        // ask.
        if (m->settings.player_source[p] == kSourceGamepad && own[0]) {
            const LauncherGamepadInfo* pad = live_pad(own);
            n = add_candidate(list, n, own, m->pad_name[p],
                              pad ? pad->instance_id : static_cast<uint32_t>(m->pad_instance[p]), pad != nullptr);
        }
    }
    // Pads already listed above are dropped here by their GUID. Identical pads that report the
    // same GUID therefore share one row.
    for (int i = 0; i < g_pad_count; ++i) n = add_candidate(list, n, g_pads[i].guid, g_pads[i].name, g_pads[i].instance_id, true);
    return n;
}

// Whether another visible player than p plays on the pad with this GUID.
bool taken_by_other(const LauncherModel* m, int p, const char* guid) {
    const int visible = launcher_model_visible_player_count(m);
    // The second bound keeps q inside the per-player settings arrays, whatever the visible count
    // is.
    for (int q = 0; q < visible && q < kLauncherPlayers; ++q) {
        if (q != p && m->settings.player_source[q] == kSourceGamepad && std::strcmp(m->settings.pad_guid[q], guid) == 0) {
            return true;
        }
    }
    return false;
}

// With an analog picture in the profile, the digital picture appears just when the mode cannot be
// chosen and is fixed to 2. A selectable mode keeps the analog picture whichever mode is current.
const LauncherTexture& card_picture(const LauncherModel* m) {
    if (m->profile && m->profile->pad_picture_analog) {
        return (m->pad_mode_selectable || m->fixed_pad_mode != 2) ? g_pad_analog : g_pad_digital;
    }
    return g_pad;
}

// Draws one row of equally wide mode buttons, taken from the profile's list or, without one, from
// the two defaults. The row must be drawn inside the card's ID scope, because the button IDs hold
// the mode and not the player.
void draw_pad_modes(LauncherModel* m, const LauncherTheme& th, int p, float width) {
    static const LauncherPadMode kDefaultModes[] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
    const LauncherSystemProfile* prof = m->profile;
    const bool listed = prof && prof->pad_modes && prof->pad_mode_count > 0;
    const LauncherPadMode* modes = listed ? prof->pad_modes : kDefaultModes;
    const int count = listed ? std::min(prof->pad_mode_count, kMaxListedModes) : 2;
    // The 4 pixel gaps come off first: a width of 300 with two modes gives (300 - 4) / 2 = 148 per
    // button.
    const float button_w = (width - 4.0f * static_cast<float>(count - 1)) / static_cast<float>(count);
    for (int i = 0; i < count; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, 4.0f);
        const bool current = m->settings.pad_mode[p] == modes[i].id;
        // A keyboard has no sticks: the analog mode is not offered for it.
        const bool unavailable = !listed && modes[i].id == 1 && m->settings.player_source[p] == kSourceKeyboard;
        // A current mode that is unavailable is drawn muted rather than highlighted. Both branches
        // push exactly four colours, which the single pop at the end of the loop relies on.
        if (current && !unavailable) {
            ImGui::PushStyleColor(ImGuiCol_Button, ui_color(th.accent));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_color(th.accent));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_color(th.accent));
            ImGui::PushStyleColor(ImGuiCol_Text, ui_color(th.on_accent));
        } else {
            ImGui::PushStyleColor(ImGuiCol_Button, ui_color(th.raised));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_color(th.raised_hover));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_color(th.accent));
            ImGui::PushStyleColor(ImGuiCol_Text, ui_color(unavailable ? th.text_muted : th.text));
        }
        ImGui::BeginDisabled(unavailable);
        char label[80];
        // ImGui hides the text after ## but uses it for the ID, so two modes with the same label
        // remain separate buttons.
        std::snprintf(label, sizeof label, "%s##mode%d", modes[i].label ? modes[i].label : "?", modes[i].id);
        if (ImGui::Button(label, ImVec2(button_w, kModeButtonH))) launcher_model_set_pad_mode(m, p, modes[i].id);
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
    }
}

// Draws one player's card from top to bottom: title, picture, optional mode row, source menu, then
// the Configure button beside the status. It expects the caller to have pushed an ID for p, since
// "##src" and "Configure" are the same text in every card.
void draw_card(LauncherModel* m, const LauncherTheme& th, int p) {
    char title[48];
    // In netplay the first card stands for the local user, so it shows the seat number instead of
    // 1.
    if (p == 0 && m->netplay_enabled) {
        std::snprintf(title, sizeof title, "PLAYER %d / NETPLAY", np_local_seat_number(m));
    } else {
        std::snprintf(title, sizeof title, "PLAYER %d", p + 1);
    }
    eyebrow_tracked(title);
    const float width = ImGui::GetContentRegionAvail().x;
    image_fit_centered(card_picture(m), kPadPictureW, kPadPictureH, width);
    ui_vgap(6.0f);
    if (m->offers_pad_mode && m->pad_mode_selectable) {
        draw_pad_modes(m, th, p, width);
        ui_vgap(6.0f);
    }
    ImGui::SetNextItemWidth(width);
    ImGui::BeginDisabled(m->input_device_locked != 0);
    if (ImGui::BeginCombo("##src", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (m->input_device_locked) ui_hover_text(kDeviceLockedNote, true);
    ui_vgap(4.0f);
    // Two halves and the space between them fill the card: width 300 with a space of 8 gives 146 +
    // 8 + 146.
    const float half = width / 2.0f - th.space_s / 2.0f;
    if (ImGui::Button("Configure", ImVec2(half, kConfigureH))) launcher_model_open_config(m, p);
    ImGui::SameLine(0.0f, th.space_s);

    // Follows the chosen source alone, so a keyboard also shows as connected.
    const bool assigned = m->settings.player_source[p] != kSourceNone;
    const char* state = assigned ? "connected" : "not assigned";
    const LauncherColor& color = assigned ? th.ok : th.text_muted;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    // Dot diameter, gap and text are measured together so that the group can be centred. With half
    // at 146 and text 66 wide, the group is 84 and starts 31 pixels in; the text follows at x +
    // 18.
    const float group_w = 10.0f + 8.0f + ImGui::CalcTextSize(state).x;
    const float x = row.x + std::max(0.0f, (half - group_w) / 2.0f);
    const ImVec2 dot(x + 5.0f, row.y + kConfigureH / 2.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (assigned) {
        dl->AddCircleFilled(dot, 5.0f, ui_color_u32(color));
    } else {
        dl->AddCircle(dot, 5.0f, ui_color_u32(color), 0, 1.5f);
    }
    dl->AddText(ImVec2(x + 18.0f, row.y + (kConfigureH - ImGui::GetTextLineHeight()) / 2.0f), ui_color_u32(color), state);
    // Draw list calls take up no layout space, so this reserves the area the dot and text were
    // painted in.
    ImGui::Dummy(ImVec2(half, kConfigureH));
}

}  // namespace

// Draws the rows of the source menu and applies a click at once. The caller provides the
// surrounding combo or list. An out-of-range p is clamped to a valid player before it indexes the
// settings.
void draw_source_selectables(LauncherModel* m, int p) {
    if (!m) return;
    p = std::clamp(p, 0, kLauncherPlayers - 1);
    // Read once before any row is drawn, so a click on None or Keyboard moves the highlight on the
    // next frame.
    const int source = m->settings.player_source[p];
    const bool psx = is_psx(m);
    if (ImGui::Selectable("None", source == kSourceNone)) {
        launcher_model_set_source(m, p, kSourceNone, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    // The first player can get two keyboard rows. Both stand for the same source and differ by
    // mouse_enabled, which is why each selected test checks it too.
    if (m->offers_mouse && p == 0) {
        if (ImGui::Selectable("Keyboard + Mouse", source == kSourceKeyboard && m->settings.mouse_enabled)) {
            launcher_model_set_mouse_source(m, 1);
        }
        if (ImGui::Selectable("Keyboard", source == kSourceKeyboard && !m->settings.mouse_enabled)) {
            launcher_model_set_mouse_source(m, 0);
        }
    } else if (ImGui::Selectable("Keyboard", source == kSourceKeyboard)) {
        launcher_model_set_source(m, p, kSourceKeyboard, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }

    Candidate list[kMaxCandidates];
    const int n = build_candidates(m, p, list);
    // On psx a remembered but unplugged pad also counts as a row, so this message needs both lists
    // to be empty.
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable("(no gamepad connected)", false);
        ImGui::EndDisabled();
        return;
    }
    for (int i = 0; i < n; ++i) {
        const Candidate& c = list[i];
        char label[160];
        // Both formats take the same two arguments. The hidden GUID gives pads with equal names
        // distinct IDs.
        std::snprintf(label, sizeof label, c.connected ? "%s##%s" : "%s (disconnected)##%s", c.name, c.guid);
        const bool selected = source == kSourceGamepad && std::strcmp(m->settings.pad_guid[p], c.guid) == 0;
        // A pad used by another visible player stays listed but cannot be picked. The player's own
        // pad is not blocked, because the check skips p.
        ImGui::BeginDisabled(taken_by_other(m, p, c.guid));
        if (ImGui::Selectable(label, selected)) {
            // The source is stored first because the two psx calls below get just the model and
            // the player, not the chosen pad.
            launcher_model_set_source(m, p, kSourceGamepad, c.instance, c.name, c.guid);
            if (psx) {
                launcher_binds_apply_psx_pad_profile(m, p);
                launcher_binds_refresh(m);
            }
        }
        ImGui::EndDisabled();
    }
}

// Lays the player cards out in a grid that adapts to the available width, filling each row from
// left to right.
void panel_controller_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (m->hide_controller_panel) return;
    const LauncherTheme& th = *theme;
    // At least one card is drawn. The lower bound also keeps the column clamp below valid, since
    // its upper limit is n.
    const int n = std::clamp(launcher_model_visible_player_count(m), 1, kLauncherPlayers);
    const float gap = th.space_m;
    const float avail = ImGui::GetContentRegionAvail().x;
    // A row of k cards has k - 1 gaps, so one gap is added to the width before dividing. With 940
    // available and a gap of 12, 952 / 312 gives 3 columns, and each card becomes (940 - 24) / 3,
    // about 305 wide.
    const int columns = std::clamp(static_cast<int>((avail + gap) / (kCardMinW + gap)), 1, n);
    float card_w = (avail - static_cast<float>(columns - 1) * gap) / static_cast<float>(columns);
    if (card_w < 1.0f) card_w = avail;
    for (int p = 0; p < n; ++p) {
        // With three columns, cards 1 and 2 continue the row, while card 3 starts a new one below
        // a vertical gap.
        if (p % columns != 0) {
            ImGui::SameLine(0.0f, gap);
        } else if (p > 0) {
            ui_vgap(gap);
        }
        ImGui::PushID(p);
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "pc%d", p);
        std::snprintf(inner, sizeof inner, "player%d", p);
        ui_begin_auto_child(outer, card_w, false);
        ui_begin_auto_child(inner, card_w, true);
        draw_card(m, th, p);
        ui_end_auto_child();
        ui_end_auto_child();
        ImGui::PopID();
    }
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* theme) {
    ui_begin_auto_child("input", 0.0f, true);
    eyebrow_tracked("INPUT");
    const bool multitap = launcher_model_multitap_available(m) != 0;
    if (multitap) {
        // The checkbox edits a local copy. A click toggles the model, and the next frame reads the
        // result back from there.
        bool on = launcher_model_multitap_enabled(m) != 0;
        if (ImGui::Checkbox("Multitap", &on)) launcher_model_toggle_multitap(m);
        ui_hover_text("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                      "controller ports. Netplay lobbies with 3 or more players always use multitap.",
                      true, 320.0f);
    }
    if (launcher_model_multitap_analog_available(m)) {
        // Space is needed just when the multitap checkbox was drawn above.
        if (multitap) ui_spacer(theme->space_s);
        bool on = launcher_model_multitap_analog_enabled(m) != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &on)) launcher_model_toggle_multitap_analog(m);
        ui_hover_text("Allow DualShock sticks on multitap tap seats (not faithful \u2014 many titles expect digital "
                      "taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.",
                      false, 320.0f);
    }
    ui_end_auto_child();
}

// Draws the enabled hotkeys as name and button pairs in up to three columns. A click on a button
// starts the capture for that hotkey, and the button shows the prompt while it lasts.
void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& th = *theme;
    ui_begin_auto_child("hotkeys", 0.0f, true);
    eyebrow_tracked("HOTKEYS");
    uint32_t mask = m->profile ? m->profile->hotkey_mask : kAllHotkeysWithoutProfile;
    if (m->offers_solar) mask |= kSolarHotkeys;
    // A width of 900 gives 3 columns; 200 would give 0 and is raised to 1.
    const int columns = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / kHotkeyColumnW), 1, 3);
    float label_w = 0.0f;
    // A first pass finds the widest visible name, so the buttons line up within each column.
    // Hidden hotkeys do not widen it.
    for (int i = 0; i < kLauncherHotkeys; ++i) {
        if ((mask >> i) & 1) label_w = std::max(label_w, ImGui::CalcTextSize(launcher_hotkey_name(i)).x);
    }
    // EndTable may be called only when BeginTable returned true.
    if (ImGui::BeginTable("hk", columns)) {
        for (int i = 0; i < kLauncherHotkeys; ++i) {
            if (!((mask >> i) & 1)) continue;
            ImGui::TableNextColumn();
            const float cell = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ui_text_colored(th.text_muted, launcher_hotkey_name(i));
            ImGui::SameLine(0.0f, 0.0f);
            // Measured from the cell's own start, so the button position does not depend on the
            // length of this row's name.
            ImGui::SetCursorPosX(cell + label_w + 16.0f);
            // Held in a constant because the click below may start a capture: the colour push and
            // pop must see the same value within a frame.
            const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
            char label[64];
            // A cleared hotkey shows the game's own key, which it then keeps.
            std::snprintf(label, sizeof label, "%s##hk%d",
                          capturing ? "[ press... ]" : launcher_binds_hotkey_in_effect(m, i), i);
            if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, ui_color(th.accent));
            if (ImGui::Button(label, ImVec2(kHotkeyButtonW, 0.0f))) launcher_model_begin_hk_capture(m, i);
            if (capturing) ImGui::PopStyleColor();
        }
        ImGui::EndTable();
    }
    ui_end_auto_child();
}
