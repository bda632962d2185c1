/*
 * Draws the launcher's mod pages and the lobby's mod list with ImGui, reading features, packages
 * and options anew from the provider's callbacks as it draws. draw_mod_pages picks the features or
 * the packages page; both show a list beside a detail pane, joined by a selected index in the
 * model. Option rows from both pages and the lobby meet in draw_option_row, which draws the widget
 * for the option's type and passes a changed value to the caller's closure. Writes go back to the
 * provider through mod_mutate. Unfinished typing lives in s_mods; selection, search text and note
 * live in the model.
 */
#include "launcher/ui/launcher_mod_screens.h"

#include "launcher/link_open.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_text.h"
#include "launcher/ui/launcher_lobby.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_web_link.h"
#include "launcher/ui/launcher_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Size shared by draw_option_row's value array and the text edit buffer. set_value and the integer
// field write through a bare pointer with this size, so a value buffer passed to the option
// widgets must have at least this many bytes.
constexpr size_t kValueBuffer = 128;
constexpr size_t kPickerBuffer = 1024;
constexpr float kSearchWidth = 300.0f;
constexpr float kFeatureListWidth = 330.0f;
constexpr float kFeatureRowHeight = 44.0f;
constexpr float kPackageListWidth = 300.0f;
constexpr float kPackageRowHeight = 52.0f;
constexpr size_t kPackageLabelChars = 195;
constexpr float kOptionFieldX = 260.0f;
constexpr float kOptionFieldWidth = 230.0f;
constexpr float kVersionComboWidth = 170.0f;
constexpr float kRemoveButtonWidth = 110.0f;
constexpr float kLobbyOptionIndent = 24.0f;
// Serves as the dialog's title and as its ImGui id, so OpenPopup and BeginPopupModal must be given
// the same string.
constexpr const char* kRemoveDialog = "Remove mod package?";

// The widgets that keep an edit between frames: the text field being typed into (its ImGui id and
// buffer), and per integer field the value being edited and the option text it was last taken from.
struct IntegerEdit {
    int64_t value = 0;
    // Starts empty, so the first frame of a field whose option text is not empty differs from it
    // and loads the value from that text.
    std::string text;
};
struct ModScreens {
    // Zero means that no text field is being edited.
    ImGuiID text_owner = 0;
    // One buffer serves the text fields in turn: draw_mod_text_option refills it from the option
    // for any field that is not the owner.
    char text_edit[kValueBuffer] = "";
    // Keyed by the id ImGui computes from the window and the pushed ids, so the same option drawn
    // in two windows has two entries. Entries are not erased; a field that comes back finds its
    // old one and reloads it if the option text has changed since.
    std::unordered_map<ImGuiID, IntegerEdit> integer_edits;
};
ModScreens s_mods;

using ChoiceFetch = std::function<int(int index, RirazaLauncherCModChoice* out)>;

