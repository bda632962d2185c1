// The other consoles' screens: the Transfer Pak panel, its tiles and dialog, the solar-sensor panel, the
// password and battery-save row, the cartridge rows and MSU-1 offer of the game panel, the HD texture
// pack and MSU-1 rows of the video and audio panels, and the ROM-patch box of the Mods view. None of it
// is drawn with the PS1 profile.
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/othersys_model.h"
#include "launcher/othersys/ui/othersys_panels.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Builds the widgets anew on each draw call from the model's fields and hands clicks, edits and
// picked paths back through launcher_model_ functions instead of writing settings itself. What has
// to outlive a frame, such as an open editor, its unsaved text or the requested Transfer Pak port,
// sits in the one s_other record. A tile only leaves its port number there; draw_tpak_modal turns
// it into an open dialog when it next runs. The file and folder pickers all write to g_pick_buf,
// which is passed to the model straight after a successful pick, before another pick can overwrite
// it.
constexpr const char* kGbPatterns[] = {"*.gb", "*.gbc"};
constexpr const char* kSavPatterns[] = {"*.sav", "*.srm"};
constexpr const char* kSramPatterns[] = {"*.srm", "*.sav"};
constexpr const char* kRomPatchPatterns[] = {"*.ips", "*.ips32", "*.bps"};
constexpr const char* kCid[] = {"tpc0", "tpc1", "tpc2", "tpc3"};
constexpr const char* kPid[] = {"tpp0", "tpp1", "tpp2", "tpp3"};
// Caps the model's port count, because the settings' Transfer Pak arrays and the two ID lists
// above hold four entries. A tpak_count of 6 would still draw four tiles.
constexpr int kTpakPorts = 4;
constexpr int kCartPictures = 5;
constexpr const char* kEllipsis = "\u2026";

// Sizes in unscaled points.
constexpr float kTileCartW = 60.0f, kTileCartH = 66.0f;
constexpr float kTileButtonH = 28.0f;
constexpr float kModalW = 440.0f;
constexpr float kModalCartW = 132.0f, kModalCartH = 138.0f;
constexpr float kSolarSourceW = 96.0f, kSolarButtonH = 28.0f;
constexpr float kSolarEditW = 78.0f;
constexpr float kSliderW = 200.0f;
constexpr float kSaveButtonW = 84.0f, kSaveButtonH = 30.0f;
constexpr float kSaveNameX = 76.0f;
constexpr float kPatchBoxH = 170.0f;
constexpr float kPatchBrowseW = 95.0f, kPatchClearW = 70.0f, kPatchButtonH = 28.0f;
constexpr float kFolderBrowseW = 78.0f;
constexpr float kPromptButtonH = 30.0f;
constexpr int kSolarFullSunShown = 900;

// The extra picture height the game panel keeps free for the rows below it.
constexpr float kBatteryRowReserve = 96.0f;
constexpr float kPasswordRowReserve = 96.0f;
constexpr float kMsu1PromptReserve = 198.0f;

// UI state that is not a setting and is not saved. The edit buffers hold unsaved text, so typing
// changes nothing in the model until the row's save step runs. The postal code and country buffers
// have the same capacities, 16 and 8 bytes, as their settings fields.
struct OtherPanels {
    int tpak_open_req = -1;    // g_tpak_open_req: the port whose dialog a tile asked for
    int tpak_modal_slot = -1;  // g_tpak_modal_slot: the port the open dialog shows
    char zip_edit[16] = {};
    bool zip_editing = false;
    char country_edit[8] = {};
    bool country_editing = false;
    char password_edit[128] = {};
    bool password_editing = false;
    bool focus_field = false;  // an editor just opened: its field takes the keyboard
};
OtherPanels s_other;

// Returns a pointer into the given path, so it lives only as long as that text. Both slash kinds
// count on every platform: "C:\roms/red.gb" gives "red.gb". A path ending in a separator gives an
// empty string, which folder_text handles. The path must not be null.
const char* file_name_of(const char* path) {
    const char* base = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    return base;
}

// The path alone decides whether a port counts as occupied; tpak_enabled is not consulted here.
bool has_cartridge(const LauncherModel* m, int port) { return m->settings.tpak_rom_path[port][0] != '\0'; }

