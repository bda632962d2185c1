// The menu drawn with Dear ImGui in the launcher's colours for the platform: a centred window with the
// sections beside the current section's items (or one column on narrow displays), and a touch layout
// whose rows, buttons and text grow with the display.
#include "launcher/runtime_menu/riraza_runtime_ui.h"

#include "launcher/launcher_theme.h"
#include "launcher/runtime_menu/runtime_ui_items.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Redraws the whole menu from the RirazaRuntimeUi state on each call and writes clicks and
// hovering straight back into it, so drawing and pointer input share one pass. The entry point at
// the end picks the theme, turns it into the lengths of this frame and passes both to the section
// and item helpers. Rows keep no values of their own: they read them again through the menu's
// functions in every frame. The helpers must run inside an ImGui window, with current_section and
// current_item already telling which row is meant before a value is changed.
constexpr const char* kWindowName = "##recomp-runtime-ui";
constexpr const char* kDefaultTitle = "Settings";
constexpr const char* kGyroKey = "input.gyro_sensitivity";
constexpr float kShadeAlpha = 150.0f / 255.0f;
constexpr float kDesktopMargin = 48.0f;
constexpr float kDesktopMaxWidth = 780.0f;
constexpr float kDesktopMaxHeight = 680.0f;
constexpr float kDesktopWideMin = 640.0f;
constexpr float kTouchWideMin = 900.0f;
constexpr float kDesktopSectionsWidth = 190.0f;

// The lengths of one frame, scaled for the layout.
struct Metrics {
    bool touch;
    float s;
    float space_s, space_m, space_l, radius_s, radius_l, row_height;
};

