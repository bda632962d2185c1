// The script driver: LNG_SCRIPT holds commands separated by ';' that the frame loop runs one per frame,
// after drawing and before presenting (views, players, captures, window size, clicks, keys, waits,
// PNG screenshots, quit). When the list runs out the launcher ends with the script-end result.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

inline constexpr int kLauncherScriptMaxCommands = 64;

// Reads LNG_SCRIPT again; the position in the list is kept across launcher runs of one process.
void launcher_debug_init();
int launcher_debug_active();
// Runs at most one command.
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// Writes the current frame (the bound framebuffer, width x height pixels) as an RGB PNG, top row first.
int launcher_capture_png(const char* path, int width, int height);
