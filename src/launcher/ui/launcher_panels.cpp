// The panel registry, the Dashboard and Settings page layouts, and the online identity panel.
#include "launcher/ui/launcher_panels.h"

#include "launcher/launcher_settings.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

// Decides which launcher panels appear and where they go on the Dashboard and Settings pages. A
// panel is drawn only if the profile's list for that page names it, the registry has a row for it
// and its availability test passes; the row's draw function then emits the ImGui widgets. The two
// page functions choose widths, heights and stacking from those answers, so ImGui's cursor and
// last-item state carry the layout from one panel to the next. The file-level values pass sizing
// hints to panel code, so they must be set before the panel is drawn.
uint8_t g_game_fill_h = 0;
uint8_t g_save_fill_h = 0;
float g_dashboard_avail_h = 0.0f;

namespace {

constexpr float kWideDashboardMinW = 820.0f;
constexpr float kDashLeftW = 400.0f;
constexpr float kDashRightMinH = 80.0f;
constexpr float kDashCtrlMinH = 100.0f;
constexpr float kDashSavesReserveH = 300.0f;
constexpr float kFixedColumnH = 240.0f;
constexpr float kIdentityNoteGap = 4.0f;

int avail_identity(const LauncherModel* m) { return m->offers_identity ? 1 : 0; }

// Save kind 2 is enough by itself, kind 1 also needs offers_battery_save, and any other kind or a
// missing profile hides the panel.
int avail_save(const LauncherModel* m) {
    if (!m->profile) return 0;
    if (m->profile->save_kind == 2) return 1;
    return (m->profile->save_kind == 1 && m->offers_battery_save) ? 1 : 0;
}

int avail_tpak(const LauncherModel* m) { return m->tpak_count > 0 ? 1 : 0; }

int avail_input(const LauncherModel* m) {
    return (launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m)) ? 1 : 0;
}

int avail_system(const LauncherModel* m) { return m->offers_bios_select ? 1 : 0; }

int avail_solar(const LauncherModel* m) { return m->offers_solar ? 1 : 0; }

// The ids are the strings that profiles put in their panel lists, so renaming one here drops the
// panel from each list that still uses the old name. A null availability function means the panel
// has no condition of its own. The final row with a null id ends the search loop and has to stay
// last.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// The list is an array of strings closed by a null pointer, and a null list counts as empty.
// Matching is exact and case-sensitive.
bool listed(const char* const* list, const char* id) {
    for (const char* const* it = list; it && *it; ++it) {
        if (std::strcmp(*it, id) == 0) return true;
    }
    return false;
}

// Accepts a null row, which lets the page layouts pass a panel that was not composed without
// testing it first.
void draw_panel(const LauncherPanel* row, LauncherModel* m, const LauncherTheme& theme) {
    if (row && row->draw) row->draw(m, &theme);
}

bool is_psx_profile(const LauncherModel* m) {
    return m->profile && m->profile->platform_id && std::strcmp(m->profile->platform_id, "psx") == 0;
}

}  // namespace

// One true offer is enough to make the Settings video column size itself to its contents. A new
// optional video row needs its flag added here, or a model offering only that row keeps the
// fixed-height column, which cannot scroll to it.
bool launcher_offers_optional_video_row(const LauncherModel* m) {
    return m->offers_window_size || m->offers_renderer || m->offers_supersampling || m->offers_antialiasing ||
           m->offers_texture_filter || m->offers_fmv_filter || m->offers_screen_model || m->offers_frame_interp ||
           m->offers_skip_fmv || m->offers_perspective || m->offers_rewind || m->offers_vsync || m->offers_shader ||
           m->offers_scaling_filter || m->offers_affine_filter || m->offers_integer_scale || m->offers_hdpack ||
           m->display_layout_count > 0;
}

// Plays the same part for the audio column, where a non-empty language or device list also counts
// as an optional row.
bool launcher_offers_optional_audio_row(const LauncherModel* m) {
    return m->offers_spu_hq || m->language_count > 0 || m->audio_device_count > 0;
}

namespace {

// A Settings column: auto-height when it has optional rows, else a fixed height.
void begin_column(const char* id, float width, bool auto_height) {
    if (auto_height) {
        ui_begin_auto_child(id, width, false);
    } else {
        // Both the scrollbar and wheel scrolling are off, so anything taller than kFixedColumnH is
        // cut off instead of scrolled.
        ui_begin_clear_child(id, ImVec2(width, kFixedColumnH), false,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    }
}

// Needs the same flag that begin_column got, since each kind of child has its own closing call.
// The callers compute it once, before drawing the panel, and pass that value to both.
void end_column(bool auto_height) {
    if (auto_height) {
        ui_end_auto_child();
    } else {
        ImGui::EndChild();
    }
}

}  // namespace

extern "C" const char* launcher_backend_name(void) { return "Dear ImGui"; }

// Hands out the table without a count, so a caller walks it until it meets the null id.
extern "C" const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

extern "C" const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* row = kPanelRegistry; row->id; ++row) {
        if (std::strcmp(row->id, id) == 0) return row;
    }
    return nullptr;
}