// Picks the picture by the inspected number only when a cartridge path is set, the inspection is
// valid and the number is 1 to 4. Anything else, including a reported 0 or 7, falls back to
// picture 0, so the index cannot leave the five used entries.
const LauncherTexture& cart_picture(const LauncherModel* m, int port) {
    const int picture = m->tpak_info[port].picture;
    const bool chosen = has_cartridge(m, port) && m->tpak_info_valid[port] && picture >= 1 && picture < kCartPictures;
    return g_cart[chosen ? picture : 0];
}

// Prefers the inspected title and falls back to the ROM's file name when inspection failed or gave
// no title. Either result points into the model, so use it within the frame rather than storing
// it.
const char* cartridge_title(const LauncherModel* m, int port) {
    if (m->tpak_info_valid[port] && m->tpak_info[port].title[0]) return m->tpak_info[port].title;
    return file_name_of(m->settings.tpak_rom_path[port]);
}

// Text centred in the available width when it fits, else from the left.
void centred_text(const LauncherColor& colour, const char* text) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float w = ImGui::CalcTextSize(text).x;
    // With 200 units available and text 80 wide, the cursor moves right by 60. Text that is too
    // wide leaves the cursor alone, so its beginning stays visible.
    if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2.0f);
    ui_text_colored(colour, text);
}

// The next item on this line at x (window coordinates). SameLine's own offset counts from the group's,
// column's or table cell's start, so it would misplace items drawn inside one.
void same_line_at(float x) {
    // SameLine must come first: it moves the cursor back up to the previous item's line, and
    // SetCursorPosX then replaces only the horizontal position.
    ImGui::SameLine();
    ImGui::SetCursorPosX(x);
}

// The next item on this line, ending at the right edge of the row that started at row_x with row_w room.
void right_align(float row_x, float row_w, float w) { same_line_at(row_x + row_w - w); }

void muted_row_label(const LauncherTheme& th, const char* label) {
    // Lowers the text baseline to that of framed widgets, so the label lines up with the buttons
    // and fields that follow on the row.
    ImGui::AlignTextToFramePadding();
    ui_text_colored(th.text_muted, label);
    ImGui::SameLine(0.0f, th.space_m);
}

// Runs the picker from within the frame that handled the click. A cancelled or failed pick returns
// false and leaves the port's cartridge as it was.
void pick_cartridge(LauncherModel* m, int port) {
    if (launcher_pick_file("Select Game Boy cartridge", kGbPatterns, 2, "Game Boy cartridge (.gb .gbc)", g_pick_buf,
                           sizeof g_pick_buf)) {
        launcher_model_set_tpak_rom(m, port, g_pick_buf);
    }
}

// An editable one-line text of the solar panel: the value with "Edit", or a field with "Save" and "Cancel".
// Returns true when the field's text is to be stored.
template <size_t N>
bool solar_text_row(const LauncherTheme& th, const char* label, const char* shown, bool shown_muted, char (&edit)[N],
                    bool* editing, const char* field_id, const char* suffix, float min_field_w, const char* value) {
    // Measured before the label is drawn, since right_align needs the full row and not what is
    // left after the label.
    const float row_x = ImGui::GetCursorPosX();
    const float row_w = ImGui::GetContentRegionAvail().x;
    muted_row_label(th, label);
    // The suffix keeps the buttons of two rows in one window apart. Dear ImGui derives a widget's
    // ID from its label, so "Edit" and "Edit##cc" look alike but have different IDs; with equal
    // IDs the two rows' buttons would conflict.
    const std::string edit_id = std::string("Edit") + suffix;
    const std::string save_id = std::string("Save") + suffix;
    const std::string cancel_id = std::string("Cancel") + suffix;
    bool store = false;
    if (!*editing) {
        ui_text_colored(shown_muted ? th.text_muted : th.text, shown);
        right_align(row_x, row_w, kSolarEditW);
        if (ImGui::Button(edit_id.c_str(), ImVec2(kSolarEditW, kSolarButtonH))) {
            // The field starts from the stored value, not from the shown text, which may be a
            // placeholder such as "us". Copying on each "Edit" also discards text left behind by
            // an earlier "Cancel".
            safe_copy(edit, value);
            *editing = true;
            s_other.focus_field = true;
        }
        return false;
    }
    // Applies to the next widget, so it has to stand before the InputText. The flag is cleared
    // right after, because asking for the focus every frame would keep pulling it back to the
    // field.
    if (s_other.focus_field) ImGui::SetKeyboardFocusHere();
    s_other.focus_field = false;
    // Leaves room for two buttons and two gaps. With 300 units left and a gap of 8, the field gets
    // 300 - 156 - 16 = 128; on a narrow row it stops shrinking at min_field_w.
    ImGui::SetNextItemWidth(std::max(min_field_w, ImGui::GetContentRegionAvail().x - 2 * kSolarEditW - 2 * th.space_s));
    // With this flag InputText returns true only on Enter, not on each keystroke, so Enter acts
    // like "Save". The button below can only set store, never reset it.
    store = ImGui::InputText(field_id, edit, N, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0.0f, th.space_s);
    if (ImGui::Button(save_id.c_str(), ImVec2(kSolarEditW, kSolarButtonH))) store = true;
    ImGui::SameLine(0.0f, th.space_s);
    if (ImGui::Button(cancel_id.c_str(), ImVec2(kSolarEditW, kSolarButtonH))) *editing = false;
    if (store) *editing = false;
    // Storing is left to the caller, which passes the edit buffer to the setter for its own
    // setting. Both ways of leaving have closed the editor by now, but only saving returns true.
    return store;
}

