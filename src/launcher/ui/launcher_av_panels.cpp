// The Settings page's display panel ("DISPLAY", with the shader presets found under assets/shaders) and
// audio panel ("AUDIO", with "LOCALIZATION").
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_settings.h"
#include "launcher/ui/launcher_av_panels.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher/ui/launcher_widgets.h"
#include "platform/open_address.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Draws the video and audio settings as ImGui rows, rebuilt on every frame: a row reads its
// present value from the LauncherModel, and a click calls the model function that changes it. The
// two panel functions at the end open a child region, draw a heading with its rows and close the
// region again. Which rows appear depends on the model's offers_ flags, counts and lists. The
// preset list here is shared state that the shader row rebuilds from disk while drawing, so
// pointers into it hold only until the next refresh.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

namespace fs = std::filesystem;

// Relative to the process's working directory; the scan and the folder button turn it into a full
// path before handing it on.
constexpr const char* kShaderFolder = "assets/shaders";
// Filters for the file dialog only. The folder scan tests the extensions itself, so a new type has
// to be added in both places, along with the count passed to the dialog.
constexpr const char* kShaderPatterns[] = {"*.glsl", "*.glslp"};
constexpr float kRowButtonH = 30.0f;
constexpr float kLabelColumnPad = 18.0f;

using Cycle = void (*)(LauncherModel*);
using Label = const char* (*)(const LauncherModel*);

// A labelled row whose button shows the setting and steps it. With a column of 0 the button follows
// the label at the medium spacing.
bool button_row(LauncherModel* m, const LauncherTheme& th, float column, const char* label, float width, Label text,
                Cycle cycle) {
    row_label(label, th, column);
    char id[160];
    // ImGui shows only what precedes "##" but takes the whole string as the identity, so two rows
    // that both read "Off" remain separate buttons. The text function must not return null, as its
    // result is printed with %s.
    std::snprintf(id, sizeof id, "%s##%s", text(m), label);
    const bool pressed = ImGui::Button(id, ImVec2(width, kRowButtonH));
    // The button's text was read before the click is handled, so the new setting shows from the
    // next frame.
    if (pressed) cycle(m);
    return pressed;
}

void check_row(LauncherModel* m, const LauncherTheme& th, float column, const char* label, const char* id, int value,
               void (*toggle)(LauncherModel*)) {
    row_label(label, th, column);
    // The checkbox flips only this local copy. The model makes the real change, and the next frame
    // draws whatever it then holds.
    bool on = value != 0;
    if (ImGui::Checkbox(id, &on)) toggle(m);
}

void toggle_frame_interp(LauncherModel* m) { launcher_model_toggle_frame_interp(m); }
void toggle_skip_fmv(LauncherModel* m) { launcher_model_toggle_skip_fmv(m); }
void cycle_fullscreen(LauncherModel* m) { launcher_model_cycle_fullscreen(m); }
void cycle_screen_kind(LauncherModel* m) { launcher_model_cycle_screen_kind(m); }

// Looks at the first character alone: "_common.glsl" and ".git" are hidden, "crt_fast.glsl" is
// not.
bool hidden_name(const fs::path& part) {
    const std::string s = part.string();
    return !s.empty() && (s[0] == '_' || s[0] == '.');
}

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "crt/crt-royale_fast" -> "Crt Crt Royale Fast".
std::string preset_label(const fs::path& relative) {
    std::string text = relative.parent_path().generic_string();
    // A preset directly in the root has no parent path and gets no separator, so its label does
    // not begin with a space.
    if (!text.empty()) text += '/';
    // Dropping the extension lets "a.glsl" and "a.glslp" in one folder share a label; the combo
    // tells them apart by path.
    text += relative.stem().string();
    bool start = true;
    for (char& c : text) {
        if (c == '-' || c == '_' || c == '/') c = ' ';
        if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Tested after the separators have become spaces, so the letter after '-', '_' or '/' is
        // capitalised as well.
        start = std::isspace(static_cast<unsigned char>(c)) != 0;
    }
    return text;
}

