// The whole launcher screen of one frame: background, header (brand, title, navigation), the current
// view, the footer with PLAY, then the set-up wizard and every dialog.
//
// To add a view: give it a number in LauncherView (launcher_model.h) and a name in the model's view
// names, draw its body in draw_body below, and give it a way in (a header button in draw_navigation or
// a model operation that switches to it).
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/othersys_model.h"
#include "launcher/ui/launcher_controller_labels.h"
#include "launcher/ui/launcher_dialogs.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// draw_header uses this factor twice, once for the title's font and once to work out the block
// height on which the brand picture is centred, so both follow a change here.
constexpr float kTitleScale = 1.55f;
constexpr float kNavButtonW = 110.0f;
constexpr float kNavButtonH = 34.0f;
constexpr float kNavGap = 6.0f;
constexpr float kPlayerNameButtonW = 170.0f;
constexpr float kBodyMinH = 80.0f;
// Height kept free under the body. draw_footer uses 1.5 + 22.25 + 46 = 69.75 of it, which leaves
// 22.25 below the row, the same gap as above it. Change these constants together.
constexpr float kFooterReserveH = 92.0f;
constexpr float kFooterRowH = 46.0f;
constexpr float kFooterLineH = 1.5f;
constexpr float kFooterRowOffset = 22.25f;
constexpr float kPlayW = 210.0f;
constexpr float kPlayH = 46.0f;
constexpr float kNetplayButtonW = 170.0f;
// Narrowest width for the separate netplay buttons. The left three end at 380 + 120 = 500 and Join
// Direct takes 190 at the right, so 708 still leaves a gap of 18 between them.
constexpr float kNetplayNarrowW = 708.0f;

struct ViewsState {
    bool start_was_down = false;  // a gamepad's Start button in the last frame
};
ViewsState s_views;

ImU32 faded(const LauncherColor& c, float alpha) { return ui_color_u32(c, alpha); }

void draw_background(const LauncherTheme& th) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 a = vp->Pos;
    const ImVec2 b(a.x + vp->Size.x, a.y + vp->Size.y);
    // The backdrop is two stacked gradients that meet here. In a window 1000 high the colour runs
    // from bg at the top to bg_alt at 420, then back to bg at the bottom. Corner colours go top
    // left, top right, bottom right, bottom left.
    const float mid = a.y + 0.42f * vp->Size.y;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const ImU32 bg = ui_color_u32(th.bg), alt = ui_color_u32(th.bg_alt);
    dl->AddRectFilledMultiColor(a, ImVec2(b.x, mid), bg, bg, alt, alt);
    dl->AddRectFilledMultiColor(ImVec2(a.x, mid), b, alt, alt, bg, bg);
    const ImU32 band_top = faded(th.accent, 0.1f), band_bottom = faded(th.accent, 0.0f);
    dl->AddRectFilledMultiColor(a, ImVec2(b.x, a.y + 90.0f), band_top, band_top, band_bottom, band_bottom);
    if (th.scanlines) {
        // The foreground list is drawn over every window, so the lines cover the dialogs too: one
        // row of 1 point in every 3.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        const ImU32 line = ui_color_u32(th.shadow);
        for (float y = a.y; y < b.y; y += 3.0f) fg->AddRectFilled(ImVec2(a.x, y), ImVec2(b.x, y + 1.0f), line);
    }
}

void nav_button(LauncherModel* m, const char* label, int view) {
    if (ImGui::Button(label, ImVec2(kNavButtonW, kNavButtonH))) launcher_model_set_view(m, view);
}

