// The built-in file browser: its state, the start folder of a request, the listing and matching rules,
// the controls, and its drawing in a popup or inside the set-up wizard.
#include "launcher/ui/launcher_file_browser.h"

#include "launcher/launcher_text.h"
#include "launcher/ui/launcher_file_request.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Lets the player pick a game, BIOS or toolchain file without a desktop file picker. The state is
// one global BuiltinPicker: open_builtin_file_picker resets and fills it, and the controls and the
// drawing then work on it until a file is used or the browser is cancelled. While it is open the
// folder is read afresh in each drawn frame, filtered by builtin_picker_matches. Clicking a file
// merely fills the File field; builtin_picker_use_selected checks that text and hands it to
// apply_picked_file. The contents are drawn the same way in a popup or inside the wizard.
constexpr const char* kSubtitle = "Built-in browser (no desktop file-picker service required)";
constexpr const char* kFolderMissing = "That folder does not exist or cannot be opened.";
constexpr const char* kFolderUnreadable = "Unable to open this folder.";
constexpr const char* kFolderPrefix = "[Folder] ";
constexpr float kPopupWidth = 720.0f;
constexpr float kFolderFieldWidth = 500.0f;
constexpr float kListHeight = 300.0f;

// By kind: the default title, the popup's name and the refusal of "Use selected file".
struct KindTexts {
    const char* title;
    // ImGui does not display what follows "##" but counts it in the ID, so this popup cannot be
    // confused with another one that has the same visible title.
    const char* popup;
    const char* refusal;
};
constexpr KindTexts kGameTexts = {"Select game file", "Select game file##builtin",
                                  "Select an existing file matching this game's file types."};
constexpr KindTexts kBiosTexts = {"Select BIOS file", "Select BIOS file##builtin",
                                  "Select an existing BIOS image (.bin / .rom)."};
constexpr KindTexts kToolchainTexts = {"Select toolchain zip", "Select toolchain zip##builtin",
                                       "Select an existing toolchain .zip archive."};

// The size of the model's field a chosen file of the kind is kept in.
size_t target_capacity(int kind) {
    // sizeof needs just the member's type, so no model object is involved. The browser's own
    // buffer may differ in size from these fields, which is why the target is measured separately.
    // Any other kind counts as a game file, as in texts_for.
    switch (kind) {
    case kPickBiosFile: return sizeof(RirazaLauncherCSettings::bios_path);
    case kPickToolchainZip: return sizeof(LauncherModel::toolchain_zip_path);
    default: return sizeof(LauncherModel::rom_path);
    }
}

const KindTexts& texts_for(int kind) {
    switch (kind) {
    case kPickBiosFile: return kBiosTexts;
    case kPickToolchainZip: return kToolchainTexts;
    default: return kGameTexts;
    }
}

// The single browser state: opening a new request replaces the previous one, so two requests
// cannot be open together.
BuiltinPicker g_rom_picker{};

// Folds the ASCII letters alone and leaves other bytes, such as those of UTF-8 names, unchanged.
// "GAME.Bin" becomes "game.bin".
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The error_code overload makes an unreadable or malformed path count as no file instead of
// throwing. A link to a regular file is accepted.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// An unset variable and an empty one give the same result, and a null pointer never reaches
// std::string.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Asking for the working folder can fail, for example when it has been deleted; the result is then
// empty.
std::string current_folder() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// The file a request starts from, when it names one that exists.
std::string start_file(const LauncherModel* m, int kind) {
    std::string candidate;
    if (kind == kPickBiosFile) {
        if (m && m->settings.bios_path[0]) candidate = m->settings.bios_path;
    } else if (kind == kPickToolchainZip) {
        if (m && m->toolchain_zip_path[0]) candidate = m->toolchain_zip_path;
    } else {
        if (m && m->rom_path[0]) candidate = m->rom_path;
        // The hint from the environment is consulted for game files alone, and only when the
        // model's path is empty or no longer names a file.
        if (!is_regular_file(candidate)) candidate = env("RIRAZA_DISC_HINT");
    }
    return is_regular_file(candidate) ? candidate : std::string();
}

// Where a request starts without a file: the folder of the packaged program, else home, else here.
std::string start_folder() {
    const std::string image = env("RIRAZA_APPIMAGE_PATH");
    if (!image.empty()) {
        // A bare file name has no parent, which gives an empty string; the search then goes on to
        // the home folder.
        const std::string parent = fs::path(image).parent_path().string();
        std::error_code ec;
        if (!parent.empty() && fs::exists(parent, ec)) return parent;
    }
    const std::string home = env("HOME");
    // Home is returned without a check; open_builtin_file_picker falls back to the working folder
    // if it is not a directory.
    if (!home.empty()) return home;
    return current_folder();
}

// The chosen file belonged to the folder being left and the message to the last action, so both
// are cleared.
void set_dir(const std::string& dir) {
    safe_copy(g_rom_picker.dir, dir.c_str());
    g_rom_picker.selected[0] = '\0';
    g_rom_picker.message[0] = '\0';
}