// Opens the preset folder in the desktop's file browser (xdg-open with the folder's full path as its one
// argument); the folder is made first.
void open_shader_folder() {
    std::error_code ec;
    fs::create_directories(kShaderFolder, ec);
    const fs::path folder = fs::absolute(kShaderFolder, ec);
    if (ec) return;
    std::string error;
    if (!platform_open_address(folder.string(), &error)) std::fprintf(stderr, "[launcher] %s\n", error.c_str());
}

// Lists offers whose rows only the full layout draws. One added there but not here would not show
// for a game that offers nothing else from this list, because that game gets the compact layout.
bool any_full_layout_row(const LauncherModel* m) {
    return m->offers_renderer || m->offers_supersampling || m->offers_antialiasing || m->offers_texture_filter ||
           m->offers_screen_model || m->offers_fmv_filter || m->offers_frame_interp || m->offers_skip_fmv ||
           m->offers_perspective || m->offers_rewind || m->offers_vsync;
}

// Draws exactly one row. The scaling filter comes before the texture filter when both are offered,
// and the plain linear checkbox remains for games with neither.
void draw_filter_row(LauncherModel* m, const LauncherTheme& th, float column) {
    if (m->offers_scaling_filter) {
        button_row(m, th, column, "Scaling filter", 180.0f, launcher_model_scaling_filter_label,
                   launcher_model_cycle_scaling_filter);
    } else if (m->offers_texture_filter) {
        button_row(m, th, column, "Texture filtering", 120.0f, launcher_model_texture_filter_label,
                   launcher_model_toggle_texture_filter);
    } else {
        check_row(m, th, column, "Linear filtering", "##filter", m->settings.output_filter, launcher_model_toggle_filter);
    }
}

void draw_full_layout(LauncherModel* m, const LauncherTheme& th) {
    // A reference, not a copy, so rows further down see what a click on an earlier row has just
    // written to the settings.
    const RirazaLauncherCSettings& s = m->settings;
    // The two rows exclude each other: a game that offers window sizes shows no scale.
    if (m->offers_window_size) {
        button_row(m, th, 0, "Window size", 150.0f, launcher_model_window_size_label, launcher_model_cycle_window_size);
    } else {
        button_row(m, th, 0, "Window scale", 120.0f, launcher_model_scale_label, launcher_model_cycle_scale);
    }
    if (m->offers_integer_scale) {
        check_row(m, th, 0, "Integer scaling", "##intscale", s.integer_scale, launcher_model_toggle_integer_scale);
    }
    if (m->offers_renderer) {
        button_row(m, th, 0, "Renderer", 220.0f, launcher_model_renderer_label, launcher_model_toggle_renderer);
    }
    if (m->offers_supersampling) {
        button_row(m, th, 0, "Supersampling", 120.0f, launcher_model_supersampling_label,
                   launcher_model_cycle_supersampling);
        ui_hover_text("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
                      "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.",
                      true);
    }
    button_row(m, th, 0, "Fullscreen", 120.0f, launcher_model_fullscreen_label, cycle_fullscreen);
    if (m->display_layout_count > 0) {
        button_row(m, th, 0, "Screen layout", 180.0f, launcher_model_display_layout_label,
                   launcher_model_cycle_display_layout);
    }
    draw_filter_row(m, th, 0);
    if (m->offers_antialiasing) {
        button_row(m, th, 0, "Antialiasing", 90.0f, launcher_model_aa_label, launcher_model_cycle_aa);
    }
    if (m->offers_fmv_filter) {
        // The antialiasing setting counts only where the game offers it; elsewhere the FMV filter
        // stays adjustable whatever the stored value is.
        if (m->offers_antialiasing && s.antialiasing == 0) {
            // Without antialiasing the movie frames are shown with hard pixels whatever the filter says.
            row_label_gap("FMV filtering", th);
            ImGui::BeginDisabled();
            // A fixed text in place of the real setting, which is left unchanged and shows again
            // once antialiasing is on.
            ImGui::Button("Nearest##FMV filtering", ImVec2(120.0f, kRowButtonH));
            ImGui::EndDisabled();
            ui_hover_text("Antialiasing is off, so video is presented with hard pixels.");
        } else {
            button_row(m, th, 0, "FMV filtering", 120.0f, launcher_model_fmv_filter_label,
                       launcher_model_cycle_fmv_filter);
        }
    }
    if (m->offers_affine_filter) {
        check_row(m, th, 0, "Affine background smoothing", "##affine_filter", s.affine_filter,
                  launcher_model_toggle_affine_filter);
    }
    // Called without a test because the function returns at once when the game offers no shader.
    draw_shader_row(m, th, 0.0f);
    if (m->offers_perspective) {
        check_row(m, th, 0, "Perspective textures", "##persptex", s.perspective_texturing,
                  launcher_model_toggle_perspective_texturing);
        ui_hover_text("Interpolates textures with perspective, which stops large floors and walls from warping as the "
                      "camera moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so "
                      "2D art and menus are left alone.");
    }
    if (m->offers_screen_model) {
        button_row(m, th, 0, "Screen model", 220.0f, launcher_model_screen_kind_label, cycle_screen_kind);
    }
    // The software renderer presents every frame as it is drawn: there is nothing to interpolate.
    if (m->offers_frame_interp && s.renderer != 0) {
        check_row(m, th, 0, "Frame interpolation", "##fi", s.frame_interpolation, toggle_frame_interp);
        // Read again after the checkbox, so the target row follows a change made in this same
        // frame.
        if (m->settings.frame_interpolation) {
            button_row(m, th, 0, "Presentation target", 150.0f, launcher_model_interp_fps_label,
                       launcher_model_cycle_interp_fps);
        }
    }
    if (m->offers_vsync) {
        button_row(m, th, 0, "VSync", 120.0f, launcher_model_vsync_label, launcher_model_cycle_vsync);
        ui_hover_text("On: the swap waits for the panel \u2014 no tearing.\nOff: swap immediately \u2014 lowest display "
                      "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the "
                      "refresh rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off "
                      "does not run the game fast.",
                      true);
    }
    if (m->offers_skip_fmv) check_row(m, th, 0, "Skip FMVs", "##skipfmv", s.skip_fmv, toggle_skip_fmv);
    if (m->offers_rewind) {
        button_row(m, th, 0, "Rewind buffer", 100.0f, launcher_model_rewind_depth_label,
                   launcher_model_cycle_rewind_depth);
        ui_hover_text("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nTakes effect on the next launch.");
        button_row(m, th, 0, "Rewind interval", 100.0f, launcher_model_rewind_interval_label,
                   launcher_model_cycle_rewind_interval);
        ui_hover_text("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this "
                      "is sparser.\nTakes effect on the next launch.");
    }
    if (m->offers_hdpack) draw_hdpack_row(m, th, false);
}

