// The display and audio panels' pieces others call: the shader presets found under assets/shaders of the
// working folder and the Shader row (also shown by the other consoles' compact display layout).
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

#include <string>
#include <vector>

struct ShaderPresetEntry {
    std::string label;  // the path below assets/shaders without extension, words capitalised
    std::string path;   // the file's full path, '/' separators
};
// The presets of the last scan, sorted by label (byte order).
extern std::vector<ShaderPresetEntry> g_shader_presets;

// Scans assets/shaders (and its folders) for .glsl and .glslp files, passing over names that begin with
// '_' or '.'; a missing folder or a failing walk leaves the list empty or as far as it got.
void refresh_shader_presets();
// The Shader row: label, preset combo, Browse, Folder and Clear; a label column of 0 puts the combo right
// after the label.
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float label_column);
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