// Inside the wizard there is no popup of the browser's own, and closing the current one there
// could hit somebody else's.
void close_picker(bool in_popup) {
    g_rom_picker.open = false;
    if (in_popup) ImGui::CloseCurrentPopup();
}

}  // namespace

const BuiltinPicker& builtin_picker() { return g_rom_picker; }

// Changes the kind without opening anything or touching the other fields.
void builtin_picker_note_kind(int kind) { g_rom_picker.kind = kind; }

void open_builtin_file_picker(LauncherModel* m, int kind, const char* title, const char* const* patterns, int count,
                              const char* description, bool inline_in_wizard) {
    BuiltinPicker& p = g_rom_picker;
    // Starting from a fresh value drops the patterns, message and selection of the previous
    // request.
    p = BuiltinPicker{};
    p.open = true;
    p.kind = kind;
    p.inline_in_wizard = inline_in_wizard;
    safe_copy(p.title, (title && *title) ? title : texts_for(kind).title);
    if (patterns && count > 0) {
        for (int i = 0; i < count; ++i) {
            // Null entries are skipped, as a string cannot be built from a null pointer.
            if (patterns[i]) p.patterns.emplace_back(patterns[i]);
        }
    }
    if (description) p.description = description;

    std::string start = start_file(m, kind);
    if (start.empty()) start = start_folder();
    // A file is split into selection and folder: "/games/a.cue" is selected and "/games" is
    // listed. A relative name without a folder leaves an empty parent, and the next check replaces
    // it with the working folder.
    if (is_regular_file(start)) {
        safe_copy(p.selected, start.c_str());
        start = fs::path(start).parent_path().string();
    }
    if (!is_directory(start)) start = current_folder();
    safe_copy(p.dir, start.c_str());
    p.focus_file = true;
}

bool builtin_picker_matches(const char* path) {
    const BuiltinPicker& p = g_rom_picker;
    if (p.patterns.empty()) return true;
    // The file name alone is compared, in lower case, so folder names and letter case do not
    // affect the match.
    const std::string name = lower(fs::path(path ? path : "").filename().string());
    for (const std::string& raw : p.patterns) {
        const std::string pattern = lower(raw);
        if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
        // A star is a wildcard at the front only. "*.bin" leaves ".bin", which must end the name:
        // "game.bin" has 8 characters, so the comparison starts at 4. The length test keeps that
        // subtraction from wrapping on shorter names.
        if (pattern[0] == '*') {
            const std::string rest = pattern.substr(1);
            if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0) {
                return true;
            }
        }
        if (name == pattern) return true;
    }
    return false;
}

std::vector<BuiltinPickerEntry> builtin_picker_list() {
    BuiltinPicker& p = g_rom_picker;
    std::vector<BuiltinPickerEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(p.dir, ec);
    if (ec) {
        // A message already present is kept, so the more exact one from
        // builtin_picker_enter_folder is not overwritten a moment later. A folder closed by its
        // permissions just lists as empty.
        if (ec != std::errc::permission_denied && !p.message[0]) safe_copy(p.message, kFolderUnreadable);
        return entries;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // An error part-way ends the listing, and the entries read so far are still shown.
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code type_ec;
        fs::file_status status = entry.symlink_status(type_ec);
        if (type_ec) continue;
        // A link, or an entry whose type the folder does not record, is asked after the file it names.
        if (fs::is_symlink(status) || status.type() == fs::file_type::unknown || status.type() == fs::file_type::none) {
            status = entry.status(type_ec);
            // A link whose target is gone is left out, as it could be neither entered nor used.
            if (type_ec || !fs::exists(status)) continue;
        }
        const bool folder = fs::is_directory(status);
        const std::string path = entry.path().string();
        // Folders bypass the patterns; otherwise a filter such as "*.bin" would hide the way to
        // the files.
        if (folder || builtin_picker_matches(path.c_str())) entries.push_back({path, folder});
    }
    // Folders come before files, and each group is sorted by name without regard to ASCII case.
    std::sort(entries.begin(), entries.end(), [](const BuiltinPickerEntry& a, const BuiltinPickerEntry& b) {
        if (a.folder != b.folder) return a.folder;
        return lower(fs::path(a.path).filename().string()) < lower(fs::path(b.path).filename().string());
    });
    return entries;
}

// The text field edits p.dir in place and the listing reads it from there, so just the message is
// set. A wrong path stays in the field for correction.
void builtin_picker_enter_folder() {
    BuiltinPicker& p = g_rom_picker;
    if (is_directory(p.dir)) {
        p.message[0] = '\0';
    } else {
        safe_copy(p.message, kFolderMissing);
    }
}

void builtin_picker_up() {
    std::string dir = g_rom_picker.dir;
    // "/games/" names the same folder as "/games": its parent is "/", not "/games".
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string parent = fs::path(dir).parent_path().string();
    // The root is its own parent, so Up stays there. A relative name such as "games" has no parent
    // and leaves the folder unchanged.
    if (!parent.empty()) set_dir(parent);
}

