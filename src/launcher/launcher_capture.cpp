// Starting binding and hotkey captures.
#include "launcher/launcher_capture.h"

#include <algorithm>

int launcher_model_capture_input_count(const LauncherModel* m) {
    if (!m || !m->profile) return 12;
    return std::clamp(m->profile->button_count, 0, kLauncherInputs);
}

void launcher_model_begin_capture(LauncherModel* m, int input) {
    if (!m || input < 0 || input >= launcher_model_capture_input_count(m)) return;
    m->capture_active = 1;
    m->capture_index = input;
    m->capture_slot = 0;
    m->capture_mouse_ok = 1;
    m->camera_capture_active = 0;
    m->capture_shortcut = 0;
    m->hotkey_capture_active = 0;
    m->capture_pad = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int index) {
    if (!m || index < 0 || index >= kLauncherHotkeys) return;
    m->capture_active = 0;
    m->camera_capture_active = 0;
    m->hotkey_capture_active = 1;
    m->hotkey_capture_index = index;
}
