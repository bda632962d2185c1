/*
 * Keeps one record of pointers to settings, which starts out aimed at a private block of defaults
 * so that each pointer can be followed before the setter has replaced the record as a whole.
 */
#include "mods/mod_front_settings.h"

namespace {

struct OwnSettings {
    int video_renderer = 0;
    int video_aspect_num = 4;
    int video_aspect_den = 3;
    int video_vsync = 1;
    int frame_interpolation = 0;
    int frame_interpolation_fps = 0;
    int frame_interpolation_blend = 0;
    int auto_skip_fmv = 0;
    int ws_adaptive_view = 0;
    int ws_adaptive_max_num = 0;
    int ws_adaptive_max_den = 0;
    double frame_period_ms = 0;
    int controller_mode_override[2] = {-1, -1};
    int load_wall_multiplier = -1;
    int load_release_frames = -1;
    int disc_speed_divisor = -1;
    int disc_instant_rate = -1;
    std::string bezel_path;
};

OwnSettings s_own;
// The initialisers go by position, so they must follow the field order of ModFrontSettings; two
// swapped int pointers would still compile.
ModFrontSettings s_front = {
    &s_own.video_renderer,          &s_own.video_aspect_num,      &s_own.video_aspect_den,
    &s_own.video_vsync,             &s_own.frame_interpolation,   &s_own.frame_interpolation_fps,
    &s_own.frame_interpolation_blend, &s_own.auto_skip_fmv,       &s_own.ws_adaptive_view,
    &s_own.ws_adaptive_max_num,     &s_own.ws_adaptive_max_den,   &s_own.frame_period_ms,
    s_own.controller_mode_override, &s_own.load_wall_multiplier,  &s_own.load_release_frames,
    &s_own.disc_speed_divisor,      &s_own.disc_instant_rate,     &s_own.bezel_path,
};

}  // namespace

// Copies pointers, not values: what was written through the old record stays behind, and the new
// targets must outlive their use.
void mod_set_front_settings(const ModFrontSettings& settings) { s_front = settings; }

const ModFrontSettings& mod_front_settings() { return s_front; }