void builtin_picker_home() {
    const std::string home = env("HOME");
    if (!home.empty()) set_dir(home);
}

void builtin_picker_choose(const BuiltinPickerEntry& entry) {
    BuiltinPicker& p = g_rom_picker;
    const size_t capacity = entry.folder ? sizeof p.dir : sizeof p.selected;
    // Checked before copying, so that a path too long for its buffer gives a message and leaves
    // the folder and selection as they were.
    if (!launcher_path_fits(entry.path.c_str(), capacity)) {
        safe_copy(p.message, launcher_path_too_long_message(entry.path.size(), capacity).c_str());
    } else if (entry.folder) {
        set_dir(entry.path);
    } else {
        safe_copy(p.selected, entry.path.c_str());
        p.message[0] = '\0';
    }
}

void builtin_picker_set_folder(const char* path) { safe_copy(g_rom_picker.dir, path); }

void builtin_picker_set_selected(const char* path) { safe_copy(g_rom_picker.selected, path); }

bool builtin_picker_use_selected(LauncherModel* m) {
    BuiltinPicker& p = g_rom_picker;
    // The field can be typed into freely, so existence and pattern are checked here even though
    // the list was already filtered.
    if (!is_regular_file(p.selected) || !builtin_picker_matches(p.selected)) {
        safe_copy(p.message, texts_for(p.kind).refusal);
        return false;
    }
    const size_t capacity = target_capacity(p.kind);
    // The path fitted the browser's buffer but must also fit the model's field for this kind.
    if (!launcher_path_fits(p.selected, capacity)) {
        safe_copy(p.message, launcher_path_too_long_message(std::strlen(p.selected), capacity).c_str());
        return false;
    }
    if (m) apply_picked_file(m, p.kind, p.selected);
    // Every refusal above returns with open still set, so the browser stays up showing its
    // message.
    p.open = false;
    return true;
}

void builtin_picker_cancel() { g_rom_picker.open = false; }

void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme& th, bool in_popup) {
    BuiltinPicker& p = g_rom_picker;
    ui_text_colored(th.accent_strong, p.title);
    ui_text_colored(th.text_muted, kSubtitle);
    if (!p.description.empty()) ImGui::TextColored(ui_color(th.text_muted), "Showing: %s", p.description.c_str());
    ui_spacer(6.0f);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Folder");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kFolderFieldWidth);
    if (ImGui::InputText("##builtin_picker_directory", p.dir, sizeof p.dir, ImGuiInputTextFlags_EnterReturnsTrue)) {
        builtin_picker_enter_folder();
    }
    if (ImGui::Button("Up", ImVec2(82.0f, 30.0f))) builtin_picker_up();
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82.0f, 30.0f))) builtin_picker_home();

    // Read after the folder controls, so a click on Up or Home shows the new folder in the same
    // frame. It is a separate list, so entering a folder from the loop below does not disturb the
    // iteration.
    const std::vector<BuiltinPickerEntry> entries = builtin_picker_list();
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0.0f, kListHeight), true);
    for (const BuiltinPickerEntry& e : entries) {
        const std::string name = fs::path(e.path).filename().string();
        // The full path after "##" is not shown but gives the row its own ID.
        const std::string label = (e.folder ? kFolderPrefix + name : name) + "##" + e.path;
        if (ImGui::Selectable(label.c_str(), !e.folder && e.path == p.selected)) builtin_picker_choose(e);
    }
    ImGui::EndChild();

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("File");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // SetKeyboardFocusHere acts on the next widget, the File field. The flag is cleared at once so
    // that the focus is not taken again in later frames.
    if (p.focus_file) {
        ImGui::SetKeyboardFocusHere();
        p.focus_file = false;
    }
    ImGui::InputText("##builtin_picker_selected", p.selected, sizeof p.selected);
    if (p.message[0]) ui_text_colored(th.warn, p.message);
    ui_spacer(6.0f);

    // The order of the conditions matters: the file is used only on a press, and the popup closes
    // only if that succeeded.
    if (ImGui::Button("Use selected file", ImVec2(180.0f, 34.0f)) && builtin_picker_use_selected(m) && in_popup) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110.0f, 34.0f))) close_picker(in_popup);
}

void draw_builtin_picker_dialog(LauncherModel* m, const LauncherTheme& th) {
    const BuiltinPicker& p = g_rom_picker;
    // An inline request is drawn by whoever calls draw_builtin_rom_picker_contents, so no popup
    // may open for it here.
    if (!p.open || p.inline_in_wizard) return;
    const char* name = texts_for(p.kind).popup;
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Centred in each frame rather than once, because the height changes with the description and
    // message lines; the window cannot be moved by hand either.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(kPopupWidth, 0.0f), ImVec2(kPopupWidth, FLT_MAX));
    if (!ImGui::BeginPopupModal(name, nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings)) {
        return;
    }
    draw_builtin_rom_picker_contents(m, th, true);
    ImGui::EndPopup();
}