// Places its buttons from the right edge leftwards at the header's top and leaves the cursor
// there, so the caller has to set its own position afterwards.
void draw_navigation(LauncherModel* m, float top) {
    const float edge = ImGui::GetWindowContentRegionMax().x;
    if (m->view == kViewDashboard) {
        struct Entry {
            const char* label;
            int view;
        } entries[4];
        int n = 0;
        // The array holds exactly the four possible entries; a fifth button needs a larger array.
        // Settings is unconditional, so n is at least 1 and the width below never counts a
        // negative gap.
        entries[n++] = {"Settings", kViewSettings};
        if (m->mods) entries[n++] = {"Mods", kViewMods};
        if (m->offers_assist_mode) entries[n++] = {"Assist Tools", kViewAssistTools};
        if (m->credits_text && *m->credits_text) entries[n++] = {"Credits", kViewCredits};
        // Right-aligns the whole row: three entries take 3 * 110 + 2 * 6 = 342 points, so the
        // first starts 342 left of the edge.
        ImGui::SetCursorPos(ImVec2(edge - (static_cast<float>(n) * kNavButtonW + static_cast<float>(n - 1) * kNavGap),
                                   top + 6.0f));
        for (int i = 0; i < n; ++i) {
            if (i > 0) ImGui::SameLine(0.0f, kNavGap);
            nav_button(m, entries[i].label, entries[i].view);
        }
        return;
    }
    if (m->view == kViewNetplay && m->netplay_enabled) {
        ImGui::SetCursorPos(ImVec2(edge - kNavButtonW - kNavGap - kPlayerNameButtonW, top + 6.0f));
        const char* name = m->settings.player_name[0] ? m->settings.player_name : "Set player name";
        char label[96];
        // ImGui hides what follows the ## but hashes it into the button's ID, which keeps the ID
        // apart from another button that shows the same text.
        std::snprintf(label, sizeof label, "%s##player_name_button", name);
        if (ImGui::Button(label, ImVec2(kPlayerNameButtonW, kNavButtonH))) {
            // The prompt gets a copy of the name, so opening it changes nothing in the settings.
            safe_copy(m->player_name_edit, m->settings.player_name);
            m->name_prompt_open = 1;
        }
    }
    ImGui::SetCursorPos(ImVec2(edge - kNavButtonW, top + 6.0f));
    nav_button(m, "< Back", kViewDashboard);
}

void draw_header(LauncherModel* m, const LauncherTheme& th) {
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();
    const float line_h = ImGui::GetTextLineHeight();
    // Expected height of the title line, the spacing and one normal line. It is needed before the
    // text is drawn, because the picture to its left comes first and is centred on it.
    const float block_h = ImGui::GetStyle().ItemSpacing.y + kTitleScale * line_h + line_h;
    float bottom = top;
    if (g_brand.id && g_brand.width > 0) {
        const LauncherSystemProfile* p = m->profile;
        float box_w = 44.0f, box_h = 33.0f;
        // A picture named by the profile gets a box 32 high and as wide as its shape asks, up to
        // 130. One of 200 x 50 gets 128 x 32; one of 400 x 50 is held to 130 wide and so drawn
        // 16.25 high. Other pictures are fitted into 44 x 33.
        if (p && p->brand_picture && *p->brand_picture && g_brand.height > 0) {
            box_h = 32.0f;
            box_w = std::min(130.0f, 32.0f * static_cast<float>(g_brand.width) / static_cast<float>(g_brand.height));
        }
        // The smaller ratio keeps the proportions and stays inside the box. With no known height
        // the width alone decides, which avoids a division by zero.
        const float scale = g_brand.height > 0 ? std::min(box_w / static_cast<float>(g_brand.width),
                                                          box_h / static_cast<float>(g_brand.height))
                                               : box_w / static_cast<float>(g_brand.width);
        const ImVec2 size(scale * static_cast<float>(g_brand.width), scale * static_cast<float>(g_brand.height));
        ImGui::SetCursorPos(ImVec2(left, top + (block_h - size.y) / 2.0f));
        ImGui::Image(ui_texture_id(g_brand), size);
        // Item rectangles are in screen coordinates while the cursor is relative to the window's
        // content, hence the window position taken off and the scroll added back.
        bottom = std::max(bottom, ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY());
        ImGui::SameLine(0.0f, 12.0f);
        // SameLine returns to the picture's own line, which the centring has shifted; the title
        // must start at the header's top instead.
        ImGui::SetCursorPosY(top);
    }
    // Grouping makes the title and the line under it one item: the second line starts at the
    // title's left edge, not under the picture, and the rectangle read after EndGroup covers both.
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(kTitleScale);
    ImGui::TextUnformatted(m->title ? m->title : "(null)");
    ImGui::SetWindowFontScale(1.0f);
    if (g_wordmark.id && g_wordmark.width > 0) {
        // Replaces the normal item spacing with a gap of 2 points, so the wordmark sits close
        // under the title.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 2.0f);
        if (g_wordmark.height > 0) {
            // Fits the wordmark into 240 x 20 without distortion: 480 x 80 gives the smaller of
            // 0.5 and 0.25, so it is drawn 120 x 20.
            const float s = std::min(240.0f / static_cast<float>(g_wordmark.width),
                                     20.0f / static_cast<float>(g_wordmark.height));
            ImGui::Image(ui_texture_id(g_wordmark),
                         ImVec2(s * static_cast<float>(g_wordmark.width), s * static_cast<float>(g_wordmark.height)));
        } else {
            // Without a height no scale can be worked out, so only the space is kept.
            ImGui::Dummy(ImVec2(240.0f, 20.0f));
        }
    } else if (m->console_name && *m->console_name) {
        ui_text_colored(th.text_muted, m->console_name);
    }
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY());

    // Drawn after the title block, at the top saved on entry, because the cursor has moved down by
    // now. The buttons do not count towards bottom.
    draw_navigation(m, top);

    // The divider under the title block.
    ImGui::SetCursorPos(ImVec2(left, bottom + 8.0f));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 l = faded(th.focus, 0.9f), r = faded(th.focus, 0.15f);
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.0f), l, r, r, l);
    // A soft glow over the left half, widest and faintest layer first: n = 3 grows 6 points at
    // about 0.017 opacity, n = 1 grows 2 points at 0.05. The layers overlap, so the glow is
    // strongest next to the line.
    for (int n = 3; n >= 1; --n) {
        const float grow = 2.0f * static_cast<float>(n);
        dl->AddRectFilled(ImVec2(p.x - grow, p.y - grow), ImVec2(p.x + w / 2.0f + grow, p.y + 2.0f + grow),
                          faded(th.focus, static_cast<float>(4 - n) * 0.05f / 3.0f), grow);
    }
    ImGui::Dummy(ImVec2(w, 2.0f));
    ui_vgap(12.0f);
}

