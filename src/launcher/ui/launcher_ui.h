// What the launcher's screens share: the theme of the running loop, the pictures and gamepads the
// frame loop loaded and polled, the picker buffer, the one drawing entry the loop calls each frame, and
// the per-frame hook that tests use to read and steer a running launcher.
#pragma once

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_texture.h"
#include "launcher/launcher_theme.h"

#include <string>

extern const LauncherTheme* g_th;
extern LauncherTexture g_boxart;
extern LauncherTexture g_pad;
extern LauncherTexture g_pad_analog;
extern LauncherTexture g_pad_digital;
extern LauncherTexture g_brand;
extern LauncherTexture g_wordmark;
extern LauncherTexture g_memcard;
extern LauncherTexture g_verdict_ok;
extern LauncherTexture g_verdict_warn;
extern LauncherTexture g_verdict_bad;
extern LauncherTexture g_verdict_none;
extern LauncherTexture g_cart[5];
extern LauncherGamepadInfo g_pads[kLauncherMaxGamepads];
extern int g_pad_count;
extern char g_pick_buf[512];

// Draws the whole user interface of one frame (inside an ImGui frame).
void draw_ui(LauncherModel* model, const LauncherTheme& theme, int window_w);

// The absolute path of a launcher data file: absolute paths come back as they are (backslashes made
// slashes), relative ones are taken from the executable's folder.
std::string launcher_asset_path(const char* relative);

// The frame loop's switches from the environment: LNG_SMOKE_FRAMES (draw that many frames, then end as
// closed; 0, negative or no number: no limit), LNG_FORCE_SCALE (a number above 1.0 forces ImGui's display
// size to the window's points and its frame-buffer scale to the display scale) and LNG_NAV_ALWAYS (first
// character '1': the navigation highlight stays shown).
struct LauncherLoopSwitches {
    int smoke_frames = 0;
    bool force_scale = false;
    bool nav_always = false;
};
LauncherLoopSwitches launcher_loop_switches();

// Called once per frame after draw_ui and before the frame is rendered, so a test can read the model
// and ImGui's state of the finished frame, or steer the model (a result ends the loop). Set only by
// tests; null turns it off.
using LauncherFrameHook = void (*)(LauncherPlatform* platform, LauncherModel* model, void* user);
void launcher_ui_set_frame_hook(LauncherFrameHook hook, void* user);
