// The game panel (box art, disc verdict, file name, media change), the system panel (BIOS choice and the
// movie optimisation), and the saves panel with one memory-card tile per slot.
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_setup.h"
#include "launcher/ui/launcher_file_request.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// Draws the game, system and saves panels afresh from the model on each call, and hands clicks
// back through the launcher_model calls and the file pickers. Each panel opens a child region,
// draws its rows and closes the region with the matching end call. The game panel works out the
// picture's height first, from what the rows below it will need, so those reserves must follow the
// rows. The saves panel settles g_save_fill_h before its tiles are drawn, because
// draw_memcard_slot sizes its picture and spacing by it, and clears it after the last tile.
constexpr float kDiscPictureReserve = 318.0f;
constexpr float kCartPictureReserve = 198.0f;
constexpr float kPictureMinH = 248.0f;
constexpr float kPictureMaxH = 368.0f;
constexpr float kBoxArtRounding = 4.0f;
constexpr float kMetaKeyW = 76.0f;
constexpr float kVerdictMarkW = 28.0f;
constexpr float kChangeButtonH = 34.0f;
// A failed check keeps its red in every theme, also those without a red of their own.
constexpr LauncherColor kVerdictFailedRed{0.945f, 0.322f, 0.322f, 1.0f};
constexpr const char* kDash = "\u2014";

// The BIOS request passes the count 2 by hand and the card dialogs pass 3, so adding a pattern to
// either array means changing those numbers too.
constexpr const char* kBiosPatterns[] = {"*.bin", "*.rom"};
constexpr const char* kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
constexpr float kBrowseW = 96.0f;
constexpr float kSystemButtonH = 34.0f;

constexpr float kTileW = 300.0f;
constexpr float kTileFillMinH = 180.0f;
constexpr float kCardPictureH = 108.0f;
// Used for the picture's height limit and for the empty space kept when the card texture is
// absent; a loaded texture is drawn with its own ratio.
constexpr float kCardAspect = 37.0f / 41.0f;  // width over height of the card picture
// Must agree with the 15 bits of the 0x7FFF mask, the 56 pixels of gaps (14 gaps of 4) and the "/
// 15" text in draw_memcard_slot.
constexpr int kCardBlocks = 15;

const char* noun(const LauncherModel* m) { return (m->media_noun && *m->media_noun) ? m->media_noun : "ROM"; }

bool platform_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->platform_id && std::strcmp(m->profile->platform_id, id) == 0;
}

// Without a profile the launcher counts as a disc console, so the verdict block is drawn rather
// than the cartridge rows.
bool disc_console(const LauncherModel* m) { return !m->profile || m->profile->media_kind == 1; }

void draw_case_placeholder(const LauncherTheme& th, float height, float avail_w) {
    // The case is 0.72 as wide as it is high unless the panel is narrower: at a height of 300 it
    // is 216 wide, and in 400 of space it is shifted right by 92.
    const float w = std::min(avail_w, 0.72f * height);
    const float shift = (avail_w - w) / 2.0f;
    if (shift > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + w, a.y + height);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, ui_color_u32(th.surface_alt), 6.0f);
    dl->AddRect(a, b, ui_color_u32(th.border), 6.0f, 0, 1.0f);
    // A disc case: its body, three tabs along the top edge and a label area.
    const float i = 0.52f * w, j = 1.04f * i;
    const float left = a.x + (w - i) / 2.0f, top = a.y + (height - j) / 2.0f;
    const float right = left + i, bottom = top + j;
    dl->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), ui_color_u32(th.accent_strong), 0.1f * i);
    // The tabs start at 0.20, 0.44 and 0.68 of the body's width and are 0.12 wide, so the last
    // ends at 0.80 and the margins on both sides are equal.
    for (int k = 0; k < 3; ++k) {
        const float x0 = left + (0.2f + 0.24f * static_cast<float>(k)) * i;
        dl->AddRectFilled(ImVec2(x0, top - 0.05f * j), ImVec2(x0 + 0.12f * i, top + 0.1f * j), ui_color_u32(th.accent),
                          0.03f * i);
    }
    dl->AddRectFilled(ImVec2(left + 0.16f * i, top + 0.3f * j), ImVec2(right - 0.16f * i, bottom - 0.16f * j),
                      ui_color_u32(th.surface), 0.04f * i);
    // Draw list shapes do not move the layout cursor; this item claims their area so that the next
    // row starts below them.
    ImGui::Dummy(ImVec2(w, height));
}