// A file name cut at its end, one character at a time, with "…" appended, until it fits.
std::string fit_end(const char* name, float room) {
    // Without positive room the name comes back whole, not as a lone ellipsis. The result is a
    // std::string of its own, so callers may use c_str() only while that string lives.
    if (room <= 0.0f || ImGui::CalcTextSize(name).x <= room) return name;
    std::string keep = name;
    while (!keep.empty()) {
        // One character off the end: back over its continuation bytes to its first byte.
        size_t n = keep.size();
        do {
            --n;
        } while (n > 0 && (static_cast<unsigned char>(keep[n]) & 0xC0) == 0x80);
        keep.resize(n);
        const std::string candidate = keep + kEllipsis;
        if (ImGui::CalcTextSize(candidate.c_str()).x <= room) return candidate;
    }
    // Reached when not even the ellipsis alone fits the room; it is returned all the same, so a
    // positive room never gives an empty text.
    return kEllipsis;
}

void draw_password_line(LauncherModel* m, const LauncherTheme& th) {
    // A non-empty record label wins over the text label, and the plain word serves when both are
    // null or empty.
    const char* label = (m->password_record_label && *m->password_record_label) ? m->password_record_label
                        : (m->password_text_label && *m->password_text_label) ? m->password_text_label
                                                                               : "Password";
    const float row_x = ImGui::GetCursorPosX();
    const float row_w = ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    ui_text_colored(th.text_muted, label);
    ImGui::SameLine(0.0f, th.space_l);
    if (!s_other.password_editing) {
        if (m->password_text[0]) {
            ui_text_colored(th.text, m->password_text);
        } else {
            ui_text_colored(th.text_muted, "(Not set)");
        }
        right_align(row_x, row_w, kSaveButtonW);
        if (ImGui::Button("Edit##pw", ImVec2(kSaveButtonW, kSaveButtonH))) {
            safe_copy(s_other.password_edit, m->password_text);
            s_other.password_editing = true;
            s_other.focus_field = true;
        }
        return;
    }
    if (s_other.focus_field) ImGui::SetKeyboardFocusHere();
    s_other.focus_field = false;
    ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 2 * kSaveButtonW - 2 * th.space_s));
    // No Enter flag here, and the return value is ignored: the text reaches the model only through
    // the "Save" button, unlike in the solar rows.
    ImGui::InputText("##pwedit", s_other.password_edit, sizeof s_other.password_edit);
    ImGui::SameLine(0.0f, th.space_s);
    if (ImGui::Button("Save##pw", ImVec2(kSaveButtonW, kSaveButtonH))) {
        // The model refuses malformed input; the row then shows the stored password again.
        launcher_model_password_commit(m, s_other.password_edit);
        s_other.password_editing = false;
    }
    ImGui::SameLine(0.0f, th.space_s);
    if (ImGui::Button("Cancel##pw", ImVec2(kSaveButtonW, kSaveButtonH))) s_other.password_editing = false;
}

