// Starting binding and hotkey captures.
#include "launcher/launcher_capture.h"

#include "launcher/launcher_text.h"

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

void launcher_model_set_source(LauncherModel* m, int player, int source, uint32_t instance_id, const char* name,
                               const char* guid) {
    if (!m) return;
    const int p = std::clamp(player, 0, kLauncherPlayers - 1);
    RirazaLauncherCSettings& s = m->settings;
    s.player_source[p] = source < 0 ? 0 : std::min(source, 2);
    if (s.player_source[p] == 2) {
        m->pad_instance[p] = static_cast<int32_t>(instance_id);
        safe_copy(m->pad_name[p], (name && *name) ? name : "Gamepad");
        safe_copy(s.pad_guid[p], guid);
    } else {
        m->pad_instance[p] = 0;
        m->pad_name[p][0] = '\0';
        s.pad_guid[p][0] = '\0';
    }
    const bool has_mode_list = m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
    if (source >= 0 && m->offers_pad_mode && m->pad_mode_selectable && !has_mode_list) {
        if (s.player_source[p] == 1) s.pad_mode[p] = 2;
        if (s.player_source[p] == 2) s.pad_mode[p] = 1;
    }
}