// Zero and negative codes mean no key. SDL answers an empty string for a code without a name, and
// that is shown as unbound as well.
const char* scancode_label(int code) {
    if (code <= 0) return "(unbound)";
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return (name && *name) ? name : "(unbound)";
}

void draw_assist_tools(LauncherModel* m, const LauncherTheme& th) {
    ui_begin_auto_child("assist_tools_page", 0.0f, true);
    eyebrow_tracked("ASSIST TOOLS / CHEATS");
    bool on = m->settings.assist_mode_enabled != 0;
    if (ImGui::Checkbox("Enable Assist Tools / Cheats", &on)) m->settings.assist_mode_enabled = on ? 1 : 0;
    ui_vgap(6.0f);
    ui_text_wrapped_colored(th.text_muted, (m->assist_description && *m->assist_description)
                                               ? m->assist_description
                                               : "This optional host mode enables game-specific convenience "
                                                 "features. The game window should disclose when it is active.");
    // The slider appears only for a real range; equal limits, such as both zero, leave nothing to
    // choose and hide it.
    if (m->fast_forward_min < m->fast_forward_max) {
        ui_vgap(8.0f);
        ui_text_colored(th.focus, "FAST-FORWARD SPEED");
        ui_text_colored(th.text_muted, "Target emulation speed while Fast-forward is held or latched.");
        ImGui::SetNextItemWidth(360.0f);
        ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.fast_forward_speed, m->fast_forward_min,
                         m->fast_forward_max, "%dx");
    }
    if (m->offers_shortcuts) {
        ui_vgap(8.0f);
        // Both the count and the label array are needed for the table. The reset button below does
        // not depend on them and is shown either way.
        if (m->shortcut_count > 0 && m->shortcut_labels) {
            ui_text_colored(th.focus, m->offers_assist_mode ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
            ui_text_colored(th.text_muted, m->offers_assist_mode
                                               ? "Global controls; they only operate while Assist Tools is enabled."
                                               : "Press a controller button or chord.");
            if (ImGui::BeginTable("assist_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
                ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150.0f);
                ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180.0f);
                ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180.0f);
                ImGui::TableHeadersRow();
                for (int i = 0; i < m->shortcut_count; ++i) {
                    // Rows may show the same text, for instance several unbound keys, so the row
                    // number has to be part of each button's ID.
                    ImGui::PushID(i);
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    ImGui::AlignTextToFramePadding();
                    ImGui::TextUnformatted(m->shortcut_labels[i] ? m->shortcut_labels[i] : "");
                    // True for a key capture and for a controller capture of this row; capture_pad
                    // then tells which of the two cells shows the prompt.
                    const bool this_row = m->capture_active && m->capture_shortcut && m->capture_index == i;
                    ImGui::TableSetColumnIndex(1);
                    // A key the game reads from config.ini is shown and captured as that hotkey.
                    const int hotkey = launcher_binds_shortcut_hotkey(m, i);
                    // A row tied to a hotkey follows the hotkey capture, which is kept by hotkey
                    // number and not by row. Other rows, where hotkey is negative, follow the
                    // shortcut capture. The label and the click below make the same split, so all
                    // three must stay in step.
                    const bool key_capture = hotkey >= 0 ? m->hotkey_capture_active && m->hotkey_capture_index == hotkey
                                                         : this_row && !m->capture_pad;
                    const char* bound = hotkey >= 0 ? launcher_binds_hotkey_in_effect(m, hotkey)
                                                    : scancode_label(m->settings.shortcut_key[i]);
                    char key[64];
                    std::snprintf(key, sizeof key, "%s##key", key_capture ? "[ press a key... ]" : bound);
                    if (ImGui::Button(key, ImVec2(170.0f, 0.0f))) {
                        if (hotkey >= 0) {
                            launcher_model_begin_hk_capture(m, hotkey);
                        } else {
                            launcher_model_begin_assist_capture(m, i, 0);
                        }
                    }
                    ImGui::TableSetColumnIndex(2);
                    char pad[64];
                    settings_pad_label(m->settings.shortcut_pad[i], pad, sizeof pad);
                    char button[80];
                    // The label buffer is larger than pad because the suffix is added: at most 63
                    // characters plus the 5 of ##pad and the end mark.
                    std::snprintf(button, sizeof button, "%s##pad", this_row && m->capture_pad ? "[ press a button... ]" : pad);
                    if (ImGui::Button(button, ImVec2(170.0f, 0.0f))) launcher_model_begin_assist_capture(m, i, 1);
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
        }
        if (ImGui::Button(m->offers_assist_mode ? "Reset Assist Controls" : "Reset Host Shortcuts")) {
            launcher_model_reset_assist_bindings(m);
        }
        // The two kinds of capture have separate flags, and a key cell can start either, so both
        // are tested.
        if ((m->capture_active && m->capture_shortcut) || m->hotkey_capture_active) {
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            ui_text_colored(th.warn, "Listening... (Esc cancels)");
        }
    }
    ui_end_auto_child();
}