void draw_save_line(LauncherModel* m, const LauncherTheme& th) {
    std::error_code ec;
    // Checked against the disk on every draw, so a save that appears or disappears while the
    // launcher is open shows at once. The error_code overload reports a missing or unreadable path
    // as false instead of throwing.
    const bool exists = m->battery_save_path && *m->battery_save_path &&
                        std::filesystem::is_regular_file(m->battery_save_path, ec);
    const float row_x = ImGui::GetCursorPosX();
    const float row_w = ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    ui_text_colored(th.text_muted, "Save");
    same_line_at(row_x + kSaveNameX);
    if (exists) {
        // What remains for the name after its own offset, the two buttons with their gap, and a
        // margin. With row_w 500, space_s 8 and space_m 12 that is 500 - 176 - 12 - 76 = 236.
        const float room = row_w - (th.space_s + 2 * kSaveButtonW) - th.space_m - kSaveNameX;
        ui_text_colored(th.text, fit_end(file_name_of(m->battery_save_path), room).c_str());
    } else {
        ui_text_colored(th.text_muted, "no save yet");
    }
    right_align(row_x, row_w, 2 * kSaveButtonW + th.space_s);
    // The && opens the picker only in the frame of the click, and the import runs only if a file
    // was chosen.
    if (ImGui::Button("Import", ImVec2(kSaveButtonW, kSaveButtonH)) &&
        launcher_pick_file("Import SRAM save", kSramPatterns, 2, "Battery save (.srm .sav)", g_pick_buf,
                           sizeof g_pick_buf)) {
        launcher_model_import_sram(m, g_pick_buf);
    }
    ImGui::SameLine(0.0f, th.space_s);
    // "Clear" stays visible but cannot be clicked while there is no save file. BeginDisabled and
    // EndDisabled must stay paired, whatever the condition.
    ImGui::BeginDisabled(!exists);
    if (ImGui::Button("Clear##sram", ImVec2(kSaveButtonW, kSaveButtonH))) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
}

// One path is enough, either the text file's or the record's. draw_save_row and
// draw_game_panel_extras both ask this, so the dividing line and the row it introduces appear
// together.
bool has_password(const LauncherModel* m) {
    return (m->password_text_path && *m->password_text_path) || (m->password_record_path && *m->password_record_path);
}

// The folder's last component, or the placeholder, cut from the left to the width.
void folder_text(const LauncherTheme& th, const char* folder, const char* placeholder, float width) {
    const char* shown = folder[0] ? file_name_of(folder) : placeholder;
    // A folder such as "/packs/hd/" has an empty last component, so the whole path is shown rather
    // than nothing.
    if (folder[0] && !shown[0]) shown = folder;
    char cut[384];
    // The width is kept at 1 or more because a caller's subtraction can go negative on a narrow
    // panel.
    elide_left(shown, std::max(width, 1.0f), cut, sizeof cut);
    ui_text_colored(th.text_muted, cut);
    // The tooltip carries the full path, as the row shows only the last component. ui_hover_text
    // has to follow the text directly to refer to it.
    if (folder[0]) ui_hover_text(folder);
}

// The folder (or "(not set)") and a "Browse" button at the row's right end; true when a folder was
// picked into g_pick_buf.
bool folder_with_browse(const LauncherTheme& th, const char* folder, const char* button_id, const char* title) {
    folder_text(th, folder, "(not set)", ImGui::GetContentRegionAvail().x - kFolderBrowseW - th.space_s);
    // Uses the window's right content edge, in the window coordinates that same_line_at expects,
    // so the button's place does not depend on how wide the folder text came out.
    same_line_at(ImGui::GetWindowContentRegionMax().x - kFolderBrowseW);
    return ImGui::Button(button_id, ImVec2(kFolderBrowseW, 0.0f)) &&
           launcher_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
}

}  // namespace