// Turns a fixed-size character field into a string without relying on a terminator: a char[4]
// filled with "abcd" gives four characters, and "ab" followed by a zero gives two.
template <size_t N>
std::string text_of(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

void set_value(char* value, const char* text) { safe_copy(value, kValueBuffer, text); }

// The widget of the option's type; true when the value buffer holds a new value.
bool draw_option_widget(const RirazaLauncherCModOption& o, char* value, const ChoiceFetch& choices) {
    // Writes to the value buffer only when it returns true, so on false the buffer still holds the
    // option's current text. The widget ids inside are the same for every option and rely on the
    // id pushed by draw_option_row to stay apart.
    const std::string label = text_of(o.label);
    switch (o.type) {
    case RIRAZA_MOD_OPTION_BOOLEAN: {
        // Only the exact text "true" ticks the box; an empty value, "1" or "True" shows it
        // unticked until the player clicks, which then stores "true".
        bool on = std::strcmp(value, "true") == 0;
        if (!ImGui::Checkbox(label.c_str(), &on)) return false;
        set_value(value, on ? "true" : "false");
        return true;
    }
    case RIRAZA_MOD_OPTION_CHOICE: {
        ImGui::TextUnformatted(label.c_str());
        ImGui::SameLine(kOptionFieldX);
        ImGui::SetNextItemWidth(kOptionFieldWidth);
        // The preview names the chosen entry; a value no choice holds is shown as it is.
        std::string preview = value;
        for (int i = 0; i < o.choice_count; ++i) {
            RirazaLauncherCModChoice c{};
            // An entry the callback cannot deliver is skipped and does not end the search. The
            // compare stops at the field's size, so a choice value that fills its field without a
            // terminator is still read within bounds.
            if (!choices(i, &c) || std::strncmp(c.value, value, sizeof c.value) != 0) continue;
            preview = c.label[0] ? text_of(c.label) : text_of(c.value);
            break;
        }
        bool changed = false;
        if (ImGui::BeginCombo("##choice", preview.c_str())) {
            for (int i = 0; i < o.choice_count; ++i) {
                RirazaLauncherCModChoice c{};
                if (!choices(i, &c)) continue;
                const bool current = std::strncmp(c.value, value, sizeof c.value) == 0;
                // The index keeps entries with equal labels apart, since ImGui would otherwise
                // derive one id for both.
                ImGui::PushID(i);
                if (ImGui::Selectable(text_of(c.label).c_str(), current)) {
                    // The entry's value is stored, not its label. Picking the entry that is
                    // already current also counts as a change and reaches the provider again.
                    set_value(value, text_of(c.value).c_str());
                    changed = true;
                }
                if (current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        return changed;
    }
    case RIRAZA_MOD_OPTION_TEXT:
        return draw_mod_text_option(o, value);
    // Any type other than the three above, including one this switch does not know, is drawn as an
    // integer field.
    default:
        return draw_mod_integer_option(o, value);
    }
}

void draw_section_heading(const LauncherTheme& th, const char* text) {
    ImGui::Spacing();
    ui_text_colored(th.accent, text);
    ImGui::Separator();
}

// An option row of either page: the widget, its tooltip, and the change handed to `apply`.
void draw_option_row(LauncherModel* m, const RirazaLauncherCModOption& o, bool honour_disabled,
                     const ChoiceFetch& choices, const std::function<void(const char* value)>& apply) {
    // Makes the widgets' fixed names such as "##choice" and "##text" unique per option. The keys
    // of the integer edits depend on it too, so a changed id here starts a fresh edit.
    ImGui::PushID(text_of(o.id).c_str());
    char value[kValueBuffer];
    // The widget works on a copy, so the option keeps the provider's text while the row is drawn;
    // the text and integer fields compare or reload from it.
    safe_copy_field(value, o.value);
    // Package options pass false for honour_disabled and stay editable whatever their disabled
    // flag says; feature options pass true.
    const bool disabled = honour_disabled && o.disabled;
    if (disabled) ImGui::BeginDisabled();
    const bool changed = draw_option_widget(o, value, choices);
    if (o.description[0]) ui_hover_text(text_of(o.description).c_str());
    if (disabled) ImGui::EndDisabled();
    // The pointer handed over refers to this function's local array, so the closure must use or
    // copy the text before it returns.
    if (changed && !disabled) apply(value);
    ImGui::PopID();
}

// The Install button of both pages.
void draw_install_button(LauncherModel* m) {
    const RirazaLauncherCModProvider* p = m->mods;
    char label[64];
    std::snprintf(label, sizeof label, "Install %s", mod_package_extension(p));
    if (!ImGui::Button(label)) return;
    // Kept in a local because the pattern list below holds a pointer into this string for as long
    // as the picker is open.
    const std::string pattern = mod_package_pattern(p);
    const char* patterns[] = {pattern.c_str()};
    char path[kPickerBuffer];
    if (launcher_pick_file("Install Mod Package", patterns, 1, mod_package_filter_description(p), path, sizeof path)) {
        mod_install_package(m, path);
    }
}

// Both pages edit the same model buffer, so a search typed on one page still applies after
// switching to the other. The pages call this before drawing their lists, so typed text filters
// them in the same frame.
void draw_search(LauncherModel* m, const char* hint) {
    ImGui::SetNextItemWidth(kSearchWidth);
    ImGui::InputTextWithHint("##mod_search", hint, m->mod_search, sizeof m->mod_search);
}

// "Source: " and the project link.
void draw_source_line(const char* name, const char* url, const LauncherTheme& th) {
    // Without a link the whole line is left out, even if a name is given; a link without a name is
    // shown as "Project page".
    if (!url || !*url) return;
    ui_text_colored(th.text_muted, "Source: ");
    ImGui::SameLine(0.0f, 0.0f);
    draw_web_link((name && *name) ? name : "Project page", url);
}

// ---- features page -------------------------------------------------------------------------------

void draw_feature_row(LauncherModel* m, const LauncherTheme& th, const ModFeatureListItem& item) {
    RirazaLauncherCModProvider* p = m->mods;
    const RirazaLauncherCModFeature& f = item.feature;
    // Two packages may hold features with the same id, so the row's id is built from the package
    // id and the feature id together.
    ImGui::PushID(text_of(f.package_id).c_str());
    ImGui::PushID(text_of(f.id).c_str());
    // The checkbox flips this copy only. What the box shows next frame comes from the provider
    // again, so a change it did not take shows as unticked or ticked as before.
    bool on = f.enabled != 0;
    const std::string name = text_of(f.name);
    if (ImGui::Checkbox("##enabled", &on)) {
        // The closure captures locals by reference, here and in the other calls, so mod_mutate has
        // to run it before returning and must not store it.
        mod_mutate(m, p->feature_enable, [&] { return p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0); });
    }
    ui_hover_text(((f.enabled ? "Disable " : "Enable ") + name).c_str());
    if (f.has_diagnostic) {
        ImGui::SameLine();
        ui_text_colored(th.warn, "!");
        if (f.diagnostic[0]) ui_hover_text(text_of(f.diagnostic).c_str());
    }
    ImGui::SameLine();
    const std::string package = f.package_name[0] ? text_of(f.package_name) : text_of(f.package_id);
    // Gives a two-line row, for example "Widescreen" above "Display Pack  1.2"; the two spaces are
    // left out when there is no version.
    const std::string label =
        name + "\n" + package + (f.package_version[0] ? "  " : "") + text_of(f.package_version);
    if (ImGui::Selectable(label.c_str(), item.index == m->mod_feature_selected, 0, ImVec2(0.0f, kFeatureRowHeight))) {
        // Stores the provider's index and not the row's place in the filtered list, because
        // draw_feature_detail passes it straight to feature_get. A search that hides rows
        // therefore does not shift the selection.
        m->mod_feature_selected = item.index;
    }
    ImGui::PopID();
    ImGui::PopID();
}

void draw_feature_list(LauncherModel* m, const LauncherTheme& th, const std::vector<ModFeatureListItem>& list,
                       int count) {
    if (list.empty()) {
        // The count is the unfiltered total, which separates a search without hits from an
        // installation without features.
        ui_text_colored(th.text_muted, count != 0 ? "No matching features." : "No mod features installed.");
        return;
    }
    // Cuts the list into runs of equal group names. Groups A, A, B give the runs 0 to 2 and 2 to
    // 3. Members of a group must stand next to each other in the list, or the group gets a second
    // header with the same id. The first item matches itself, so each run has at least one item
    // and the loop moves on.
    for (size_t start = 0; start < list.size();) {
        size_t end = start;
        while (end < list.size() && std::strncmp(list[end].feature.group, list[start].feature.group,
                                                 sizeof list[start].feature.group) == 0) {
            ++end;
        }
        const std::string group = text_of(list[start].feature.group);
        // The ungrouped run gets an id of its own, which keeps it apart from a group that is
        // really named "General".
        ImGui::PushID(group.empty() ? "##general" : group.c_str());
        // Set again each frame while there is search text, so hits cannot stay hidden in a header
        // the player had closed.
        if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
        if (ImGui::CollapsingHeader(group.empty() ? "General" : group.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
            for (size_t i = start; i < end; ++i) draw_feature_row(m, th, list[i]);
        }
        ImGui::PopID();
        start = end;
    }
}

void draw_resource_row(LauncherModel* m, const LauncherTheme& th, const RirazaLauncherCModFeature& f,
                       const RirazaLauncherCModResource& r) {
    RirazaLauncherCModProvider* p = m->mods;
    ImGui::PushID(text_of(r.id).c_str());
    const std::string label = text_of(r.label);
    ImGui::TextUnformatted(label.c_str());
    if (r.description[0]) ImGui::TextWrapped("%s", text_of(r.description).c_str());
    ui_text_colored(r.ok ? th.focus : th.warn, r.status[0] ? text_of(r.status).c_str() : "Not selected");
    const std::string path = text_of(r.path);
    if (!path.empty()) {
        ImGui::SameLine();
        // The row shows just the last part of the path; the full path is in the tooltip.
        ui_text_colored(th.text_muted, mod_path_base_name(path.c_str()));
        ui_hover_text(path.c_str());
    }
    const bool folder = mod_resource_is_folder(r);
    const char* button = folder ? (path.empty() ? "Select folder" : "Change folder")
                                : (path.empty() ? "Select file" : "Change file");
    if (ImGui::Button(button)) {
        char chosen[kPickerBuffer];
        bool picked = false;
        if (folder) {
            picked = launcher_pick_folder(label.c_str(), chosen, sizeof chosen) == 1;
        } else {
            const std::vector<std::string> patterns = mod_resource_patterns(r.file_patterns);
            // Holds pointers into the strings of patterns, which must stay unchanged until the
            // picker returns. With no patterns the picker gets a null list and a count of zero.
            std::vector<const char*> list;
            for (const std::string& s : patterns) list.push_back(s.c_str());
            const std::string description = text_of(r.file_description);
            picked = launcher_pick_file(label.c_str(), list.empty() ? nullptr : list.data(),
                                        static_cast<int>(list.size()),
                                        description.empty() ? nullptr : description.c_str(), chosen, sizeof chosen);
        }
        if (picked) {
            // The success note is set only if the provider took the path; a cancelled picker
            // changes nothing.
            if (mod_mutate(m, p->feature_resource_set_path,
                           [&] { return p->feature_resource_set_path(p->context, f.package_id, f.id, r.id, chosen); })) {
                char note[sizeof m->mod_note];
                std::snprintf(note, sizeof note, "%s verified. Changes apply on PLAY.", label.c_str());
                mod_note_set(m, note);
            }
        }
    }
    ImGui::PopID();
}

void draw_feature_detail(LauncherModel* m, const LauncherTheme& th, int count) {
    RirazaLauncherCModProvider* p = m->mods;
    RirazaLauncherCModFeature f{};
    // Testing the count first avoids asking for a feature when there are none. An index that no
    // longer names a feature makes feature_get fail, and the hint is shown instead of stale
    // details.
    if (count < 1 || !p->feature_get(p->context, m->mod_feature_selected, &f)) {
        ui_text_colored(th.text_muted, "Install or select a feature to configure it.");
        return;
    }
    ui_text_colored(th.focus, text_of(f.name).c_str());
    if (f.group[0]) {
        ImGui::SameLine();
        ui_text_colored(th.text_muted, text_of(f.group).c_str());
    }
    const std::string package = f.package_name[0] ? text_of(f.package_name) : text_of(f.package_id);
    ui_text_colored(th.text_muted, ("From " + package + (f.package_version[0] ? " " : "") + text_of(f.package_version))
                                       .c_str());
    if (f.author[0]) draw_linkified_mod_author(text_of(f.author).c_str(), f.author_links, f.author_link_count, th);
    draw_source_line(text_of(f.source_name).c_str(), text_of(f.source_url).c_str(), th);
    if (f.description[0]) ImGui::TextWrapped("%s", text_of(f.description).c_str());
    ImGui::Spacing();

    if (f.camera_controls) {
        ImGui::Separator();
        ui_text_colored(th.accent, "3D camera controls");
        ImGui::TextWrapped("%s", f.enabled ? "This mod adds live camera input. Review the current right-stick and "
                                             "keyboard bindings before playing."
                                           : "Enable this feature to expose its camera bindings on the Controller "
                                             "page.");
        // The enabled test comes first, so the button is not even drawn while the feature is off.
        if (f.enabled && ImGui::Button("Review Camera Bindings")) launcher_model_open_config(m, 0);
    }

    // This section is optional for a provider. The setter is required as well as the two readers,
    // because the button in each row calls it.
    if (p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path) {
        const int resources = p->feature_resource_count(p->context, f.package_id, f.id);
        if (resources > 0) {
            ImGui::Separator();
            ui_text_colored(th.accent, "Required owner files");
            for (int i = 0; i < resources; ++i) {
                RirazaLauncherCModResource r{};
                if (p->feature_resource_get(p->context, f.package_id, f.id, i, &r)) draw_resource_row(m, th, f, r);
            }
        }
    }

    if (f.diagnostic[0]) {
        // The flag decides the colour only; the text is shown whenever there is some.
        ui_text_wrapped_colored(f.has_diagnostic ? th.warn : th.text_muted, text_of(f.diagnostic).c_str());
    }

    if (p->diagnostic_count && p->diagnostic_get) {
        const int diagnostics = p->diagnostic_count(p->context, f.package_id, f.id);
        if (diagnostics > 0) {
            ui_text_colored(th.accent, "Validation");
            ImGui::Separator();
            for (int i = 0; i < diagnostics; ++i) {
                RirazaLauncherCModDiagnostic d{};
                if (!p->diagnostic_get(p->context, f.package_id, f.id, i, &d)) continue;
                ImGui::PushID(i);
                ui_text_wrapped_colored(d.severity == RIRAZA_MOD_SEVERITY_WARNING ? th.warn : th.text_muted,
                                        text_of(d.message).c_str());
                if (d.resource[0]) ui_text_colored(th.text_muted, ("Resource: " + text_of(d.resource)).c_str());
                if (d.other_feature[0]) {
                    const std::string other = text_of(d.other_package);
                    ui_text_colored(th.text_muted, ("Also involved: " + other + (other.empty() ? "" : " / ") +
                                                    text_of(d.other_feature))
                                                       .c_str());
                }
                ImGui::PopID();
            }
        }
    }

    if (f.option_count > 0) {
        ImGui::Separator();
        // Tracks the group of the last option drawn, so a heading appears where the group changes.
        // The groups "", "Video", "Video", "" give no heading, "Video", nothing, then
        // "Configuration".
        std::string heading;
        for (int i = 0; i < f.option_count; ++i) {
            RirazaLauncherCModOption o{};
            if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o)) continue;
            // Options before the first grouped one stand under no heading.
            if (text_of(o.group) != heading) {
                heading = text_of(o.group);
                draw_section_heading(th, heading.empty() ? "Configuration" : heading.c_str());
            }
            draw_mod_feature_option(m, f, o);
        }
    }
}

// ---- packages page -------------------------------------------------------------------------------

void draw_package_list(LauncherModel* m, const LauncherTheme& th, bool feature_mode) {
    RirazaLauncherCModProvider* p = m->mods;
    const int count = p->package_count(p->context);
    bool drawn = false;
    for (int i = 0; i < count; ++i) {
        RirazaLauncherCModPackage pkg{};
        // The index stays the provider's own, with skipped packages counted, so it can be stored
        // as the selection and handed back to package_get.
        if (!p->package_get(p->context, i, &pkg) || !mod_text_matches(m->mod_search, pkg)) continue;
        ImGui::PushID(i);
        std::string label = text_of(pkg.name) + "\n" + text_of(pkg.version);
        // With feature support, switching on and off happens per feature, so the package's own
        // state is left out here, as is the checkbox in the detail pane.
        if (!feature_mode) label += std::string("  ") + (pkg.enabled ? "[enabled]" : "[disabled]");
        // Counts bytes of the whole label, line break included, and cuts from the end, so a very
        // long name pushes out the version and state first.
        if (label.size() > kPackageLabelChars) label.resize(kPackageLabelChars);
        if (ImGui::Selectable(label.c_str(), i == m->mod_package_selected, 0, ImVec2(0.0f, kPackageRowHeight))) {
            m->mod_package_selected = i;
        }
        if (pkg.has_warning) ui_text_wrapped_colored(th.warn, text_of(pkg.warning).c_str());
        ImGui::PopID();
        drawn = true;
    }
    if (!drawn) ui_text_colored(th.text_muted, "No matching packages.");
}

void draw_remove_dialog(LauncherModel* m, const RirazaLauncherCModPackage& pkg) {
    RirazaLauncherCModProvider* p = m->mods;
    // Called each frame by the detail pane; it draws nothing until the Remove button has opened
    // the popup. EndPopup may be called only after this returned true.
    if (!ImGui::BeginPopupModal(kRemoveDialog, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("Remove %s %s from this installation?", text_of(pkg.name).c_str(), text_of(pkg.version).c_str());
    if (ImGui::Button("Cancel", ImVec2(kRemoveButtonWidth, 0.0f))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("Remove", ImVec2(kRemoveButtonWidth, 0.0f))) {
        // Steps the selection back after a successful removal, since the removed package may have
        // been the last: with index 3 of 0 to 3 selected, index 2 is still valid. At index 0 it
        // stays there, and the detail pane shows its hint if no package is left.
        if (mod_mutate(m, p->remove, [&] { return p->remove(p->context, pkg.id, pkg.version); }) &&
            m->mod_package_selected > 0) {
            --m->mod_package_selected;
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_package_options(LauncherModel* m, const LauncherTheme& th, const RirazaLauncherCModPackage& pkg) {
    RirazaLauncherCModProvider* p = m->mods;
    // A provider without option_get simply has no package options.
    if (!p->option_get) return;
    std::string heading;
    for (int i = 0; i < pkg.option_count; ++i) {
        RirazaLauncherCModOption o{};
        if (!p->option_get(p->context, pkg.id, i, &o)) continue;
        if (m->mod_search[0]) {
            // An option is found by its label, description and group, or by the package's id and author.
            RirazaLauncherCModPackage probe = pkg;
            // mod_text_matches works on packages, so the option's texts are put into a copy of
            // one. Copying afresh for each option keeps pkg intact for the calls below.
            safe_copy_field(probe.name, o.label);
            std::snprintf(probe.description, sizeof probe.description, "%s %s", text_of(o.description).c_str(),
                          text_of(o.group).c_str());
            if (!mod_text_matches(m->mod_search, probe)) continue;
        }
        // Runs after the search filter, so a group whose options are all filtered out gets no
        // heading.
        if (text_of(o.group) != heading) {
            heading = text_of(o.group);
            draw_section_heading(th, heading.empty() ? "General" : heading.c_str());
        }
        const ChoiceFetch choices = [&](int index, RirazaLauncherCModChoice* out) {
            // Without the callback each fetch reports failure; a choice option then shows its raw
            // value and an empty list.
            return p->choice_get ? p->choice_get(p->context, pkg.id, o.id, index, out) : 0;
        };
        draw_option_row(m, o, false, choices, [&](const char* value) {
            mod_mutate(m, p->set_option, [&] { return p->set_option(p->context, pkg.id, o.id, value); });
        });
    }
}

void draw_package_detail(LauncherModel* m, const LauncherTheme& th, bool feature_mode) {
    RirazaLauncherCModProvider* p = m->mods;
    RirazaLauncherCModPackage pkg{};
    // Everything below draws from this copy. A change made by one of the widgets shows up when the
    // next frame reads the package again.
    if (!p->package_get(p->context, m->mod_package_selected, &pkg)) {
        ui_text_colored(th.text_muted, "Install or select a package to configure it.");
        return;
    }
    ui_text_colored(th.focus, text_of(pkg.name).c_str());
    ImGui::SameLine();
    ui_text_colored(th.text_muted, text_of(pkg.version).c_str());
    if (pkg.author[0]) {
        draw_linkified_mod_author(text_of(pkg.author).c_str(), pkg.author_links, pkg.author_link_count, th);
    }
    if (pkg.description[0]) ImGui::TextWrapped("%s", text_of(pkg.description).c_str());
    draw_source_line(text_of(pkg.source_name).c_str(), text_of(pkg.source_url).c_str(), th);
    if (pkg.license[0]) ui_text_colored(th.text_muted, ("License: " + text_of(pkg.license)).c_str());
    ImGui::Spacing();

    // Tells whether something already stands on the control row. SameLine is called only then;
    // otherwise the next control would be pulled up beside the text above.
    bool line_started = false;
    if (!feature_mode) {
        bool on = pkg.enabled != 0;
        if (ImGui::Checkbox("Enabled", &on)) {
            mod_mutate(m, p->enable, [&] { return p->enable(p->context, pkg.id, on ? 1 : 0); });
        }
        line_started = true;
    }
    // The version list needs all three callbacks and is offered only when there is more than one
    // version to choose from.
    if (p->version_count && p->version_get && p->select && p->version_count(p->context, pkg.id) > 1) {
        if (line_started) ImGui::SameLine();
        ImGui::SetNextItemWidth(kVersionComboWidth);
        const int versions = p->version_count(p->context, pkg.id);
        if (ImGui::BeginCombo("##mod_version", text_of(pkg.version).c_str())) {
            for (int i = 0; i < versions; ++i) {
                RirazaLauncherCModVersion v{};
                if (!p->version_get(p->context, pkg.id, i, &v)) continue;
                ImGui::PushID(i);
                if (ImGui::Selectable(text_of(v.version).c_str(), v.selected != 0)) {
                    mod_mutate(m, p->select, [&] { return p->select(p->context, pkg.id, v.version); });
                }
                if (v.selected) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ui_hover_text("Select an installed version (rollback)");
        line_started = true;
    }
    if (line_started) ImGui::SameLine();
    // A version in use cannot go; the disabled button says what frees it.
    ImGui::BeginDisabled(!pkg.removable);
    // OpenPopup and the BeginPopupModal in draw_remove_dialog must run at the same id level of the
    // same window. Putting a PushID around just one of them would keep the dialog from opening.
    if (ImGui::Button("Remove")) ImGui::OpenPopup(kRemoveDialog);
    ImGui::EndDisabled();
    if (!pkg.removable) {
        ImGui::SameLine();
        ui_text_colored(th.text_muted, "To remove it, turn off its features first.");
    }
    draw_remove_dialog(m, pkg);
    ImGui::Separator();
    // With feature support, options are set per feature on the features page, so the package pane
    // leaves them out.
    if (!feature_mode) draw_package_options(m, th, pkg);
}

}  // namespace

// ---- entries -------------------------------------------------------------------------------------

void draw_mod_pages(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->mods) return;
    if (mod_provider_feature_capable(m->mods)) {
        if (ImGui::RadioButton("Features", m->mod_show_packages == 0)) m->mod_show_packages = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton("Installed packages", m->mod_show_packages == 1)) m->mod_show_packages = 1;
        ImGui::Spacing();
        // Read after the radio buttons, so a click switches the page within the same frame.
        if (m->mod_show_packages) {
            draw_mod_packages(m, th);
        } else {
            draw_mod_features(m, th);
        }
        return;
    }
    // Keeps the field in step with the page drawn, as there are no radio buttons here to set it.
    m->mod_show_packages = 1;
    draw_mod_packages(m, th);
}

bool mod_commit_for_play(LauncherModel* m) { return mod_commit_for_disc(m, launcher_model_effective_rom_path(m)); }

void draw_mod_note(const LauncherModel* m, const LauncherTheme& th) {
    if (m && m->mod_note[0]) ui_text_wrapped_colored(m->mod_note_failed ? th.warn : th.ok, m->mod_note);
}

void draw_mod_features(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !mod_provider_feature_capable(m->mods)) return;
    RirazaLauncherCModProvider* p = m->mods;
    // Taken before filtering; the list and the detail pane use it to tell "nothing installed" from
    // "nothing found".
    const int count = p->feature_count(p->context);

    draw_install_button(m);
    ImGui::SameLine();
    if (ImGui::Button("Enable all")) set_all_mod_features(m, true);
    ui_hover_text("Enable every installed mod feature");
    ImGui::SameLine();
    if (ImGui::Button("Disable all")) set_all_mod_features(m, false);
    ui_hover_text("Disable every installed mod feature");
    ImGui::SameLine();
    draw_search(m, "Search features, groups, packages...");
    draw_mod_note(m, th);

    // Built after the bulk buttons and the search box, so it works from what they changed in this
    // frame.
    const std::vector<ModFeatureListItem> list = mod_build_feature_list(m);
    if (ImGui::BeginChild("##mod_feature_list", ImVec2(kFeatureListWidth, 0.0f), true)) {
        draw_feature_list(m, th, list, count);
    }
    // ImGui requires EndChild even when BeginChild returned false, so it stands outside the if;
    // the same holds for the other panes.
    ImGui::EndChild();
    ImGui::SameLine();
    // Drawn after the list, so a feature clicked there is shown at once.
    if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0.0f, 0.0f), true)) draw_feature_detail(m, th, count);
    ImGui::EndChild();
}

void draw_mod_packages(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->mods || !m->mods->package_count || !m->mods->package_get) return;
    const bool feature_mode = mod_provider_feature_capable(m->mods);
    draw_install_button(m);
    ImGui::SameLine();
    draw_search(m, "Search mods and options...");
    draw_mod_note(m, th);
    if (ImGui::BeginChild("##mod_list", ImVec2(kPackageListWidth, 0.0f), true)) draw_package_list(m, th, feature_mode);
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##mod_detail", ImVec2(0.0f, 0.0f), true)) draw_package_detail(m, th, feature_mode);
    ImGui::EndChild();
}

// Used by the features page and by the lobby, so a change to an option row here shows in both.
// Unlike package options, a disabled feature option is greyed out and its change is not applied.
void draw_mod_feature_option(LauncherModel* m, const RirazaLauncherCModFeature& f, const RirazaLauncherCModOption& o) {
    if (!m || !m->mods) return;
    RirazaLauncherCModProvider* p = m->mods;
    const ChoiceFetch choices = [&](int index, RirazaLauncherCModChoice* out) {
        return p->feature_choice_get ? p->feature_choice_get(p->context, f.package_id, f.id, o.id, index, out) : 0;
    };
    draw_option_row(m, o, true, choices, [&](const char* value) {
        mod_mutate(m, p->feature_set_option,
                   [&] { return p->feature_set_option(p->context, f.package_id, f.id, o.id, value); });
    });
}

// Reports a change once, when the player leaves the field after editing, and not for each key.
// Typing "abc" returns false on the way; leaving the field copies "abc" to value, returns true and
// gives up ownership, and the next frame reloads the buffer from the option.
bool draw_mod_text_option(const RirazaLauncherCModOption& o, char* value) {
    ImGui::TextUnformatted(text_of(o.label).c_str());
    ImGui::SameLine(kOptionFieldX);
    ImGui::SetNextItemWidth(kOptionFieldWidth);
    // Must use the same name and id level as the InputText below, or the ownership test would
    // compare ids of different fields.
    const ImGuiID id = ImGui::GetID("##text");
    // Outside changes show until the player starts typing; then the field keeps the player's text.
    if (s_mods.text_owner != id) safe_copy_field(s_mods.text_edit, o.value);
    ImGui::InputText("##text", s_mods.text_edit, sizeof s_mods.text_edit);
    if (ImGui::IsItemActivated()) s_mods.text_owner = id;
    bool changed = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        set_value(value, s_mods.text_edit);
        changed = true;
    }
    // Clears the owner only if it is still this field, so an ownership another field has already
    // taken is not lost.
    if (ImGui::IsItemDeactivated() && s_mods.text_owner == id) s_mods.text_owner = 0;
    return changed;
}