// Returns 0 for a null row and 1 for a row without a test; otherwise the test's answer is reduced
// to 0 or 1.
extern "C" int launcher_panel_available(const LauncherPanel* row, const LauncherModel* m) {
    if (!row) return 0;
    if (!row->available) return 1;
    return row->available(m) ? 1 : 0;
}

// Returns null for a null list, so without a profile no panel is composed on either page.
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* m) {
    if (!list || !id || !listed(list, id)) return nullptr;
    const LauncherPanel* row = launcher_panel_find(id);
    if (!row || !launcher_panel_available(row, m)) return nullptr;
    return row;
}

void draw_dashboard(LauncherModel* m, const LauncherTheme& theme, int window_w) {
    const char* const* list = m->profile ? m->profile->dashboard_panels : nullptr;
    const LauncherPanel* game = find_composed(list, "game", m);
    const LauncherPanel* ctrl = find_composed(list, "controller", m);
    const LauncherPanel* save = find_composed(list, "save", m);
    const LauncherPanel* tpak = find_composed(list, "tpak", m);
    const LauncherPanel* identity = find_composed(list, "identity", m);
    const float gap = theme.space_m;
    // Measured before the first panel moves the cursor, so it holds the full height the page has
    // to offer.
    g_dashboard_avail_h = ImGui::GetContentRegionAvail().y;

    // A window 819 wide gets this single stacked column, while one 820 wide goes on to the
    // side-by-side layouts below.
    if (static_cast<float>(window_w) < kWideDashboardMinW) {
        if (game) {
            g_game_fill_h = 0;
            draw_panel(game, m, theme);
        }
        if (ctrl) {
            if (game) ImGui::Spacing();
            draw_panel(ctrl, m, theme);
        }
        for (const LauncherPanel* row : {identity, save, tpak}) {
            if (!row) continue;
            ImGui::Spacing();
            draw_panel(row, m, theme);
        }
        return;
    }

    if (save) {
        const float start_h = ImGui::GetContentRegionAvail().y;
        if (game) {
            ui_begin_auto_child("dash_l", kDashLeftW, false);
            g_game_fill_h = 0;
            draw_panel(game, m, theme);
            ui_end_auto_child();
            if (ctrl) ImGui::SameLine(0.0f, gap);
        }
        if (ctrl) {
            // With one or two visible players the right column simply grows with its panels. With
            // more, its height is fixed and the controller panel gets a bounded child, so a long
            // player list cannot push the save panel down.
            if (launcher_model_visible_player_count(m) <= 2) {
                ui_begin_auto_child("dash_r", 0.0f, false);
                draw_panel(ctrl, m, theme);
                if (identity) {
                    ui_vgap(gap);
                    draw_panel(identity, m, theme);
                }
                ui_vgap(gap);
                draw_panel(save, m, theme);
                ui_end_auto_child();
            } else {
                ui_begin_clear_child("dash_r", ImVec2(0.0f, std::max(kDashRightMinH, start_h)), false,
                                     ImGuiWindowFlags_NoScrollbar);
                // Leaves room for the save panel and one gap. With 700 available and a gap of 16
                // the controller child gets 384; with 400 the sum gives 84, so the minimum of 100
                // applies.
                const float ctrl_h = std::max(kDashCtrlMinH, ImGui::GetContentRegionAvail().y - kDashSavesReserveH - gap);
                ui_begin_clear_child("dash_ctrl", ImVec2(0.0f, ctrl_h));
                draw_panel(ctrl, m, theme);
                ImGui::EndChild();
                if (identity) {
                    ui_vgap(gap);
                    draw_panel(identity, m, theme);
                }
                ui_vgap(gap);
                // Raised for this one draw and cleared straight after, because the other layouts
                // draw the save panel without setting the flag themselves.
                g_save_fill_h = 1;
                draw_panel(save, m, theme);
                g_save_fill_h = 0;
                ImGui::EndChild();
            }
        }
        // Both columns are closed by now and no SameLine follows them, so this panel starts a new
        // line below instead of joining the right column.
        if (tpak) {
            ui_vgap(gap);
            draw_panel(tpak, m, theme);
        }
        return;
    }

    // Reached only without a save panel. The columns fit their contents here, which leaves space
    // for the full-width panel underneath.
    if (tpak) {
        if (game) {
            ui_begin_auto_child("dash_l", kDashLeftW, false);
            g_game_fill_h = 0;
            draw_panel(game, m, theme);
            ui_end_auto_child();
            ImGui::SameLine(0.0f, gap);
        }
        ui_begin_auto_child("dash_r", 0.0f, false);
        draw_panel(ctrl, m, theme);
        if (identity) {
            ui_vgap(gap);
            draw_panel(identity, m, theme);
        }
        ui_end_auto_child();
        ui_vgap(gap);
        draw_panel(tpak, m, theme);
        return;
    }
    if (game) {
        // With nothing to place below, a height of 0 asks ImGui for all the remaining height, and
        // the fill flag goes to 1 to match.
        ui_begin_clear_child("dash_l", ImVec2(kDashLeftW, 0.0f));
        g_game_fill_h = 1;
        draw_panel(game, m, theme);
        ImGui::EndChild();
        ImGui::SameLine(0.0f, gap);
    }
    ui_begin_clear_child("dash_r", ImVec2(0.0f, 0.0f));
    draw_panel(ctrl, m, theme);
    if (identity) {
        ui_vgap(gap);
        draw_panel(identity, m, theme);
    }
    ImGui::EndChild();
}

