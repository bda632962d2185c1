// The script driver: LNG_SCRIPT holds commands separated by ';' that the frame loop runs one per frame,
// after drawing and before presenting (views, players, captures, window size, clicks, keys, waits,
// PNG screenshots, quit, and the commands the screens add). When the list runs out the launcher ends with
// the script-end result.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

inline constexpr int kLauncherScriptMaxCommands = 64;

// What a command of the screens did: not theirs, done, or not yet (it runs again next frame, until it is
// done, the launcher run ends, which ends it too, or kLauncherScriptPatience frames have passed, which
// ends the script).
enum LauncherScriptOutcome : int {
    kLauncherScriptNotMine = 0,
    kLauncherScriptDone = 1,
    kLauncherScriptNotYet = 2,
};
inline constexpr int kLauncherScriptPatience = 7200;
using LauncherScriptScreenCommand = LauncherScriptOutcome (*)(LauncherModel* model, const char* command);
// The screens' handler of the commands the driver does not know (null: none).
void launcher_debug_set_screen_commands(LauncherScriptScreenCommand handler);

// Reads LNG_SCRIPT again; the position in the list is kept across launcher runs of one process.
void launcher_debug_init();
int launcher_debug_active();
// Runs at most one command.
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// Writes the current frame (the bound framebuffer, width x height pixels) as an RGB PNG, top row first.
int launcher_capture_png(const char* path, int width, int height);