void draw_tpak_tile(LauncherModel* m, const LauncherTheme* theme, int port) {
    // Other screens call this directly with a port of their own, so the range is checked here as
    // well as in panel_tpak_draw's loop.
    if (!m || port < 0 || port >= std::min(m->tpak_count, kTpakPorts)) return;
    const LauncherTheme& th = *theme;
    char eyebrow[32];
    std::snprintf(eyebrow, sizeof eyebrow, "TRANSFER PAK %d", port + 1);
    eyebrow_tracked(eyebrow);
    const float tile_w = ImGui::GetContentRegionAvail().x;
    const ImVec2 picture_at = ImGui::GetCursorPos();
    image_fit_centered(cart_picture(m, port), kTileCartW, kTileCartH, tile_w);
    // Goes back to the picture's top left corner so that the invisible button covers it, making
    // the whole tile width clickable and not just the drawn cartridge. The button then moves the
    // cursor below the picture for the title.
    ImGui::SetCursorPos(picture_at);
    // Only notes the port. Popup IDs depend on the window they are opened from, and the tile may
    // sit inside child windows, so opening is left to draw_tpak_modal. The fixed ID "cart_hit"
    // relies on the caller's surrounding window or ID scope to tell several tiles apart.
    if (ImGui::InvisibleButton("cart_hit", ImVec2(tile_w, kTileCartH))) s_other.tpak_open_req = port;

    const bool cart = has_cartridge(m, port);
    centred_text(cart ? th.text : th.text_muted, cart ? cartridge_title(m, port) : "Empty");
    ui_vgap(4.0f);
    if (ImGui::Button(cart ? "Configure" : "Insert...", ImVec2(tile_w, kTileButtonH))) s_other.tpak_open_req = port;
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m || m->tpak_count <= 0) return;
    const LauncherTheme& th = *theme;
    const int ports = std::min(m->tpak_count, kTpakPorts);
    // Shares the width after taking off the gaps between tiles: 500 units, four ports and a gap of
    // 8 give (500 - 24) / 4 = 119 each. ports is at least 1 here, so the division is defined.
    const float tile_w = (ImGui::GetContentRegionAvail().x - (ports - 1) * th.space_s) / ports;
    for (int port = 0; port < ports; ++port) {
        if (port > 0) ImGui::SameLine(0.0f, th.space_s);
        // Child windows named per port give each tile its own ID scope, which keeps the equal
        // button labels of the tiles apart.
        ui_begin_auto_child(kCid[port], tile_w, false);
        ui_begin_auto_child(kPid[port], tile_w, true);
        draw_tpak_tile(m, theme, port);
        ui_end_auto_child();
        ui_end_auto_child();
    }
}