void draw_credits(LauncherModel* m, const LauncherTheme& th) {
    ui_begin_auto_child("credits_page", 0.0f, true);
    eyebrow_tracked("CREDITS");
    ui_text_wrapped_colored(th.text, (m->credits_text && *m->credits_text)
                                         ? m->credits_text
                                         : "Credits have not been supplied for this title.");
    ui_end_auto_child();
}

void draw_body(LauncherModel* m, const LauncherTheme& th, int window_w) {
    switch (m->view) {
    case kViewDashboard:
        draw_dashboard(m, th, window_w);
        break;
    case kViewSettings:
        draw_settings(m, th);
        break;
    // The page is looked up among the profile's controller panels under the name
    // controller_config; when the lookup finds nothing, the body stays empty.
    case kViewController:
        if (const LauncherPanel* row =
                find_composed(m->profile ? m->profile->controller_panels : nullptr, "controller_config", m)) {
            row->draw(m, &th);
        }
        break;
    case kViewNetplay:
        draw_netplay(m, th);
        break;
    // The patch box and the mod pages are independent: either can appear alone, and the spacer is
    // added only when both do. play_clicked also leads here when a patch could not be prepared.
    case kViewMods:
        if (m->offers_rom_patch) draw_rom_patch_box(m, th);
        if (m->mods) {
            if (m->offers_rom_patch) ui_spacer(8.0f);
            draw_mod_pages(m, th);
        }
        break;
    case kViewAssistTools:
        draw_assist_tools(m, th);
        break;
    case kViewCredits:
        draw_credits(m, th);
        break;
    default:
        break;
    }
}

// Checks run from the disc to the player name, and each failure returns before any connection is
// made. A disc failure leaves its reason in the status line; a missing name opens the name prompt
// instead of the host dialog.
void footer_host_lobby(LauncherModel* m) {
    if (!launcher_model_netplay_disc_ok(m)) {
        safe_copy(m->netplay_status, m->disc_result.note[0] ? m->disc_result.note
                                                            : "Mount the supported .cue dump before hosting.");
        return;
    }
    if (!m->settings.player_name[0]) {
        m->name_prompt_open = 1;
        return;
    }
    np_connect_and_list(m);
    m->lan_only = 0;
    np_refresh_host_ip(m);
    // A lobby name already present is kept; an empty one is made from the player name, so Ann gets
    // "Ann's Lobby". The password, by contrast, is emptied each time the dialog is opened here.
    if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
    m->host_password[0] = '\0';
    m->host_modal_open = 1;
}