// Lines the buttons up in one column, as wide as the widest measured label plus padding. It is
// measured on each draw because the width depends on the current font.
void draw_compact_layout(LauncherModel* m, const LauncherTheme& th) {
    // The starting width, used even when the scaling filter replaces this row. The window scale,
    // fullscreen and screen layout labels are not measured, so a longer wording there would need a
    // line of its own.
    float column = ImGui::CalcTextSize("Linear filtering").x;
    if (m->offers_scaling_filter) column = std::max(column, ImGui::CalcTextSize("Scaling filter").x);
    if (m->offers_affine_filter) column = std::max(column, ImGui::CalcTextSize("Affine background smoothing").x);
    if (m->offers_shader) column = std::max(column, ImGui::CalcTextSize("Shader").x);
    if (m->offers_integer_scale) column = std::max(column, ImGui::CalcTextSize("Integer scaling").x);
    column += kLabelColumnPad;
    button_row(m, th, column, "Window scale", 120.0f, launcher_model_scale_label, launcher_model_cycle_scale);
    button_row(m, th, column, "Fullscreen", 120.0f, launcher_model_fullscreen_label, cycle_fullscreen);
    if (m->display_layout_count > 0) {
        button_row(m, th, column, "Screen layout", 180.0f, launcher_model_display_layout_label,
                   launcher_model_cycle_display_layout);
    }
    if (m->offers_integer_scale) {
        check_row(m, th, column, "Integer scaling", "##intscale", m->settings.integer_scale,
                  launcher_model_toggle_integer_scale);
    }
    if (m->offers_scaling_filter) {
        button_row(m, th, column, "Scaling filter", 180.0f, launcher_model_scaling_filter_label,
                   launcher_model_cycle_scaling_filter);
    } else {
        check_row(m, th, column, "Linear filtering", "##filter", m->settings.output_filter, launcher_model_toggle_filter);
    }
    if (m->offers_affine_filter) {
        check_row(m, th, column, "Affine background smoothing", "##affine_filter", m->settings.affine_filter,
                  launcher_model_toggle_affine_filter);
    }
    draw_shader_row(m, th, column);
    if (m->offers_hdpack) draw_hdpack_row(m, th, true);
}