// Replaces the theme colour's own alpha; the overload below keeps it.
ImVec4 col(const LauncherColor& c, float alpha) { return ImVec4(c.r, c.g, c.b, alpha); }
ImVec4 col(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// Scales the colour's own alpha, and GetColorU32 then multiplies in the style's global alpha. Text
// sent straight to a draw list therefore fades along with the widgets inside a BeginDisabled
// block.
ImU32 col_u32(const LauncherColor& c, float alpha_scale = 1.0f) {
    return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

Metrics metrics_for(const RirazaRuntimeUi* ui, const LauncherTheme& theme, ImVec2 display) {
    Metrics m{};
    m.touch = (ui->config.flags & RIRAZA_RUNTIME_UI_FLAG_TOUCH) != 0;
    m.s = 1.0f;
    // Dividing by the theme's row height makes row_height below come out as the clamped pixel size
    // itself, 92 to 124, while spacing and radii grow in proportion. A 2400x1080 display gives
    // 0.085 * 1080 = 91.8, raised to 92; with a short side of 1440 rows are 122.4 high.
    if (m.touch) m.s = std::clamp(0.085f * std::min(display.x, display.y), 92.0f, 124.0f) / theme.row_height;
    m.space_s = theme.space_s * m.s;
    m.space_m = theme.space_m * m.s;
    m.space_l = theme.space_l * m.s;
    m.radius_s = theme.radius_s * m.s;
    m.radius_l = theme.radius_l * m.s;
    m.row_height = theme.row_height * m.s;
    return m;
}

// The value column of an item row.
void value_text(const RirazaRuntimeUi* ui, const RirazaRuntimeUiItem& item, char* out, size_t size) {
    if (item.kind == RIRAZA_RUNTIME_UI_ACTION) {
        std::snprintf(out, size, "OPEN");
        return;
    }
    if (item.kind == RIRAZA_RUNTIME_UI_TEXT) {
        char text[128];
        riraza_runtime_ui_current_text(ui, &item, text, sizeof text);
        std::snprintf(out, size, "%s", text[0] ? text : "(not set)");
        return;
    }
    int32_t value = 0;
    const bool read = riraza_runtime_ui_current_value(ui, &item, &value);
    // A choice whose current value is not among its positions counts as unreadable too, so the row
    // doesn't show a number the player could not have picked.
    if (!read || (item.kind == RIRAZA_RUNTIME_UI_CHOICE && runtime_ui_choice_position(item, value) < 0)) {
        std::snprintf(out, size, "Unavailable");
    } else if (item.kind == RIRAZA_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, size, "%s", value ? "On" : "Off");
    } else if (item.kind == RIRAZA_RUNTIME_UI_CHOICE && item.choice_labels) {
        const char* label = runtime_ui_choice_label(item, value);
        std::snprintf(out, size, "%s", label ? label : "Unavailable");
    } else if (item.key && std::strcmp(item.key, kGyroKey) == 0) {
        std::snprintf(out, size, "%.2fx", value / 100.0);
    } else {
        std::snprintf(out, size, "%d", value);
    }
}

// Draws the current section's rows and applies clicks as it goes. Each row is a Selectable across
// the full width, with its texts painted over it through the draw list and its buttons or edit
// field placed on top. A click changes the state after this row's flags were taken, so the
// highlight or edit field follows in the next frame.
void draw_items(RirazaRuntimeUi* ui, const LauncherTheme& theme, const Metrics& m) {
    const size_t section = ui->current_section;
    const size_t count = riraza_runtime_ui_section_item_count(ui, section);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < count; ++i) {
        const RirazaRuntimeUiItem* item = riraza_runtime_ui_section_item(ui, section, i);
        if (!item) continue;
        // All rows use the same widget names ("##setting", "-", "+", "##edit"); the index keeps
        // their ImGui ids apart. The skip above comes before the push, so push and pop stay
        // paired.
        ImGui::PushID(static_cast<int>(i));
        const bool enabled = riraza_runtime_ui_item_enabled(ui, item) != 0;
        const bool selected = ui->in_section && ui->current_item == i;
        const bool has_help = item->help && *item->help;
        const bool is_range = item->kind == RIRAZA_RUNTIME_UI_RANGE;
        const bool editing = selected && ui->text_active && item->kind == RIRAZA_RUNTIME_UI_TEXT;
        // Height of this row: the scaled row height, plus one small space when a help line has to
        // fit below the label.
        const float g = m.row_height + (has_help ? m.space_s : 0.0f);
        char value[160];
        value_text(ui, *item, value, sizeof value);

        ImGui::BeginDisabled(!enabled);
        // Rows that carry buttons or an edit field must let later widgets overlap them, or the
        // Selectable would take the hover and click meant for those widgets.
        const ImGuiSelectableFlags flags =
            (is_range || item->kind == RIRAZA_RUNTIME_UI_TEXT) ? ImGuiSelectableFlags_AllowItemOverlap : 0;
        if (ImGui::Selectable("##setting", selected, flags, ImVec2(0.0f, g))) {
            ui->current_item = i;
            ui->in_section = 1;
            // adjust_current works on the current item, so the cursor is moved first. A range has
            // no single action for a click: its row is only selected, and the - and + buttons
            // change it.
            if (!is_range) riraza_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        // Hovering moves the cursor without entering the section. ImGui doesn't report disabled
        // items as hovered here, so those rows leave the cursor where it was.
        if (ImGui::IsItemHovered()) ui->current_item = i;
        const ImVec2 row_min = ImGui::GetItemRectMin();
        const ImVec2 row_max = ImGui::GetItemRectMax();
        // The buttons and the edit field move the layout cursor. This position is restored at the
        // end of the row, so the next row starts in the same place whatever was drawn on top.
        const ImVec2 after_row = ImGui::GetCursorScreenPos();

        const ImU32 label_colour = enabled ? col_u32(theme.text) : col_u32(theme.text_muted, 0.65f);
        if (item->label) draw->AddText(ImVec2(row_min.x + m.space_m, row_min.y + m.space_s), label_colour, item->label);
        if (has_help) {
            draw->AddText(ImVec2(row_min.x + m.space_m, row_min.y + m.space_s + ImGui::GetTextLineHeight() + 2.0f),
                          col_u32(theme.text_muted), item->help);
        }

        // Right edge of the value text; a range's buttons push it left so that the two don't
        // overlap.
        float value_right = row_max.x - m.space_m;
        if (is_range && enabled) {
            const float gap = m.touch ? 12.0f : 6.0f;
            // Touch buttons follow the row height: a row 100 high gets buttons 90 wide and 72
            // high, provided the frame height is not larger.
            const float button_w = m.touch ? std::max(0.9f * g, 76.0f) : 38.0f;
            const float button_h = m.touch ? std::max(0.72f * g, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            const float plus_x = row_max.x - m.space_s - button_w;
            const float minus_x = plus_x - gap - button_w;
            const float y = row_min.y + (g - button_h) * 0.5f;
            ImGui::SetCursorScreenPos(ImVec2(minus_x, y));
            if (ImGui::Button("-", ImVec2(button_w, button_h))) {
                ui->current_item = i;
                ui->in_section = 1;
                riraza_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
            if (ImGui::Button("+", ImVec2(button_w, button_h))) {
                ui->current_item = i;
                ui->in_section = 1;
                riraza_runtime_ui_adjust_current(ui, 1, 1, 0);
            }
            value_right = minus_x - m.space_s;
            value_text(ui, *item, value, sizeof value);  // the buttons may have changed it
        }

        if (editing) {
            const float row_w = row_max.x - row_min.x;
            const float field_w = m.touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
            ImGui::SetCursorScreenPos(
                ImVec2(row_max.x - m.space_m - field_w, row_min.y + (g - ImGui::GetFrameHeight()) * 0.5f));
            ImGui::SetNextItemWidth(field_w);
            // Focus is requested only while no widget is active. Asking in every frame would keep
            // pulling focus back and restart the selection of the whole text during typing.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            // With EnterReturnsTrue the result is true on Enter, not on each edit. Until then the
            // typed text stays in ui->text, whose size includes the closing zero: at most 127
            // bytes of text.
            const bool entered = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                                  ImGuiInputTextFlags_EnterReturnsTrue |
                                                      ImGuiInputTextFlags_AutoSelectAll);
            if (entered) {
                riraza_runtime_ui_commit_text(ui, item, ui->text);
                ui->text_active = 0;
            } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) ||
                       (ImGui::IsAnyItemActive() && !ImGui::IsItemActive())) {
                ui->text_active = 0;
            }
        } else {
            const ImVec2 size = ImGui::CalcTextSize(value);
            const ImU32 value_colour = (selected && enabled) ? col_u32(theme.focus) : col_u32(theme.text_muted);
            draw->AddText(ImVec2(value_right - size.x, row_min.y + (g - size.y) * 0.5f), value_colour, value);
        }
        ImGui::SetCursorScreenPos(after_row);
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Hovering is enough to make a section current, so in the wide layout, where the items are drawn
// after this list, they follow the pointer in the same frame. click_enters is set for the single
// column, where a click must also switch from the list to the items.
void section_list(RirazaRuntimeUi* ui, const Metrics& m, bool click_enters) {
    for (size_t s = 0; s < ui->section_count; ++s) {
        ImGui::PushID(static_cast<int>(s));
        if (ImGui::Selectable(ui->sections[s], ui->current_section == s, 0, ImVec2(0.0f, m.row_height))) {
            ui->current_section = s;
            if (click_enters) riraza_runtime_ui_enter_section(ui, s);
        }
        if (ImGui::IsItemHovered()) ui->current_section = s;
        ImGui::PopID();
    }
}

void section_heading(const RirazaRuntimeUi* ui, const LauncherTheme& theme) {
    if (ui->current_section < ui->section_count) {
        ImGui::TextColored(col(theme.focus), "%s", ui->sections[ui->current_section]);
    }
    ImGui::Separator();
}

}  // namespace

// Must be called between ImGui's NewFrame and Render. All early returns come before the first
// push, so the pops at the end run exactly when the pushes did.
extern "C" void riraza_runtime_ui_render_imgui(RirazaRuntimeUi* ui) {
    if (!ui || !ui->open || !ImGui::GetCurrentContext()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0.0f || display.y <= 0.0f) return;
    const LauncherTheme theme = launcher_theme_for_platform(ui->config.platform_id);
    const Metrics m = metrics_for(ui, theme, display);
    const float min_side = std::min(display.x, display.y);

    // The background draw list lies behind all ImGui windows, so this dims what is already on
    // screen but not the menu.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display,
                                                  ImGui::GetColorU32(ImVec4(0, 0, 0, kShadeAlpha)));

    // Desktop: 24 pixels stay free on each side until the maximum is reached. An 800x600 display
    // gives a window of 752x552.
    ImVec2 size(std::min(display.x - kDesktopMargin, kDesktopMaxWidth),
                std::min(display.y - kDesktopMargin, kDesktopMaxHeight));
    if (m.touch) {
        // Touch: the margin is 2.5% of the short side, at least 20 pixels. A 2400x1080 display has
        // a margin of 27 and a window of 2346x1026.
        const float margin = std::max(0.025f * min_side, 20.0f);
        size = ImVec2(display.x - 2.0f * margin, display.y - 2.0f * margin);
    }
    // Position and size are set in every frame, so the window stays centred when the display is
    // resized or rotated.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);

    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.radius_l);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, m.radius_s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.radius_s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.space_l, m.space_l));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.space_s, m.space_s));
    // Must equal the number of PushStyleVar calls, since the same count is popped at the end: 5 on
    // the desktop, 7 with touch.
    int style_vars = 5;
    if (m.touch) {
        const float bar = std::max(36.0f * m.s, 30.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, bar);
        style_vars += 2;
    }
    // The pop count is taken from this table's size, so rows can be added or removed without
    // touching the end of the function.
    const struct {
        ImGuiCol id;
        ImVec4 colour;
    } colours[] = {
        {ImGuiCol_WindowBg, col(theme.bg, 0.98f)},
        {ImGuiCol_ChildBg, col(theme.surface, 0.96f)},
        {ImGuiCol_Border, col(theme.border)},
        {ImGuiCol_Text, col(theme.text)},
        {ImGuiCol_TextDisabled, col(theme.text_muted)},
        {ImGuiCol_Button, col(theme.raised)},
        {ImGuiCol_ButtonHovered, col(theme.raised_hover)},
        {ImGuiCol_ButtonActive, col(theme.accent_strong)},
        {ImGuiCol_Header, col(theme.raised_hover)},
        {ImGuiCol_HeaderHovered, col(theme.surface_alt)},
        {ImGuiCol_HeaderActive, col(theme.accent_strong)},
    };
    for (const auto& c : colours) ImGui::PushStyleColor(c.id, c.colour);

    const ImGuiWindowFlags window_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(kWindowName, nullptr, window_flags)) {
        // The scale stays with the window between frames: the desktop layout sets it back.
        float font_scale = 1.0f;
        if (m.touch) {
            const float wanted = std::clamp(0.036f * min_side, 34.0f, 48.0f);
            const float font_px = ImGui::GetFont()->FontSize;
            // Text is enlarged but not shrunk. With a short side of 1080 the target is 38.88
            // pixels: a 16-pixel font is scaled by 2.43, while a 64-pixel font stays at 1.
            if (font_px > 0.0f) font_scale = std::clamp(wanted / font_px, 1.0f, 4.0f);
        }
        ImGui::SetWindowFontScale(font_scale);
        ImGui::TextColored(col(theme.focus), "%s", ui->config.title ? ui->config.title : kDefaultTitle);
        if (ui->config.subtitle && *ui->config.subtitle) {
            const float sub_w = ImGui::CalcTextSize(ui->config.subtitle).x;
            // Right-aligns the subtitle. If it is wider than the window the offset becomes 0,
            // which SameLine takes as directly after the title.
            ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - sub_w, 0.0f));
            ImGui::TextDisabled("%s", ui->config.subtitle);
        }
        ImGui::Separator();

        // Height kept free below the body for the separator and the hint row. The touch formula
        // uses the same button height as Resume further down; change both together.
        const float footer = m.touch ? 2.0f * m.space_s + std::max(0.82f * m.row_height, ImGui::GetFrameHeight())
                                     : ImGui::GetTextLineHeightWithSpacing() + m.space_l + 2.0f;
        // BeginChild reads a height of 0 or less as relative to the remaining space, so a tiny
        // window must still pass a positive number.
        const float body_h = std::max(ImGui::GetContentRegionAvail().y - footer, 1.0f);
        const float window_w = ImGui::GetWindowWidth();
        // The window's width decides, not the display's: on the desktop, 640 is reached from a
        // display width of 688.
        if (window_w >= (m.touch ? kTouchWideMin : kDesktopWideMin)) {
            const float list_w = m.touch ? std::clamp(0.2f * window_w, 280.0f, 520.0f) : kDesktopSectionsWidth;
            ImGui::BeginChild("##sections", ImVec2(list_w, body_h), true);
            section_list(ui, m, false);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0.0f, body_h), true);
            section_heading(ui, theme);
            draw_items(ui, theme, m);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0.0f, body_h), true);
            // In the single column in_section chooses the view: the list of sections, or the items
            // with a way back.
            if (!ui->in_section) {
                section_list(ui, m, true);
            } else {
                // The items below are still drawn after a click on this button; in_section is
                // tested again in the next frame.
                if (ImGui::SmallButton("< Back")) riraza_runtime_ui_leave_section(ui);
                section_heading(ui, theme);
                draw_items(ui, theme, m);
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        char hint[192];
        if (m.touch) {
            std::snprintf(hint, sizeof hint, "Tap a section or setting");
        } else {
            std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->config.select_label ? ui->config.select_label : "Select",
                          ui->config.back_label ? ui->config.back_label : "Back");
        }
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(hint);
        // Counts drawn frames, not time, so the status disappears sooner at a higher frame rate.
        if (ui->status_frames > 0) {
            ImGui::SameLine();
            ImGui::TextColored(col(theme.focus), "%s", ui->status);
            --ui->status_frames;
        }
        float resume_w = ImGui::CalcTextSize("Resume").x + 2.0f * m.space_l;
        // A height of 0 lets ImGui choose the button's normal height.
        float resume_h = 0.0f;
        if (m.touch) {
            resume_w = std::max(resume_w, 320.0f);
            resume_h = std::max(0.82f * m.row_height, ImGui::GetFrameHeight());
        }
        ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - resume_w, 0.0f));
        // Closing here doesn't cut the frame short: End and the pops below still have to run.
        if (ImGui::Button("Resume", ImVec2(resume_w, resume_h))) riraza_runtime_ui_close(ui);
    }
    // End is required even when Begin returned false, so it stands outside the block.
    ImGui::End();
    ImGui::PopStyleColor(static_cast<int>(std::size(colours)));
    ImGui::PopStyleVar(style_vars);
}
