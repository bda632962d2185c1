// The launcher's frame loop, entered once per launcher run by the launcher window.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

// Runs Dear ImGui frames on the open window until the model holds a result or the window is closed,
// and returns the model's result (1 PLAY, 2 closed, 3 relaunch).
extern "C" int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