// Compares whole path strings, so another spelling of the same file finds nothing. The returned
// text belongs to the list entry and is invalid after the next refresh.
const char* preset_label_for(const char* path) {
    for (const ShaderPresetEntry& e : g_shader_presets) {
        if (e.path == path) return e.label.c_str();
    }
    return nullptr;
}

// A child region that grows with its rows when the game offers optional ones, else fills its column.
void begin_panel_region(const char* id, bool grows) {
    if (grows) {
        ui_begin_auto_child(id, 0.0f, true);
    } else {
        ImGui::BeginChild(id, ImVec2(0.0f, 0.0f), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    }
}

// Needs the same answer that begin_panel_region got, since each kind of region has its own closing
// call. ImGui requires EndChild even when BeginChild returned false.
void end_panel_region(bool grows) {
    if (grows) {
        ui_end_auto_child();
    } else {
        ImGui::EndChild();
    }
}

}  // namespace

// Rebuilds the list from disk and invalidates all pointers into the old one. Clearing comes first,
// so a missing or unreadable folder leaves an empty list instead of stale entries.
void refresh_shader_presets() {
    g_shader_presets.clear();
    std::error_code ec;
    const fs::path root(kShaderFolder);
    if (!fs::is_directory(root, ec)) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
    if (ec) return;
    // increment reports an error through ec, where ++ would throw. The walk then ends, and the
    // presets found so far are kept and sorted.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Worked out from the text of the paths alone, so a symbolic link is labelled by its own
        // name, not its target's.
        const fs::path relative = it->path().lexically_relative(root);
        if (hidden_name(relative.filename())) {
            // Skipping the entry alone would still let the walk go into the folder. As hidden
            // folders are never entered, testing the last part of each path is enough.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // Folders are passed over here, but the walk still goes into them; a link to a regular
        // file counts as a file.
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = lower(relative.extension().string());
        if (ext != ".glsl" && ext != ".glslp") continue;
        // The full path with forward slashes is what gets stored in the settings, and
        // preset_label_for depends on that same form.
        g_shader_presets.push_back({preset_label(relative), fs::absolute(it->path(), ec).generic_string()});
    }
    // The directory walk has no defined order, so the list is sorted by what the user reads.
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& th, float label_column) {
    if (!m->offers_shader) return;
    row_label("Shader", th, label_column);
    // Must run before the label lookup below, which takes a pointer into the list. It also lets
    // the preview name a preset added since the last draw.
    refresh_shader_presets();
    const char* path = m->settings.shader_path;
    const char* known = path[0] ? preset_label_for(path) : nullptr;
    // An empty path reads "None", a path in the list shows its label, and any other path reads
    // "Custom".
    const char* preview = !path[0] ? "None" : known ? known : "Custom";
    // Leaves room for the three buttons and their gaps: with 500 available and a gap of 8 the
    // combo gets 500 - 214 - 24 = 262. The three numbers repeat the button widths below and must
    // change with them.
    const float width =
        std::max(120.0f, ImGui::GetContentRegionAvail().x - 78.0f - 72.0f - 64.0f - 3.0f * th.space_s);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##shader_preset", preview)) {
        // Runs once as the popup opens and has to stay ahead of the loop, whose entries it
        // replaces. From here on the earlier label pointer may be stale.
        if (ImGui::IsWindowAppearing()) refresh_shader_presets();
        if (ImGui::Selectable("None", !path[0])) launcher_model_clear_shader_path(m);
        for (const ShaderPresetEntry& e : g_shader_presets) {
            // The path after "##" keeps presets with equal labels apart.
            const std::string id = e.label + "##" + e.path;
            if (ImGui::Selectable(id.c_str(), e.path == m->settings.shader_path)) {
                launcher_model_set_shader_path(m, e.path.c_str());
            }
            ui_hover_text(e.path.c_str());
        }
        // Looks the path up afresh, since the list and the setting may both have changed since the
        // preview was made. The greyed entry shows that the current shader comes from outside the
        // list.
        if (m->settings.shader_path[0] && !preset_label_for(m->settings.shader_path)) {
            ImGui::BeginDisabled();
            ImGui::Selectable("Custom", true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    } else if (path[0]) {
        ui_hover_text(path);
    }
    ImGui::SameLine(0.0f, th.space_s);
    if (ImGui::Button("Browse##shader", ImVec2(78.0f, kRowButtonH))) {
        char chosen[512];
        // The buffer starts uninitialised and is read only when the picker reports a choice.
        if (launcher_pick_file("Select GLSL shader", kShaderPatterns, 2, "GLSL shader (.glsl .glslp)", chosen,
                               sizeof chosen)) {
            launcher_model_set_shader_path(m, chosen);
        }
    }
    ImGui::SameLine(0.0f, th.space_s);
    if (ImGui::Button("Folder##shader", ImVec2(72.0f, kRowButtonH))) open_shader_folder();
    ui_hover_text("Open assets/shaders to add presets.");
    ImGui::SameLine(0.0f, th.space_s);
    // Disabling takes a condition, but the matching EndDisabled must run either way.
    ImGui::BeginDisabled(!m->settings.shader_path[0]);
    if (ImGui::Button("Clear##shader", ImVec2(64.0f, kRowButtonH))) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& th) {
    eyebrow_tracked("DISPLAY");
    // A game with only a scaling filter and a shader gets the compact layout; offering VSync as
    // well moves it to the full one.
    if (any_full_layout_row(m) || m->offers_window_size) {
        draw_full_layout(m, th);
    } else {
        draw_compact_layout(m, th);
    }
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th) {
    eyebrow_tracked("AUDIO");
    float column = ImGui::CalcTextSize("Sample rate").x;
    if (m->offers_spu_hq) column = std::max(column, ImGui::CalcTextSize("High-quality SPU").x);
    column += kLabelColumnPad;
    // A model without a profile shows the row; only a profile that asks for it hides it.
    if (!(m->profile && m->profile->hide_sample_rate)) {
        button_row(m, th, column, "Sample rate", 120.0f, launcher_model_freq_label, launcher_model_cycle_freq);
    }
    row_label("Volume", th, column);
    int step = 0;
    stepper("vol", m->settings.volume, "%", &step);
    // The stepper only reports the click as a step, 0 meaning none; the model applies it to the
    // volume.
    if (step != 0) launcher_model_volume_delta(m, step);
    if (m->audio_devices && m->audio_device_count > 0) {
        row_label("Output device", th, column);
        // ImGui reads this tiny negative width as "stretch to the right edge".
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
            // An empty device name stands for the system default, which is chosen by passing null.
            if (ImGui::Selectable("(system default)", !m->settings.audio_device[0])) {
                launcher_model_set_audio_device(m, nullptr);
            }
            for (int i = 0; i < m->audio_device_count; ++i) {
                const char* name = m->audio_devices[i];
                // An empty name would count as selected whenever the system default is set.
                // Leaving before PushID also keeps the ID stack balanced.
                if (!name || !*name) continue;
                // The index keeps two devices with the same name apart as ImGui items, though both
                // are marked when that name is set.
                ImGui::PushID(i);
                if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0)) {
                    launcher_model_set_audio_device(m, name);
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (m->offers_spu_hq) check_row(m, th, column, "High-quality SPU", "##spuhq", m->settings.spu_hq, launcher_model_toggle_spu_hq);
    if (m->offers_msu1) draw_msu1_rows(m, th);
    if (m->languages && m->language_count > 0) {
        ui_spacer(6.0f);
        eyebrow_tracked("LOCALIZATION");
        button_row(m, th, column, "Language", 140.0f, launcher_model_language_label, launcher_model_cycle_language);
    }
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* theme) {
    // Asked once and handed to both calls, so the region is closed the way it was opened.
    const bool grows = launcher_offers_optional_video_row(m);
    begin_panel_region("disp", grows);
    draw_display_controls(m, *theme);
    end_panel_region(grows);
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* theme) {
    const bool grows = launcher_offers_optional_audio_row(m);
    begin_panel_region("audio", grows);
    draw_audio_controls(m, *theme);
    end_panel_region(grows);
}
