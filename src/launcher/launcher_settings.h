// The settings rows' operations and labels: each row steps, toggles or clamps one field of the model's
// live settings, and a label function turns the field into the text of its button. Operations gated on
// an offer of the game description do nothing while it is off. A label stays valid until the same label
// function runs again (each has one buffer of its own). Also the memory-card slots, the multitap rules,
// the audio device and the writer of a freshly formatted card image.
#pragma once

#include "launcher/launcher_model.h"

// Display.
void launcher_model_cycle_scale(LauncherModel* model);
const char* launcher_model_scale_label(const LauncherModel* model);
void launcher_model_cycle_fullscreen(LauncherModel* model);
int launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
// Mode 0 is always offered; 16:9 (1) and 21:9 (2) by their bits of the host's view-mode mask.
int launcher_model_aspect_offered(const LauncherModel* model, int mode);
void launcher_model_cycle_aspect(LauncherModel* model);
const char* launcher_model_aspect_label(const LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
int launcher_model_ws_cells_delta(LauncherModel* model, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);

// Sound.
void launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int delta);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);

// Renderer and picture.
void launcher_model_toggle_renderer(LauncherModel* model);
const char* launcher_model_renderer_label(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
int launcher_model_toggle_geometry_correction(LauncherModel* model);
// Geometry correction shows no effect at native resolution.
int launcher_model_geometry_correction_inert(const LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
// Returns 1 when the cycle wrapped to the first model.
int launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
int launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_toggle_integer_scale(LauncherModel* model);

// Timing and system.
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
int launcher_model_toggle_skip_fmv(LauncherModel* model);
int launcher_model_toggle_turbo_loads(LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);

// Input.
// Players 1 and 2 both get player 1's dead zone stepped by 5 (0..50, wrapping); returns it.
int launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);

// Memory cards (slot 0 or 1; other slots are ignored).
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
// Writes a freshly formatted card to path and only then puts it in the slot.
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
// Re-reads the slot's card summary through the host's memcard_inspect (cleared when it answers 0).
void launcher_model_refresh_memcard_summary(LauncherModel* model, int slot);
// Writes a formatted 131,072-byte card image (whole, through a temporary file); 0 on success, -1 otherwise.
int recompui_memcard_format_file(const char* path);

// Players and the multitap.
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