// Fits the picture into the height first and shrinks it to the width if needed: a square image at
// height 368 in 300 of width becomes 300 by 300. It divides by the texture's size, so
// draw_game_panel calls it only after ui_texture_present.
void draw_box_art(const LauncherTheme& th, float height, float avail_w) {
    float h = height;
    float w = h * static_cast<float>(g_boxart.width) / static_cast<float>(g_boxart.height);
    if (w > avail_w) {
        w = avail_w;
        h = w * static_cast<float>(g_boxart.height) / static_cast<float>(g_boxart.width);
    }
    const float shift = (avail_w - w) / 2.0f;
    if (shift > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + w, a.y + h);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(ui_texture_id(g_boxart), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, kBoxArtRounding);
    dl->AddRect(a, b, ui_color_u32(th.border), kBoxArtRounding, 0, 1.0f);
    ImGui::Dummy(ImVec2(w, h));
}

void meta_file_row(const LauncherModel* m, const LauncherTheme& th) {
    // EndTable may only be called when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("meta", 2)) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, kMetaKeyW);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui_text_colored(th.text_muted, "File");
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(m->rom_file_name);
    ImGui::EndTable();
}

// Whether the verdict block ends with the disc check's note: why the disc failed, or why netplay cannot
// use it.
bool verdict_note_shown(const LauncherModel* m) {
    const RirazaLauncherCDiscVerify& d = m->disc_result;
    // With netplay off, or with a valid fingerprint, a note on a disc that did not fail is kept
    // back.
    return m->media_selected && d.note[0] && (d.verdict == 3 || (m->netplay_enabled && !d.fingerprint_valid));
}

// The height the note takes under the checklist, wrapped to the panel's width (0 without a note), so
// that the picture above gives way to it.
float verdict_note_height(const LauncherModel* m, float width) {
    if (!verdict_note_shown(m)) return 0.0f;
    // The 4 is the spacer draw_verdict_block puts before the note, and the item spacing is the gap
    // after it; a change there must be made here as well.
    return 4.0f + ImGui::CalcTextSize(m->disc_result.note, nullptr, false, width).y + ImGui::GetStyle().ItemSpacing.y;
}

void draw_game_panel(LauncherModel* m, const LauncherTheme& th, bool fill) {
    if (fill) {
        ImGui::BeginChild("game", ImVec2(0.0f, 0.0f), true);
    } else {
        ui_begin_auto_child("game", 0.0f, true);
    }
    const float avail_w = ImGui::GetContentRegionAvail().x;
    // Only the filling child has a height of its own to measure; otherwise the dashboard's
    // available height is used.
    const float avail_h = fill ? ImGui::GetContentRegionAvail().y : g_dashboard_avail_h;
    const float reserve = (disc_console(m) ? kDiscPictureReserve + verdict_note_height(m, avail_w) : kCartPictureReserve) +
                          game_panel_extra_reserve(m);
    // With a disc, no note and no extras the reserve is 318: a height of 620 gives a picture of
    // 302, 800 is capped at 368, and 500 would give 182 but is raised to 248, so the content then
    // needs 66 more than there is.
    const float picture_h = std::clamp(avail_h - reserve, kPictureMinH, kPictureMaxH);
    if (ui_texture_present(g_boxart)) {
        draw_box_art(th, picture_h, avail_w);
    } else {
        draw_case_placeholder(th, picture_h, avail_w);
    }

    ui_spacer(10.0f);
    if (disc_console(m)) {
        draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
        ui_spacer(10.0f);
    } else {
        draw_cartridge_rows(m, th);
    }
    meta_file_row(m, th);

    ui_spacer(12.0f);
    char label[96];
    std::snprintf(label, sizeof label, "Change %s", noun(m));
    // A width of -FLT_MIN makes ImGui stretch the button to the right edge of the region.
    if (ImGui::Button(label, ImVec2(-FLT_MIN, kChangeButtonH))) {
        char title[96];
        std::snprintf(title, sizeof title, "Select %s", noun(m));
        const LauncherSystemProfile* p = m->profile;
        // Patterns, count and description go together or not at all; without patterns the built-in
        // browser lists every file.
        const bool has_patterns = p && p->file_patterns && p->file_pattern_count > 0;
        request_file_picker(m, kPickGameFile, title, has_patterns ? p->file_patterns : nullptr,
                            has_patterns ? p->file_pattern_count : 0, has_patterns ? p->file_description : nullptr,
                            false);
    }
    draw_game_panel_extras(m, th);

    // The end call must match the begin call chosen above. ImGui wants EndChild whatever
    // BeginChild returned, so that result is not tested.
    if (fill) {
        ImGui::EndChild();
    } else {
        ui_end_auto_child();
    }
}