void draw_settings(LauncherModel* m, const LauncherTheme& theme) {
    const float gap = theme.space_m;
    // Splits the width after taking out the gap: 1000 available with a gap of 16 gives two columns
    // of 492.
    const float col_w = (ImGui::GetContentRegionAvail().x - gap) / 2.0f;
    const char* const* list = m->profile ? m->profile->settings_panels : nullptr;
    const LauncherPanel* video = find_composed(list, "video", m);
    const LauncherPanel* audio = find_composed(list, "audio", m);
    const LauncherPanel* hotkeys = find_composed(list, "hotkeys", m);
    const bool psx = is_psx_profile(m);
    // Taken before anything is drawn, as the later cursor moves use absolute screen positions. It
    // also seeds the column bottoms, so an absent column adds no height.
    const ImVec2 page = ImGui::GetCursorScreenPos();

    float left_bottom = page.y;
    float right_bottom = page.y;
    float right_x = page.x;
    if (video) {
        const bool auto_h = launcher_offers_optional_video_row(m);
        begin_column("set_l", col_w, auto_h);
        draw_panel(video, m, theme);
        end_column(auto_h);
        // Has to be read right after the column closes, while the column is still ImGui's last
        // item.
        left_bottom = ImGui::GetItemRectMax().y;
    }
    if (audio) {
        if (video) ImGui::SameLine(0.0f, gap);
        const bool auto_h = launcher_offers_optional_audio_row(m);
        begin_column("set_r", col_w, auto_h);
        draw_panel(audio, m, theme);
        end_column(auto_h);
        right_bottom = ImGui::GetItemRectMax().y;
        right_x = ImGui::GetItemRectMin().x;
    }

    bool hotkeys_drawn = false;
    bool any_further = false;
    // Draws the remaining listed panels in the profile's own order; video and audio are skipped
    // because they are already on the page.
    for (const char* const* it = list; it && *it; ++it) {
        const char* id = *it;
        if (!*id || std::strcmp(id, "video") == 0 || std::strcmp(id, "audio") == 0) continue;
        const bool is_hotkeys = std::strcmp(id, "hotkeys") == 0;
        const LauncherPanel* row = nullptr;
        if (is_hotkeys) {
            // On the PS1 page the hotkeys stack under the right column; elsewhere they go below both.
            if (!psx || !hotkeys) continue;
            row = hotkeys;
        } else {
            row = launcher_panel_find(id);
            if (!row || !launcher_panel_available(row, m) || row->column != 1) continue;
        }
        if (audio) {
            // After two columns side by side, ImGui would continue at the left edge, so the cursor
            // is set by hand under the right column. A right bottom of 500 with a gap of 16 puts
            // the next panel at 516, and the bottom is then updated for the one after it.
            ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + gap));
            // The panel id is part of the child's name, so each stacked panel gets its own ImGui
            // child instead of appending to a shared one. The temporary string lives until the
            // call returns.
            ui_begin_auto_child((std::string("set_r_") + id).c_str(), col_w, false);
            draw_panel(row, m, theme);
            ui_end_auto_child();
            right_bottom = ImGui::GetItemRectMax().y;
        } else {
            draw_panel(row, m, theme);
        }
        any_further = true;
        if (is_hotkeys) hotkeys_drawn = true;
    }
    // Returns to the left edge below the taller column: bottoms of 700 and 640 with a gap of 16
    // give 716. Without this, what follows could overlap a left column that reaches further down
    // than the stack.
    if (audio && any_further) ImGui::SetCursorScreenPos(ImVec2(page.x, std::max(left_bottom, right_bottom) + gap));
    // Covers pages where the loop left the hotkeys out, and draws them across the page below
    // everything else.
    if (hotkeys && !hotkeys_drawn) draw_panel(hotkeys, m, theme);
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme* theme) {
    ui_begin_auto_child("identity", 0.0f, true);
    eyebrow_tracked("ONLINE");
    ImGui::TextUnformatted("Player name");
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Edits the settings buffer in place. The sizeof is the buffer limit only while identity_name
    // is an array, and the hint shows only while the text is empty.
    ImGui::InputTextWithHint("##identity_name", "console default", m->settings.identity_name,
                             sizeof m->settings.identity_name);
    ui_hover_text("The name other players see online (the console nickname). Leave empty for the default.");
    if (m->identity_note && *m->identity_note) {
        ui_spacer(kIdentityNoteGap);
        ui_text_wrapped_colored(theme->text_muted, m->identity_note);
    }
    ui_end_auto_child();
}