void footer_network_settings(LauncherModel* m) {
    np_table_default_url(m, m->lobby_url, sizeof m->lobby_url);
    m->network_settings_open = 1;
}

void footer_refresh(LauncherModel* m) {
    np_connect_and_list(m);
    // The selection is an index into the list, so after a reload it could point at a different
    // lobby; -1 selects none.
    m->selected_lobby = -1;
}

void draw_netplay_actions(LauncherModel* m, float left, float row_top) {
    // Measured while the cursor is still at the footer's left edge. Every SetCursorPos below would
    // change the answer, and Join Direct is right-aligned from this value.
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail < kNetplayNarrowW) {
        ImGui::SetCursorPos(ImVec2(left, row_top));
        if (ImGui::Button("Actions##np_footer", ImVec2(160.0f, kFooterRowH))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220.0f, 168.0f), false,
                              ImGuiWindowFlags_AlwaysVerticalScrollbar);
            if (ImGui::Selectable("Host Lobby")) footer_host_lobby(m);
            if (ImGui::Selectable("Network Settings")) footer_network_settings(m);
            if (ImGui::Selectable("Refresh")) footer_refresh(m);
            if (ImGui::Selectable("Join Direct")) m->join_direct_open = 1;
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    ImGui::SetCursorPos(ImVec2(left, row_top));
    if (ImGui::Button("Host Lobby", ImVec2(190.0f, kFooterRowH))) footer_host_lobby(m);
    ImGui::SetCursorPos(ImVec2(left + 200.0f, row_top));
    if (ImGui::Button("Network Settings", ImVec2(170.0f, kFooterRowH))) footer_network_settings(m);
    ImGui::SetCursorPos(ImVec2(left + 380.0f, row_top));
    if (ImGui::Button("Refresh", ImVec2(120.0f, kFooterRowH))) footer_refresh(m);
    ui_hover_text("Reload server lobbies and rescan LAN/Direct IP");
    ImGui::SetCursorPos(ImVec2(left + avail - 190.0f, row_top));
    if (ImGui::Button("Join Direct", ImVec2(190.0f, kFooterRowH))) m->join_direct_open = 1;
}

// Names the first obstacle in order: BIOS, media, disc verdict, running job. The result is either
// a fixed string or the caller's buffer, so the buffer must live as long as the text is used. With
// no noun set and nothing selected it reads "Select a valid ROM first".
const char* play_disabled_reason(const LauncherModel* m, char* buffer, size_t size) {
    const char* noun = m->media_noun ? m->media_noun : "ROM";
    if (m->offers_bios_select && !m->bios_ok) {
        return "Select a valid BIOS first (or Use OpenBIOS when this build allows it).";
    }
    if (!m->media_selected || std::strcmp(m->rom_size_text, "--") == 0) {
        // A size text of -- counts as no usable media, even when something is selected.
        std::snprintf(buffer, size, "Select a valid %s first", noun);
    } else if (m->profile && m->profile->media_kind == 1 &&
               (m->disc_result.verdict == 0 || m->disc_result.verdict == 3)) {
        std::snprintf(buffer, size, "Select a verified %s first", noun);
    } else if (m->job_running) {
        return "Wait for the current setup job to finish";
    } else {
        std::snprintf(buffer, size, "Select a valid %s first", noun);
    }
    return buffer;
}

// Start, on any gamepad, pressed since the last frame.
bool gamepad_start_pressed() {
    bool down = false;
    for (int i = 0; i < g_pad_count; ++i) {
        // Shifts the button's bit down to bit 0 of the mask; & binds tighter than ||, so the test
        // applies to this pad alone. Once one pad has Start down, the others are not queried.
        down = down || (launcher_input_gamepad_button_mask(g_pads[i].instance_id) >> SDL_CONTROLLER_BUTTON_START) & 1;
    }
    // Reports only the change from up to down: Start held for three frames gives true, false,
    // false. A second call in the same frame would find the state already stored and miss the
    // press, so call it once per frame.
    const bool pressed = down && !s_views.start_was_down;
    s_views.start_was_down = down;
    return pressed;
}