struct VerdictLook {
    const char* title;
    LauncherColor color;
    const LauncherTexture* icon;
};

// The missing disc is tested first, so a verdict left in the model from before is not shown.
// Values outside 1 to 3 read as not recognized. The titles are literals and the icons globals, so
// the returned pointers outlive the call.
VerdictLook verdict_look(const LauncherModel* m, const LauncherTheme& th) {
    if (!m->media_selected) return {"No disc selected", th.text_muted, &g_verdict_none};
    switch (m->disc_result.verdict) {
    case 1: return {"Disc verified", th.ok, &g_verdict_ok};
    case 2: return {"Disc verified (warnings)", th.warn, &g_verdict_warn};
    case 3: return {"Disc verification failed", kVerdictFailedRed, &g_verdict_bad};
    default: return {"Disc not recognized", th.warn, &g_verdict_none};
    }
}

// Needs an open table with three columns. Without show_mark the third cell stays empty, which is
// how a row with no disc differs from a row that failed.
void checklist_row(const LauncherTheme& th, const char* key, const char* value, bool show_mark, bool mark_ok) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui_text_colored(th.text_muted, key);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value);
    ImGui::TableSetColumnIndex(2);
    if (show_mark) state_mark(mark_ok, th);
}

void draw_system_controls(LauncherModel* m, const LauncherTheme& th) {
    eyebrow_tracked("SYSTEM");
    // Holds for all the buttons down to the matching pop at the end, so no return may be added in
    // between.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
    const bool gba = platform_is(m, "gba");
    const char* path = m->settings.bios_path;
    const bool has_path = path[0] != '\0';

    // Taken before the BIOS label is drawn; the second row of buttons is placed from it so that it
    // lines up under the path.
    const float row_x = ImGui::GetCursorPosX();
    // Lowers the text by the frame padding so that it sits level with the Browse button on the
    // same line.
    ImGui::AlignTextToFramePadding();
    ui_text_colored(th.text_muted, "BIOS");
    ImGui::SameLine(0.0f, th.space_m);
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    char shown[512];
    // The text gets what is left after the button and its gap: 400 of space with a gap of 8 leaves
    // 296. It keeps at least 50 in a very narrow panel.
    elide_left(has_path ? path : (gba ? "Retail GBA BIOS required" : "OpenBIOS"),
               std::max(50.0f, ImGui::GetContentRegionAvail().x - kBrowseW - th.space_s), shown, sizeof shown);
    ui_text_colored(has_path ? th.text : th.text_muted, shown);
    ImGui::SameLine(0.0f, 0.0f);
    // The button normally ends at the right edge, but it never starts closer to the text than
    // space_s; when the 50 minimum applies it moves right instead of covering the path.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX() + th.space_s, right - kBrowseW));
    if (ImGui::Button("Browse", ImVec2(kBrowseW, kSystemButtonH))) {
        request_file_picker(m, kPickBiosFile, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                            kBiosPatterns, 2, "BIOS image (.bin .rom)", false);
    }

    // The psx row is there even without a path, with its button disabled; other platforms get a
    // Clear button only when there is something to clear.
    if (platform_is(m, "psx") || has_path) {
        const float indent = ImGui::CalcTextSize("BIOS").x + th.space_m;
        ImGui::SetCursorPosX(row_x + indent);
        ImGui::BeginGroup();
        if (platform_is(m, "psx")) {
            ImGui::BeginDisabled(!has_path);
            // An empty path asks for the default BIOS again, the same request the Clear button
            // makes.
            if (ImGui::Button("Use OpenBIOS", ImVec2(0.0f, kSystemButtonH))) launcher_model_request_bios_path(m, "");
            ImGui::EndDisabled();
            ui_hover_text(has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
            if (m->pgo_optimize) {
                ui_spacer(14.0f);
                ui_text_wrapped_colored(th.text_muted,
                                        "Train this PC on the intro FMV, then rebuild with profile-guided "
                                        "optimization. Safe for rollback netplay \u2014 each peer may optimize "
                                        "independently.");
                ui_spacer(8.0f);
                // Needs a selected disc with a path, a size text other than the "--" placeholder,
                // and no running job. When it is false, the hover text names the running job first
                // and otherwise asks for a disc.
                const bool ready = m->media_selected && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0 &&
                                   !m->job_running;
                ImGui::BeginDisabled(!ready);
                if (ImGui::Button("Optimize FMV Playback")) launcher_model_request_pgo_optimize(m);
                ImGui::EndDisabled();
                if (ready) {
                    ui_hover_text("Instrument \u2192 play intro (~3 min) \u2192 rebuild with PGO. Uses existing "
                                  "generated C (no setup wizard).");
                } else {
                    ui_hover_text(m->job_running ? "A build job is already running." : "Select a disc image first.");
                }
            }
        } else {
            if (ImGui::Button("Clear", ImVec2(0.0f, kSystemButtonH))) launcher_model_request_bios_path(m, "");
            ui_hover_text(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                              : "Stop using this BIOS and go back to the one included with this build.");
        }
        ImGui::EndGroup();
    }
    ImGui::PopStyleVar();
}

// The card name shown on a tile: the path's last part, or "Memory Card N" for a path without one.
void card_name(const char* path, int slot, char* out, size_t size) {
    const char* base = path;
    // Both separators count on every platform: "cards/a.mcd" and "cards\\a.mcd" both give "a.mcd".
    // A path ending in a separator leaves an empty name and gets the numbered one.
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    if (*base) {
        // Cuts the name to 39 bytes and the terminator, even when the buffer is larger, so that it
        // stays beside the picture.
        std::snprintf(out, std::min<size_t>(size, 40), "%s", base);
    } else {
        std::snprintf(out, size, "Memory Card %d", slot + 1);
    }
}

}  // namespace