bool draw_mod_integer_option(const RirazaLauncherCModOption& o, char* value) {
    ImGui::TextUnformatted(text_of(o.label).c_str());
    ImGui::SameLine(kOptionFieldX);
    const std::string option_value = text_of(o.value);
    // Creates the entry on first use. The reference stays valid because nothing else is added to
    // the map during this call.
    IntegerEdit& edit = s_mods.integer_edits[ImGui::GetID("##integer")];
    // The edit follows changes from outside and keeps the player's typing otherwise.
    if (edit.text != option_value) {
        // Loads with a step of 1, whereas the commit below passes the option's own step. A maximum
        // below the minimum is raised to it, so a minimum of 5 with a maximum of 0 gives the range
        // 5 to 5.
        edit.value = mod_integer_commit(mod_integer_parse(option_value.c_str(), o.min), o.min,
                                        o.max < o.min ? o.min : o.max, 1);
        edit.text = option_value;
    }
    // The field and its "-" and "+" buttons share the row's width, as ImGui's stepped fields lay out.
    const float button = ImGui::GetFrameHeight();
    const float inner = ImGui::GetStyle().ItemInnerSpacing.x;
    // With a 20 pixel button and a spacing of 4, the field gets 230 - 2 * 24 = 182 pixels. The
    // lower limit of 1 matters because ImGui reads a zero or negative width in a different way.
    ImGui::SetNextItemWidth(std::max(1.0f, kOptionFieldWidth - 2.0f * (button + inner)));
    // The null step pointers keep ImGui from drawing its own step buttons; the ones below take
    // their place and stop at the limits of the type.
    bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.value, nullptr, nullptr, "%" PRId64);
    // Both queries refer to the last item drawn, so they must come before the buttons.
    const bool active = ImGui::IsItemActive();
    const bool edited = ImGui::IsItemDeactivatedAfterEdit();
    // A step of zero or less would make the buttons do nothing or run backwards, so 1 is used.
    const int64_t step = o.step > 0 ? o.step : 1;
    ImGui::PushButtonRepeat(true);
    ImGui::SameLine(0.0f, inner);
    if (ImGui::Button("-", ImVec2(button, button))) {
        // Compares before subtracting, since signed overflow is undefined. With a step of 5 and a
        // value of INT64_MIN + 2, the test holds and the value stops at INT64_MIN. As step is at
        // least 1, the sum in the test cannot overflow; the plus button mirrors this.
        edit.value = edit.value < INT64_MIN + step ? INT64_MIN : edit.value - step;
        changed = true;
    }
    ImGui::SameLine(0.0f, inner);
    if (ImGui::Button("+", ImVec2(button, button))) {
        edit.value = edit.value > INT64_MAX - step ? INT64_MAX : edit.value + step;
        changed = true;
    }
    ImGui::PopButtonRepeat();
    // Typing sets changed while the field is active, so half-typed numbers are held back. Leaving
    // the field after an edit commits it, and a button press commits at once because the field is
    // not active then.
    if (!edited && !(changed && !active)) return false;
    edit.value = mod_integer_commit(edit.value, o.min, o.max, o.step);
    std::snprintf(value, kValueBuffer, "%lld", static_cast<long long>(edit.value));
    // Remembers the committed text, so the field is not reloaded when the provider returns the
    // same text on the next frame.
    edit.text = value;
    return true;
}

