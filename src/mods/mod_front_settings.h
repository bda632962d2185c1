// The front end's settings that the plugins read and set: the renderer, the display aspect, the pacing and
// temporal blending, the movie skip, the plan's load, disc and controller overrides, and the bezel artwork.
// The front end fills the record at start-up with where it keeps them; until then every entry points at a
// copy of the mod system's own, which nothing else reads.
#pragma once

#include <string>

struct ModFrontSettings {
    int* video_renderer;             // kVideoRenderer* (config/config_loader.h)
    int* video_aspect_num;
    int* video_aspect_den;
    int* video_vsync;                // swap interval: 1 on, -1 adaptive, 0 off
    int* frame_interpolation;
    int* frame_interpolation_fps;
    int* frame_interpolation_blend;
    int* auto_skip_fmv;
    int* ws_adaptive_view;           // the display aspect follows the window, up to the widest ratio below
    int* ws_adaptive_max_num;
    int* ws_adaptive_max_den;
    double* frame_period_ms;         // guest frame period (0 or below: uncapped)
    // Overrides the plugins may set while they are activated (-1: none).
    int* controller_mode_override;   // two entries, one a pad
    int* load_wall_multiplier;
    int* load_release_frames;
    int* disc_speed_divisor;
    int* disc_instant_rate;
    std::string* bezel_path;         // bezel artwork (empty: none)
};

void mod_set_front_settings(const ModFrontSettings& settings);
const ModFrontSettings& mod_front_settings();