void panel_game_draw(LauncherModel* m, const LauncherTheme* theme) { draw_game_panel(m, *theme, g_game_fill_h != 0); }

void panel_system_draw(LauncherModel* m, const LauncherTheme* theme) {
    ui_begin_auto_child("system", 0.0f, true);
    draw_system_controls(m, *theme);
    ui_end_auto_child();
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float width) {
    const VerdictLook look = verdict_look(m, th);
    const float line_h = ImGui::GetTextLineHeight();
    // The icon is a little taller than the text: a line height of 20 gives 27, and a square icon
    // is then 27 wide as well.
    const float icon_h = 1.35f * line_h;
    const bool has_icon = ui_texture_present(*look.icon);
    const float icon_w =
        has_icon ? icon_h * static_cast<float>(look.icon->width) / static_cast<float>(look.icon->height) : icon_h;
    const float group_w = icon_w + 6.0f + ImGui::CalcTextSize(look.title).x;
    const float x0 = ImGui::GetCursorPosX();
    // Centres icon, gap and title as one group; when they are wider than the panel the offset is 0
    // and the group starts at the left edge.
    ImGui::SetCursorPosX(x0 + std::max(0.0f, (width - group_w) / 2.0f));
    const float y0 = ImGui::GetCursorPosY();
    if (has_icon) {
        ImGui::Image(ui_texture_id(*look.icon), ImVec2(icon_w, icon_h));
    } else if (m->media_selected) {
        ImGui::SetCursorPosY(y0 + (icon_h - line_h) / 2.0f);
        state_mark(m->disc_result.verdict == 1, th);
    } else {
        ImGui::Dummy(ImVec2(icon_w, icon_h));
    }
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::SetCursorPosY(y0 + (icon_h - line_h) / 2.0f);
    ui_text_colored(look.color, look.title);
    // The title ends higher than the icon, so the cursor is moved below whichever reaches lower,
    // and back to the left edge, before the table starts.
    ImGui::SetCursorPos(ImVec2(x0, std::max(ImGui::GetCursorPosY(), y0 + icon_h + ImGui::GetStyle().ItemSpacing.y)));
    ui_spacer(8.0f);

    const RirazaLauncherCDiscVerify& d = m->disc_result;
    if (ImGui::BeginTable("verdict_checklist", 3, 0, ImVec2(width, 0.0f))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, kMetaKeyW);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, kVerdictMarkW);
        const bool media = m->media_selected != 0;
        const bool failed = d.verdict == 3;
        // A failed disc's own serial is another game's: it is shown, but not as a good one.
        checklist_row(th, "Serial", media && d.serial[0] ? d.serial : kDash, media, d.serial[0] != '\0' && !failed);
        checklist_row(th, "Region", media && d.region[0] ? d.region : kDash, media, d.region[0] != '\0');
        checklist_row(th, "ISO header", media ? (d.boot_found ? "OK" : "Mismatch") : kDash, media, d.boot_found != 0);
        // The mark follows the fingerprint, not the count: 12 tracks without a valid fingerprint
        // are shown as 12 with a failed mark. No tracks but a note gives a dash, and no tracks
        // without a note leaves the row out.
        if (media && m->netplay_enabled) {
            char tracks[16];
            std::snprintf(tracks, sizeof tracks, "%d", d.track_count);
            if (d.track_count > 0) {
                checklist_row(th, "Tracks", tracks, true, d.fingerprint_valid != 0);
            } else if (d.note[0]) {
                checklist_row(th, "Tracks", kDash, true, d.fingerprint_valid != 0);
            }
        }
        ImGui::EndTable();
    }
    // Why the disc failed its check, or why netplay cannot use it.
    const bool failed = d.verdict == 3;
    if (verdict_note_shown(m)) {
        ui_spacer(4.0f);
        // Wraps at the same width verdict_note_height measured with, so the height reserved above
        // fits the lines drawn here.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::PushStyleColor(ImGuiCol_Text, ui_color(failed ? kVerdictFailedRed : th.warn));
        ImGui::TextUnformatted(d.note);
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
    }
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& th = *theme;
    const LauncherSystemProfile* p = m->profile;
    // Only save kind 2 has memory cards; every other kind, and a missing profile, gets the single
    // battery save row.
    if (!p || p->save_kind != 2) {
        ui_begin_auto_child("save", 0.0f, true);
        eyebrow_tracked("SAVES");
        draw_battery_save_row(m, th);
        ui_end_auto_child();
        return;
    }
    // A slot count other than 1 or 2 becomes 2, which keeps the loop within the slots
    // draw_memcard_slot accepts.
    const int slots = (p->memcard_slots == 1 || p->memcard_slots == 2) ? p->memcard_slots : 2;
    const float gap = th.space_s;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Two tiles need 600 and one gap. With a gap of 8, a width of 620 gives 628 / 308, so 2 fit; a
    // width of 600 gives 608 / 308, so 1 fits and the tiles are stacked.
    const bool side_by_side = static_cast<int>((avail + gap) / (gap + kTileW)) >= 2;
    const float tile_w = side_by_side ? kTileW : std::min(avail, kTileW);
    const bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > kTileFillMinH;
    // The request to fill is dropped when 180 or less is left. The outcome is written back because
    // draw_memcard_slot reads the global, not the local.
    g_save_fill_h = fill ? 1 : 0;
    for (int slot = 0; slot < slots; ++slot) {
        if (slot > 0) {
            if (side_by_side) {
                ImGui::SameLine(0.0f, gap);
            } else {
                ui_spacer(gap);
            }
        }
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", slot);
        std::snprintf(inner, sizeof inner, "mcp%d", slot);
        if (fill) {
            ui_begin_clear_child(outer, ImVec2(tile_w, 0.0f));
            ImGui::BeginChild(inner, ImVec2(0.0f, 0.0f), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            draw_memcard_slot(m, th, slot);
            ImGui::EndChild();
            // Closes the outer child; the call before it closed the inner one.
            ImGui::EndChild();
        } else {
            ui_begin_auto_child(outer, tile_w, false);
            ui_begin_auto_child(inner, 0.0f, true);
            draw_memcard_slot(m, th, slot);
            ui_end_auto_child();
            ui_end_auto_child();
        }
    }
    // The request counts for one draw; it has to be set again before the next one.
    g_save_fill_h = 0;
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int slot) {
    // Tested before PushID, so that leaving here does not unbalance the ID stack.
    if (slot < 0 || slot > 1) return;
    ImGui::PushID(slot);
    const float tile = ImGui::GetContentRegionAvail().x;
    const char* path = m->settings.memcard_path[slot];
    const bool inserted = m->settings.memcard_inserted[slot] != 0;

    // Only a summary read from the card (or the profile's probe) tells which blocks are used: a card
    // that cannot be read shows no blocks rather than made-up ones.
    bool known = m->memcard_summary_valid[slot] != 0;
    // The probe is asked only without a valid summary, and again on each draw while that lasts.
    // The mask has to be read after it, since the probe gets the model and may fill it in.
    if (!known && m->profile && m->profile->memcard_probe) known = m->profile->memcard_probe(m, slot) != 0;
    // Drops the top bit, which has no block: 0x8007 becomes 0x0007, so 3 blocks are counted and
    // the total cannot pass 15.
    const uint16_t mask = known ? static_cast<uint16_t>(m->memcard_used_mask[slot] & 0x7FFF) : 0;
    const int used = std::popcount(static_cast<unsigned>(mask));

    float pic_h = kCardPictureH;
    if (g_save_fill_h) {
        // The picture takes at most half the tile's width and leaves 110 of height for the rest. A
        // tile of 300 with 300 of height gives the smaller of 166 and 190, so 166; the result is
        // then held between 92 and 200.
        const float h = std::min(tile * 0.5f / kCardAspect, ImGui::GetContentRegionAvail().y - 110.0f);
        pic_h = h < 92.0f ? 92.0f : std::min(h, 200.0f);
    }
    float pic_w = pic_h * kCardAspect;
    if (ui_texture_present(g_memcard)) {
        pic_w = pic_h * static_cast<float>(g_memcard.width) / static_cast<float>(g_memcard.height);
        ImGui::Image(ui_texture_id(g_memcard), ImVec2(pic_w, pic_h));
    } else {
        ImGui::Dummy(ImVec2(pic_w, pic_h));
    }

    ImGui::SameLine(0.0f, 14.0f);
    ImGui::BeginGroup();
    // ImGui flips this copy, not the model; the rest of the tile keeps the old state for this
    // draw.
    bool box = inserted;
    if (ImGui::Checkbox("Enabled", &box)) launcher_model_toggle_memcard(m, slot);
    ui_vgap(10.0f);
    char name[64];
    card_name(path, slot, name, sizeof name);
    ui_text_colored(inserted ? th.accent : th.text_muted, name);
    ui_vgap(6.0f);
    // The order matters: a known summary is shown first, an empty path is an ordinary empty slot,
    // and only a path without a readable summary earns the warning.
    if (known) {
        char count[24];
        std::snprintf(count, sizeof count, "%d / 15", used);
        ui_text_colored(th.text_muted, count);
    } else if (!path[0]) {
        ui_text_colored(th.text_muted, "No card");
    } else {
        ui_text_colored(th.warn, "Card unreadable");
    }
    ImGui::EndGroup();

    ui_vgap(14.0f);
    // 56 is the room for the 14 gaps of 4. A tile of 281 gives squares of 15, and from 326 upwards
    // they stay at 18.
    const float side = std::min((tile - 56.0f) / static_cast<float>(kCardBlocks), 18.0f);
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float alpha = inserted ? 1.0f : 0.4f;
    for (int k = 0; k < kCardBlocks; ++k) {
        const ImVec2 a(strip.x + static_cast<float>(k) * (side + 4.0f), strip.y);
        const ImVec2 b(a.x + side, a.y + side);
        // Bit 0 is the leftmost square: a mask of 0x0005 fills the first and the third.
        const bool block_used = (mask >> k) & 1;
        dl->AddRectFilled(a, b, ui_color_u32(block_used ? th.accent : th.raised, alpha), 3.0f);
        dl->AddRect(a, b, ui_color_u32(th.border, alpha), 3.0f);
    }
    ImGui::Dummy(ImVec2(static_cast<float>(kCardBlocks) * side + 56.0f, std::max(side, 0.0f)));

    // When filling, the spacer pushes the buttons to the bottom by leaving just their 32 and one
    // item spacing: 120 of height with a spacing of 8 gives 80. It does not go below 16.
    ui_spacer(g_save_fill_h ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f - ImGui::GetStyle().ItemSpacing.y)
                            : 16.0f);
    const float button_w = (tile - th.space_s) / 2.0f;
    if (ImGui::Button("Browse", ImVec2(button_w, 32.0f))) {
        char chosen[512];
        if (launcher_pick_file("Select memory card image", kCardPatterns, 3, "PS1 memory card (.mcd .mcr .mc)", chosen,
                               sizeof chosen)) {
            launcher_model_set_memcard_path(m, slot, chosen);
        }
    }
    ImGui::SameLine(0.0f, th.space_s);
    if (ImGui::Button("New", ImVec2(button_w, 32.0f))) {
        char chosen[512];
        // The buffer is read only on a result of 1, so a cancelled dialog leaves the slot as it
        // was.
        if (launcher_pick_save_file("Create new memory card", kCardPatterns, 3, "PS1 memory card (.mcd)", chosen,
                                    sizeof chosen) == 1) {
            launcher_model_new_memcard(m, slot, chosen);
        }
    }
    ImGui::PopID();
}