void draw_linkified_mod_author(const char* author, const RirazaLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& th) {
    if (!author || !*author) return;
    ui_text_colored(th.text_muted, "by: ");
    // The runs are pieces of the author line in order, drawn without gaps so that links and plain
    // text read as one line. The returned list lives until the loop ends, which keeps the
    // references to its runs valid.
    for (const ModAuthorRun& run : mod_author_runs(author, links, count)) {
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::PushID(&run);
        // A run whose link the launcher will not open is still shown, as plain text.
        if (!run.url.empty() && launcher_link_openable(run.url.c_str())) {
            draw_web_link(run.text.c_str(), run.url.c_str());
        } else {
            ui_text_colored(th.text_muted, run.text.c_str());
        }
        ImGui::PopID();
    }
}

void draw_lobby_mod_features(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->mods) return;
    RirazaLauncherCModProvider* p = m->mods;
    // Without the callback the count is -1: the loop does not run and the last message below is
    // shown, not the one for an empty installation.
    const int count = p->feature_count ? p->feature_count(p->context) : -1;
    int listed = 0;
    for (int i = 0; p->feature_get && i < count; ++i) {
        RirazaLauncherCModFeature f{};
        if (!p->feature_get(p->context, i, &f)) continue;
        // Such a feature is left out while it is off, so it cannot be switched on from here. It
        // does not count as listed either.
        if (!f.enabled && f.list_only_when_enabled) continue;
        ++listed;
        ImGui::PushID(text_of(f.package_id).c_str());
        ImGui::PushID(text_of(f.id).c_str());
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##en", &on)) {
            if (mod_mutate(m, p->feature_enable,
                           [&] { return p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0); })) {
                // Called only after the provider accepted the switch, so a failed attempt does not
                // report a change to the lobby.
                np_table_mods_changed(m);
            }
        }
        if (f.has_diagnostic) {
            ImGui::SameLine();
            ui_text_colored(th.warn, "!");
            if (f.diagnostic[0]) ui_hover_text(text_of(f.diagnostic).c_str());
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(text_of(f.name).c_str());
        if (f.package_name[0] || f.package_version[0]) {
            ImGui::SameLine();
            const std::string package = f.package_name[0] ? text_of(f.package_name) : text_of(f.package_id);
            ui_text_colored(th.text_muted, ("(" + package + " " + text_of(f.package_version) + ")").c_str());
        }
        // Tests the state read before the checkbox was drawn, so the options of a feature just
        // switched on appear on the next frame.
        if (f.enabled && f.option_count > 0 && p->feature_option_get) {
            ImGui::Indent(kLobbyOptionIndent);
            for (int k = 0; k < f.option_count; ++k) {
                RirazaLauncherCModOption o{};
                if (p->feature_option_get(p->context, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
            }
            ImGui::Unindent(kLobbyOptionIndent);
        }
        ImGui::Separator();
        ImGui::PopID();
        ImGui::PopID();
    }
    // Zero means the provider has no features at all; otherwise the second message covers the case
    // where all were passed over.
    if (count == 0) {
        ImGui::TextUnformatted("No mod features installed.");
    } else if (listed == 0) {
        ui_text_colored(th.text_muted, "No mods enabled \u2014 vanilla match.");
    }
}