void draw_tpak_modal(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    // The request is moved to tpak_modal_slot and reset, so OpenPopup runs once per click.
    // OpenPopup and BeginPopupModal stand in the same function because both must see the same ID
    // stack.
    if (s_other.tpak_open_req >= 0) {
        s_other.tpak_modal_slot = s_other.tpak_open_req;
        s_other.tpak_open_req = -1;
        ImGui::OpenPopup("Transfer Pak");
    }
    ImGui::SetNextWindowSize(ImVec2(kModalW, 0.0f), ImGuiCond_Appearing);
    // Returns false while the dialog is closed, and EndPopup must not be called then; once it
    // returns true, every way out below has to call EndPopup.
    if (!ImGui::BeginPopupModal("Transfer Pak", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    const int port = s_other.tpak_modal_slot;
    // The slot outlives the frame in which it was set, so it is checked again before it indexes
    // the model's arrays.
    if (port < 0 || port >= std::min(m->tpak_count, kTpakPorts)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char header[48];
    std::snprintf(header, sizeof header, "TRANSFER PAK  \u00b7  PORT %d", port + 1);
    ui_text_colored(th.accent, header);
    ImGui::Separator();
    ui_vgap(6.0f);
    image_fit_centered(cart_picture(m, port), kModalCartW, kModalCartH, ImGui::GetContentRegionAvail().x);
    ui_vgap(6.0f);
    if (!has_cartridge(m, port)) {
        centred_text(th.text_muted, "No cartridge inserted");
        ui_vgap(10.0f);
        // A width of -FLT_MIN tells Dear ImGui to stretch the button to the right edge of the
        // content.
        if (ImGui::Button("Insert cartridge...", ImVec2(-FLT_MIN, 32.0f))) pick_cartridge(m, port);
    } else {
        centred_text(th.text, cartridge_title(m, port));
        const RirazaLauncherCTpakInfo& info = m->tpak_info[port];
        char trainer[96];
        // The ID is shown only together with a name. An invalid inspection, or one without a
        // trainer name, reads "No save data" even if an ID was filled in.
        if (m->tpak_info_valid[port] && info.trainer_name[0] && info.trainer_id[0]) {
            std::snprintf(trainer, sizeof trainer, "Trainer %s  \u00b7  ID %s", info.trainer_name, info.trainer_id);
        } else if (m->tpak_info_valid[port] && info.trainer_name[0]) {
            std::snprintf(trainer, sizeof trainer, "Trainer %s", info.trainer_name);
        } else {
            std::snprintf(trainer, sizeof trainer, "No save data");
        }
        centred_text(th.text_muted, trainer);
        ui_vgap(10.0f);
        if (ImGui::Button("Change cartridge...", ImVec2(-FLT_MIN, 32.0f))) pick_cartridge(m, port);
        // The rest of this branch still draws in the same frame; the choice between the empty and
        // the occupied layout is made again on the next draw.
        if (ImGui::Button("Remove cartridge", ImVec2(-FLT_MIN, 28.0f))) launcher_model_clear_tpak(m, port);
        ui_vgap(8.0f);
        ui_text_colored(th.text_muted, "Battery save");
        const char* save = m->settings.tpak_save_path[port];
        char cut[384];
        elide_left(save[0] ? file_name_of(save) : "Default (runtime chooses)", ImGui::GetContentRegionAvail().x, cut,
                   sizeof cut);
        ImGui::TextUnformatted(cut);
        const float half = (ImGui::GetContentRegionAvail().x - th.space_s) / 2.0f;
        if (ImGui::Button("Browse save...", ImVec2(half, 26.0f)) &&
            launcher_pick_file("Select battery save", kSavPatterns, 2, "Battery save (.sav)", g_pick_buf,
                               sizeof g_pick_buf)) {
            launcher_model_set_tpak_save(m, port, g_pick_buf);
        }
        ImGui::SameLine(0.0f, th.space_s);
        // An empty path stands for the default, the same value that makes the line above show
        // "Default (runtime chooses)".
        if (ImGui::Button("Use default", ImVec2(half, 26.0f))) launcher_model_set_tpak_save(m, port, "");
    }
    ui_vgap(10.0f);
    ImGui::Separator();
    ui_vgap(4.0f);
    if (ImGui::Button("Done", ImVec2(-FLT_MIN, 30.0f))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& th = *theme;
    RirazaLauncherCSettings& s = m->settings;
    ui_begin_auto_child("solar", 0.0f, true);
    eyebrow_tracked("SOLAR SENSOR");

    const float row_x = ImGui::GetCursorPosX();
    const float row_w = ImGui::GetContentRegionAvail().x;
    muted_row_label(th, "Light source");
    right_align(row_x, row_w, 2 * kSolarSourceW + th.space_s);
    const bool fixed = s.solar_source != 0;
    // The text after ### alone forms the ID, so the button remains the same widget when the check
    // mark appears or goes. With the ID taken from the whole label, switching the source would
    // turn it into a different widget.
    if (ImGui::Button(fixed ? "Live###solar_live" : "Live \u2713###solar_live", ImVec2(kSolarSourceW, kSolarButtonH))) {
        launcher_model_set_solar_source(m, 0);
    }
    ui_hover_text("Read the current sunlight where you are.");
    ImGui::SameLine(0.0f, th.space_s);
    if (ImGui::Button(fixed ? "Fixed \u2713###solar_fixed" : "Fixed###solar_fixed", ImVec2(kSolarSourceW, kSolarButtonH))) {
        launcher_model_set_solar_source(m, 1);
    }
    ui_hover_text("Hold a chosen level. Makes no network request.");
    ui_vgap(4.0f);

    // Reads the setting again instead of reusing fixed, so the rows below follow the setting as it
    // stands after the two buttons. A fixed level needs only the slider; postal code, country and
    // full sun belong to live sunlight.
    if (s.solar_source != 0) {
        const float x = ImGui::GetCursorPosX();
        const float w = ImGui::GetContentRegionAvail().x;
        muted_row_label(th, "Level");
        right_align(x, w, kSliderW);
        // The slider works on a copy, and the model hears of a change only through the setter, in
        // the frames where SliderInt reports one.
        int level = s.solar_level;
        ImGui::SetNextItemWidth(kSliderW);
        if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
    } else {
        const bool zip_set = s.solar_postal_code[0] != '\0';
        if (solar_text_row(th, "Postal code", zip_set ? s.solar_postal_code : "(not set \u2014 sensor stays dark)", !zip_set,
                           s_other.zip_edit, &s_other.zip_editing, "##solarzip", "", 80.0f, s.solar_postal_code)) {
            launcher_model_set_solar_zip(m, s_other.zip_edit);
        }
        ui_vgap(4.0f);
        const bool country_set = s.solar_country[0] != '\0';
        if (solar_text_row(th, "Country", country_set ? s.solar_country : "us", !country_set, s_other.country_edit,
                           &s_other.country_editing, "##solarcc", "##cc", 60.0f, s.solar_country)) {
            launcher_model_set_solar_country(m, s_other.country_edit);
        }
        ui_vgap(4.0f);
        const float x = ImGui::GetCursorPosX();
        const float w = ImGui::GetContentRegionAvail().x;
        muted_row_label(th, "Full sun");
        right_align(x, w, kSliderW);
        // An unset value (0 or less) is shown as 900 but not stored; the setting changes only when
        // the player moves the slider.
        int full = s.solar_full_sun > 0 ? s.solar_full_sun : kSolarFullSunShown;
        ImGui::SetNextItemWidth(kSliderW);
        if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\u00b2")) launcher_model_set_solar_full_sun(m, full);
        ui_hover_text("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
    }
    ui_end_auto_child();
}

// The password line comes first and the save line below it, with a gap only when both are drawn. A
// game with neither draws nothing.
void draw_save_row(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    if (has_password(m)) {
        draw_password_line(m, th);
        if (!m->offers_battery_save) return;
        ui_vgap(4.0f);
    }
    if (m->offers_battery_save) draw_save_line(m, th);
}

// Forwards unchanged, so this entry point also shows the password line when the game has one.
void draw_battery_save_row(LauncherModel* m, const LauncherTheme& th) { draw_save_row(m, th); }

// Adds up the heights of the rows that will follow, so the picture can be sized before they are
// drawn. A game with battery saves and an open MSU-1 offer, but no password text file, reserves 96
// + 198 = 294. Change a constant when its row changes height.
float game_panel_extra_reserve(const LauncherModel* m) {
    if (!m) return 0.0f;
    float reserve = 0.0f;
    if (m->offers_battery_save) reserve += kBatteryRowReserve;
    if (m->password_text_path && *m->password_text_path) reserve += kPasswordRowReserve;
    if (m->msu1_prompt) reserve += kMsu1PromptReserve;
    return reserve;
}

void draw_cartridge_rows(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    const char* noun = (m->media_noun && *m->media_noun) ? m->media_noun : "ROM";
    // Any one kind of expected checksum is enough. Without one there is nothing to compare with,
    // so the row says "not checked" instead of calling the file unrecognized.
    const bool expected = m->has_expected_crc32 || m->expected_sha256_count > 0 || m->expected_sha1_count > 0;
    char status[96];
    if (!m->media_selected) {
        std::snprintf(status, sizeof status, "No %s selected", noun);
        ui_text_colored(th.text_muted, status);
    } else if (!expected) {
        std::snprintf(status, sizeof status, "%s not checked", noun);
        ui_text_colored(th.text_muted, status);
    } else {
        const bool verified = launcher_model_rom_verified(m) != 0;
        state_mark(verified, th);
        ImGui::SameLine(0.0f, th.space_xs);
        std::snprintf(status, sizeof status, verified ? "%s verified" : "%s not recognized", noun);
        ui_text_colored(verified ? th.ok : th.warn, status);
    }
    ui_spacer(4.0f);
    if (ImGui::BeginTable("cart_meta", 2)) {
        // The label column takes its 76 points from the save row's name offset, so changing that
        // constant moves both.
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, kSaveNameX);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ui_text_colored(th.text_muted, "Region");
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(m->region_label && *m->region_label ? m->region_label : "\u2014");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ui_text_colored(th.text_muted, "Size");
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(m->rom_size_text[0] ? m->rom_size_text : "--");
        ImGui::EndTable();
    }
}

void draw_game_panel_extras(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    if (m->msu1_prompt) {
        ui_spacer(8.0f);
        ui_text_colored(th.accent, "MSU-1 music available");
        ui_text_wrapped_colored(th.text_muted,
                                (m->msu1_help && *m->msu1_help)
                                    ? m->msu1_help
                                    : "Write a copy of this ROM with MSU-1 support beside it? The original file is kept.");
        ui_spacer(4.0f);
        const float half = (ImGui::GetContentRegionAvail().x - th.space_s) / 2.0f;
        if (ImGui::Button("Apply MSU-1 patch", ImVec2(half, kPromptButtonH))) launcher_model_apply_msu1_patch(m);
        ImGui::SameLine(0.0f, th.space_s);
        if (ImGui::Button("Not now", ImVec2(half, kPromptButtonH))) launcher_model_skip_msu1_patch(m);
    }
    if (m->offers_battery_save || has_password(m)) {
        ui_spacer(8.0f);
        const ImVec2 a = ImGui::GetCursorScreenPos();
        // AddLine paints without moving the cursor, so the spacer below is what separates the row
        // from the line.
        ImGui::GetWindowDrawList()->AddLine(a, ImVec2(a.x + ImGui::GetContentRegionAvail().x, a.y),
                                            ui_color_u32(th.border));
        ui_spacer(6.0f);
        draw_save_row(m, th);
    }
}

void draw_hdpack_row(LauncherModel* m, const LauncherTheme& th, bool compact) {
    if (!m || !m->offers_hdpack) return;
    bool on = m->settings.hdpack_enabled != 0;
    // Checkbox flips only the local copy; the model is told to toggle and is not given the new
    // value. The copy is taken afresh from the settings on every draw, so the box follows the
    // model.
    if (ImGui::Checkbox(compact ? "HD texture pack" : "HD textures", &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0.0f, th.space_m);
    const char* folder = m->settings.hdpack_dir;
    // The non-compact form only names the folder and offers no way to change it; the compact one
    // adds the "Browse" button.
    if (!compact) {
        folder_text(th, folder, "(none selected)", ImGui::GetContentRegionAvail().x);
        return;
    }
    if (folder_with_browse(th, folder, "Browse##hdpack", "Select HD pack folder (contains hires.txt)")) {
        launcher_model_set_hdpack_dir(m, g_pick_buf);
    }
}

void draw_msu1_rows(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->offers_msu1) return;
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox("Enable MSU-1 music", &on)) launcher_model_toggle_msu1(m);
    ImGui::SameLine(0.0f, th.space_s);
    ui_text_colored(th.text_muted, "(?)");
    // IsItemHovered refers to the last item drawn, so this test must stay directly after the "(?)"
    // text. With null or empty help the mark remains but opens no tooltip.
    if (m->msu1_help && *m->msu1_help && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24.0f);
        ImGui::TextUnformatted(m->msu1_help);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    if (folder_with_browse(th, m->settings.msu1_dir, "Browse##msu1", "Select MSU-1 music folder")) {
        launcher_model_set_msu1_dir(m, g_pick_buf);
    }
}

void draw_rom_patch_box(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->offers_rom_patch) return;
    RirazaLauncherCSettings& s = m->settings;
    ImGui::BeginChild("##rom_patch", ImVec2(0.0f, kPatchBoxH), true);
    eyebrow_tracked("ROM PATCH");
    const float avail = ImGui::GetContentRegionAvail().x;
    const float row_x = ImGui::GetCursorPosX();
    bool on = s.rom_patch_enabled != 0;
    if (ImGui::Checkbox("Enable ROM patch", &on)) launcher_model_toggle_rom_patch(m);
    // The 8 is the same gap used between the two buttons below, so "Clear" ends at the right edge.
    // With 400 units available, "Browse..." starts 400 - 95 - 70 - 8 = 227 from the row's start.
    same_line_at(row_x + avail - kPatchBrowseW - kPatchClearW - 8.0f);
    if (ImGui::Button("Browse...", ImVec2(kPatchBrowseW, kPatchButtonH)) &&
        launcher_pick_file("Select ROM patch", kRomPatchPatterns, 3, "ROM patches", g_pick_buf, sizeof g_pick_buf)) {
        launcher_model_set_rom_patch(m, g_pick_buf);
    }
    ImGui::SameLine(0.0f, 8.0f);
    // Depends on the path alone: a patch that is chosen but switched off can still be cleared.
    ImGui::BeginDisabled(s.rom_patch_path[0] == '\0');
    if (ImGui::Button("Clear", ImVec2(kPatchClearW, kPatchButtonH))) launcher_model_clear_rom_patch(m);
    ImGui::EndDisabled();

    char cut[384];
    // Cut from the left so that the file name at the end of the path stays readable; the tooltip
    // gives the full path.
    elide_left(s.rom_patch_path[0] ? s.rom_patch_path : "No patch selected", ImGui::GetContentRegionAvail().x, cut,
               sizeof cut);
    ui_text_colored(th.text_muted, cut);
    if (s.rom_patch_path[0]) ui_hover_text(s.rom_patch_path);
    if (m->rom_patch_note && *m->rom_patch_note) ui_text_wrapped_colored(th.text, m->rom_patch_note);
    if (m->rom_patch_status[0]) ui_text_wrapped_colored(th.accent, m->rom_patch_status);
    // Unlike EndPopup, EndChild is required whatever BeginChild returned, which is why that result
    // is not tested.
    ImGui::EndChild();
}