void draw_play_face(const LauncherTheme& th, ImVec2 a, ImVec2 b, bool hovered, bool focused) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Draw list calls do not apply the style's alpha themselves, so each colour is multiplied by
    // it. This works only while the caller is between BeginDisabled and EndDisabled.
    const float alpha = ImGui::GetStyle().Alpha;  // dimmed while disabled
    const float glow = hovered ? 0.16f : 0.1f;
    // Glow from the outside in: n = 6 grows 12 points at a sixth of the strength, n = 1 grows 2
    // points at full strength, which is 0.1, or 0.16 under the mouse.
    for (int n = 6; n >= 1; --n) {
        const float grow = 2.0f * static_cast<float>(n);
        dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                          faded(th.accent, static_cast<float>(7 - n) * glow / 6.0f * alpha), th.radius_s + grow);
    }
    dl->AddRectFilled(a, b, faded(th.accent_strong, alpha), th.radius_s);
    dl->PushClipRect(a, b, true);
    const ImU32 top = faded(th.accent, alpha), bottom = faded(th.accent_strong, alpha);
    dl->AddRectFilledMultiColor(a, b, top, top, bottom, bottom);
    dl->PopClipRect();
    dl->AddRect(a, b, faded(th.accent, (hovered ? 0.9f : 0.5f) * alpha), th.radius_s, 0, 1.0f);
    if (focused) {
        dl->AddRect(ImVec2(a.x - 2.0f, a.y - 2.0f), ImVec2(b.x + 2.0f, b.y + 2.0f), faded(th.info, alpha),
                    th.radius_s + 2.0f, 0, th.stroke);
    }
    const ImVec2 text = ImGui::CalcTextSize("PLAY");
    // Triangle of 11, gap of 10 and the text are centred as one piece. With text 30 wide the pair
    // is 51, so in the 210 wide button it starts 79.5 from the left and the text follows 21 later.
    const float pair = 11.0f + 10.0f + text.x;
    const float x = a.x + ((b.x - a.x) - pair) / 2.0f;
    const float cy = (a.y + b.y) / 2.0f;
    const ImU32 on = faded(th.on_accent, alpha);
    dl->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x, cy + 6.05f), ImVec2(x + 11.0f, cy), on);
    dl->AddText(ImVec2(x + 21.0f, cy - text.y / 2.0f), on, "PLAY");
}

// Steps run in order and the first failure ends them: the BIOS prompt, the ROM patch, then the
// mods. Only when all have passed is the result set, which ends the frame loop. A failed patch
// with patching enabled switches to the Mods view, where the patch box is; a failed mod commit
// just leaves the launcher open.
void play_clicked(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    if (launcher_model_prepare_rom_patch(m)) {
        if (mod_commit_for_play(m)) m->result = kLauncherPlay;
    } else if (m->offers_rom_patch && m->settings.rom_patch_enabled) {
        launcher_model_set_view(m, kViewMods);
    }
}

void draw_play(LauncherModel* m, const LauncherTheme& th, float row_top) {
    const float right = ImGui::GetWindowContentRegionMax().x;
    const ImGuiIO& io = ImGui::GetIO();
    // Start and the east face button (and Backspace) bring the focus to PLAY, except while a text field
    // takes the keys or a dialog is open.
    const bool start = gamepad_start_pressed();
    // The Start state was read beforehand on purpose: inside this condition a text field or an
    // open dialog would skip the call, and a press made meanwhile would look new later. Backspace
    // is tested without key repeat.
    const bool focus_request =
        !io.WantTextInput && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
        (start || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false) ||
         ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed));

    // This compares view numbers, so renumbering the views changes where the button appears.
    if (m->view <= kViewController && m->netplay_enabled) {
        ImGui::SetCursorPos(ImVec2(right - kPlayW - 12.0f - kNetplayButtonW, row_top));
        if (ImGui::Button("NETPLAY", ImVec2(kNetplayButtonW, kFooterRowH))) {
            m->list_requested = 0;
            safe_copy(m->netplay_status, "Connecting to lobby server\u2026");
            launcher_model_set_view(m, kViewNetplay);
        }
    }

    // A BIOS that blocks play still leaves the button active, because play_clicked answers that
    // case with a prompt.
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    ImGui::SetCursorPos(ImVec2(right - kPlayW, row_top));
    ImGui::BeginDisabled(!enabled);
    // ImGui handles the clicks and focus of an invisible button, and draw_play_face paints over
    // its rectangle. The ID, hover, focus and rectangle queries below refer to the last item, so
    // no other item may come between.
    const bool pressed = ImGui::InvisibleButton("##play", ImVec2(kPlayW, kPlayH));
    ImGui::SetItemDefaultFocus();
    const ImGuiID play_id = ImGui::GetItemID();
    // ImGui reports no hover for a disabled item without this flag, and the tooltip with the
    // reason would not appear.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    const bool focused = ImGui::IsItemFocused() && !ImGui::GetCurrentContext()->NavDisableHighlight;
    draw_play_face(th, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), hovered, focused);
    ImGui::EndDisabled();

    // Only moves the focus; launching still takes a press of the button. The highlight is switched
    // on so the focus ring shows, and mouse hover is suppressed so a resting pointer does not
    // compete with it. The face was drawn above, so the ring appears in the next frame.
    if (focus_request && enabled) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ImGui::SetFocusID(play_id, ImGui::GetCurrentWindow());
        g.NavDisableHighlight = false;
        g.NavDisableMouseHover = true;
    }
    if (pressed && enabled) play_clicked(m);
    if (!enabled && hovered) {
        char reason[128];
        ImGui::SetTooltip("%s", play_disabled_reason(m, reason, sizeof reason));
        // A disabled button reports no press, so the mouse is asked directly; a click then leads
        // to the set-up wizard where one is offered.
        if (m->setup_offered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) m->wizard_open = 1;
    }
}

void draw_footer(LauncherModel* m, const LauncherTheme& th) {
    const float left = ImGui::GetCursorPosX();
    const float y = ImGui::GetCursorPosY();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImU32 l = faded(th.border, 0.2f), r = faded(th.focus, 0.7f);
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + kFooterLineH), l, r, r, l);
    const float row_top = y + kFooterLineH + kFooterRowOffset;

    if (m->view == kViewDashboard) {
        ImGui::SetCursorPos(ImVec2(left, row_top + (kFooterRowH - ImGui::GetFrameHeight()) / 2.0f));
        bool skip = m->settings.skip_launcher != 0;
        // The box works on a local copy and a click only asks the model for the change, so the
        // next frame shows whatever the setting then holds.
        if (ImGui::Checkbox("Skip launcher on boot", &skip)) launcher_model_request_skip_toggle(m);
    } else if (m->view == kViewSettings && launcher_model_can_restore_defaults(m)) {
        // Centres a button 34 high in the row of 46: (46 - 34) / 2 = 6.
        ImGui::SetCursorPos(ImVec2(left, row_top + 6.0f));
        if (ImGui::Button("Restore Defaults", ImVec2(150.0f, 34.0f))) launcher_model_request_restore_defaults(m);
    }
    // The netplay view has its own actions instead of PLAY. draw_play is then not called, so the
    // stored Start state stays as it was until another view is shown.
    if (m->view == kViewNetplay) {
        draw_netplay_actions(m, left, row_top);
    } else {
        draw_play(m, th, row_top);
    }
    // The buttons were placed at absolute positions, so the cursor is put under the row whichever
    // of them came last.
    ImGui::SetCursorPos(ImVec2(left, row_top + kFooterRowH));
}

}  // namespace

void draw_ui(LauncherModel* m, const LauncherTheme& th, int window_w) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // The window is transparent because the backdrop is painted on the list behind all windows.
    // These styles are read by Begin and popped straight after it, so child windows and dialogs
    // keep the theme's own.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();

    draw_background(th);
    draw_header(m, th);
    // With 600 points left the body gets 600 - 92 = 508; with 150 left it gets the minimum of 80
    // instead of 58. Content taller than that belongs to the child window, so the footer keeps its
    // place.
    ui_begin_clear_child("body", ImVec2(0.0f, std::max(kBodyMinH, ImGui::GetContentRegionAvail().y - kFooterReserveH)));
    draw_body(m, th, window_w);
    ImGui::EndChild();
    draw_footer(m, th);
    // The wizard and the dialogs come last, so a flag set by a button in the header, body or
    // footer, such as host_modal_open, is already set when they are drawn in the same frame.
    draw_setup_wizard_modal(m, th);
    draw_dialogs(m, th);
    ImGui::End();
}
