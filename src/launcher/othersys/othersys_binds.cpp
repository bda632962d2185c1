// The bindings facade for the other consoles.
#include "launcher/othersys/othersys_binds.h"

#include "launcher/launcher_binds.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/recompui_keybinds.h"
#include "launcher/othersys/rui_gb_binds.h"
#include "launcher/othersys/rui_genesis_binds.h"
#include "launcher/othersys/rui_n64_binds.h"
#include "launcher/othersys/rui_nes_binds.h"
#include "launcher/othersys/snes_gamepad.h"

#include <cstring>
#include <string>

namespace {

// kOther stands for every id not listed in platform_of, and for a model without a profile or id;
// it is served by the default keyboard file.
enum class Platform { kN64, kNes, kGenesis, kGb, kGba, kSnes, kOther };

// The launcher's button list of the GBA (Up, Down, Left, Right, A, B, L, R, Start, Select) and of the
// SNES and the rest (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) as buttons of the default
// keyboard file (a, b, x, y, l, r, start, select, up, down, left, right).
constexpr int kGbaKbIndex[] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
constexpr int kKbIndexSnes[] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr int kSourceGamepad = 2;
constexpr const char* kUnbound = "(unbound)";

// Ids are compared exactly, case included. Both "gb" and "gbc" give kGb, so the two share one
// binding file and one key list.
Platform platform_of(const LauncherModel* m) {
    const char* id = (m && m->profile) ? m->profile->platform_id : nullptr;
    if (!id) return Platform::kOther;
    if (std::strcmp(id, "n64") == 0) return Platform::kN64;
    if (std::strcmp(id, "nes") == 0) return Platform::kNes;
    if (std::strcmp(id, "genesis") == 0) return Platform::kGenesis;
    if (std::strcmp(id, "gb") == 0 || std::strcmp(id, "gbc") == 0) return Platform::kGb;
    if (std::strcmp(id, "gba") == 0) return Platform::kGba;
    if (std::strcmp(id, "snes") == 0) return Platform::kSnes;
    return Platform::kOther;
}

// The host's keybinds path, else the console's own default file name.
const char* binds_file(Platform p) {
    // A path given by the host wins for whichever console is asked about, so the names below count
    // only when that path is null or empty.
    const char* given = launcher_binds_keybinds_path();
    if (given && *given) return given;
    switch (p) {
        case Platform::kN64: return "input.cfg";
        case Platform::kGenesis: return "settings.ini";
        case Platform::kGb: return "runtime_prefs.ini";
        default: return "keybinds.ini";
    }
}

// N64 bindings belong to a device, 1 for the gamepad and 0 for any other source, not to a player.
// Players with the same kind of source therefore share one set. The player must already be
// checked, since it indexes player_source.
int n64_device(const LauncherModel* m, int player) {
    return m->settings.player_source[player - 1] == kSourceGamepad ? 1 : 0;
}

// The default file's button for an input of the launcher's list; -1 past the list.
int kb_index(Platform p, int input) {
    // The same button sits at different places in the two lists: L is input 6 on the GBA and input
    // 8 on the SNES, and both give button 4 of the file.
    if (p == Platform::kGba) return input >= 0 && input < static_cast<int>(std::size(kGbaKbIndex)) ? kGbaKbIndex[input] : -1;
    return input >= 0 && input < static_cast<int>(std::size(kKbIndexSnes)) ? kKbIndexSnes[input] : -1;
}

// How many inputs the launcher lists for the platform: 10 for the GBA, 12 for the others. Looping
// up to this keeps kb_index from returning -1.
int kb_inputs(Platform p) {
    return p == Platform::kGba ? static_cast<int>(std::size(kGbaKbIndex)) : static_cast<int>(std::size(kKbIndexSnes));
}

bool player_valid(int player) { return player >= 1 && player <= kLauncherPlayers; }

// Rebuilds every camera label from the NES file. It does not look at the platform itself; its
// callers do that first.
void refresh_camera_labels(LauncherModel* m) {
    for (int i = 0; i < kLauncherCameraBinds; ++i) {
        safe_copy(m->camera_label[i], launcher_binds_key_label(rui_nes_camera_bind_get(binds_file(Platform::kNes), i)));
    }
}

// Slot 0 of each input fills key_label and the other slot alt_key_label. The texts come from the
// player's current device, so they have to be rebuilt when the player's source changes as well as
// when a binding does.
void n64_labels(LauncherModel* m, int player) {
    const int p = player - 1;
    const int device = n64_device(m, player);
    for (int i = 0; i < kN64Inputs; ++i) {
        for (int slot = 0; slot < kN64BindingsPerInput; ++slot) {
            int kind = 0, value = -1;
            rui_n64_binds_get(binds_file(Platform::kN64), device, i, slot, &kind, &value);
            char* label = slot == 0 ? m->key_label[p][i] : m->alt_key_label[p][i];
            rui_n64_binds_label(kind, value, label, kLauncherLabelChars);
        }
    }
}

}  // namespace

// Opens the console's binding module for the model's platform. Apart from the NES light-gun flags
// and camera labels it fills no labels; the players' labels come from
// othersys_binds_reload_player.
void othersys_binds_load(LauncherModel* m) {
    if (!m) return;
    const Platform p = platform_of(m);
    switch (p) {
        case Platform::kN64: rui_n64_binds_init(binds_file(p)); break;
        case Platform::kNes: {
            rui_nes_binds_init(binds_file(p));
            // Both flags start as on, and whatever the file gives is then reduced to 0 or 1 for
            // the model.
            int mouse = 1, crosshair = 1;
            rui_nes_zapper_get(binds_file(p), &mouse, &crosshair);
            m->zapper_mouse = mouse ? 1 : 0;
            m->zapper_crosshair = crosshair ? 1 : 0;
            refresh_camera_labels(m);
            break;
        }
        case Platform::kGenesis: rui_genesis_binds_init(binds_file(p)); break;
        case Platform::kGb: rui_gb_binds_init(binds_file(p)); break;
        // This module is given no file here or in the later button calls; a change to it is
        // written by a separate recompui_keybinds_save().
        default: recompui_keybinds_init(nullptr); break;
    }
}

// Rebuilds one player's labels from the stored bindings and changes no binding. Players count from
// 1 in the facade, while the label arrays and most console modules count from 0, hence p next to
// player.
void othersys_binds_reload_player(LauncherModel* m, int player) {
    if (!m || !player_valid(player)) return;
    const int p = player - 1;
    const Platform platform = platform_of(m);
    const char* file = binds_file(platform);
    switch (platform) {
        case Platform::kN64: n64_labels(m, player); break;
        case Platform::kNes:
            for (int i = 0; i < kNesKeys; ++i) safe_copy(m->key_label[p][i], launcher_binds_key_label(rui_nes_binds_get(file, p, i)));
            break;
        case Platform::kGenesis:
            for (int i = 0; i < kGenesisInputs; ++i) {
                safe_copy(m->key_label[p][i], launcher_binds_key_label(rui_genesis_binds_get_key(file, p, i)));
                int kind = 0, input = 0, direction = 0;
                rui_genesis_binds_get_pad(file, p, i, &kind, &input, &direction);
                genesis_pad_label(kind, input, direction, m->pad_label[p][i]);
            }
            break;
        case Platform::kGb:
            // The Game Boy has a single set of keys, shown for player 1; the labels of other
            // players are left as they are.
            if (p != 0) break;
            for (int i = 0; i < kGbKeys; ++i) safe_copy(m->key_label[0][i], launcher_binds_key_label(rui_gb_binds_get(file, i)));
            break;
        default: {
            // The default file holds two players, and its module counts them from 1, so it takes
            // player and not p.
            if (player > 2) break;
            for (int i = 0; i < kb_inputs(platform); ++i) {
                safe_copy(m->key_label[p][i],
                          launcher_binds_key_label(recompui_keybinds_get_button(player, kb_index(platform, i))));
            }
            // Only the SNES goes on to gamepad labels here; the GBA and the remaining platforms
            // have just the key labels filled above.
            if (platform != Platform::kSnes) break;
            char order[kSnesGamepadSlots][kSnesTokenChars];
            snes_gamepad_read_config_order(p, order);
            for (int i = 0; i < kSnesGamepadSlots; ++i) {
                // The config's gamepad order differs from the launcher's list, so slot i of the
                // screen is looked up through the table. An empty token means that nothing is
                // bound.
                const char* token = order[kSnesUiToGamepadConfig[i]];
                if (token[0]) {
                    snes_gamepad_label(token, m->pad_label[p][i]);
                } else {
                    safe_copy(m->pad_label[p][i], kUnbound);
                }
            }
            break;
        }
    }
}

// Stores a key for one input, then makes the label from a fresh read of the binding, so the screen
// shows what was stored and not what was asked for. Inputs outside the console's list change
// nothing.
void othersys_binds_set_button(LauncherModel* m, int player, int input, int code) {
    if (!m || !player_valid(player)) return;
    const Platform platform = platform_of(m);
    if (platform == Platform::kN64) {
        // Only the first slot is written; the alternative binding of the input stays.
        othersys_binds_set_field(m, player, input, 0, kN64Key, code);
        return;
    }
    // The N64 has been dealt with above because it accepts all players; the other consoles stop at
    // two.
    if (player > 2) return;
    const int p = player - 1;
    const char* file = binds_file(platform);
    switch (platform) {
        case Platform::kNes:
            if (input < 0 || input >= kNesKeys) return;
            rui_nes_binds_set(file, p, input, code);
            safe_copy(m->key_label[p][input], launcher_binds_key_label(rui_nes_binds_get(file, p, input)));
            break;
        case Platform::kGenesis:
            if (input < 0 || input >= kGenesisInputs) return;
            rui_genesis_binds_set_key(file, p, input, code);
            safe_copy(m->key_label[p][input], launcher_binds_key_label(rui_genesis_binds_get_key(file, p, input)));
            break;
        case Platform::kGb:
            if (p != 0 || input < 0 || input >= kGbKeys) return;
            rui_gb_binds_set(file, input, code);
            safe_copy(m->key_label[0][input], launcher_binds_key_label(rui_gb_binds_get(file, input)));
            break;
        default: {
            const int button = kb_index(platform, input);
            if (button < 0) return;
            recompui_keybinds_set_button(player, button, code);
            // The call before this changes the module's bindings; this one writes them out. The
            // reset branches further down keep the same order.
            recompui_keybinds_save();
            safe_copy(m->key_label[p][input], launcher_binds_key_label(recompui_keybinds_get_button(player, button)));
            break;
        }
    }
}

// Gamepad bindings are changed here for the SNES and the Genesis only; for any other platform the
// call does nothing. N64 gamepad bindings go through othersys_binds_set_field.
void othersys_binds_set_pad_button(LauncherModel* m, int player, int input, int kind, int code, int direction) {
    if (!m || player < 1 || player > 2) return;
    const int p = player - 1;
    const Platform platform = platform_of(m);
    if (platform == Platform::kSnes) {
        snes_gamepad_set_button(m, p, input, kind, code, direction);
    } else if (platform == Platform::kGenesis && input >= 0 && input < kGenesisInputs) {
        const char* file = binds_file(platform);
        rui_genesis_binds_set_pad(file, p, input, kind, code, direction);
        // Read back after storing, so the label describes the binding the file now gives.
        int stored_kind = 0, stored_input = 0, stored_direction = 0;
        rui_genesis_binds_get_pad(file, p, input, &stored_kind, &stored_input, &stored_direction);
        genesis_pad_label(stored_kind, stored_input, stored_direction, m->pad_label[p][input]);
    }
}

// Writes one slot of one N64 input on the player's current device. As players can share a device,
// the change may alter other players' labels too, so the refresh is asked for the model and not
// for one player.
void othersys_binds_set_field(LauncherModel* m, int player, int input, int slot, int kind, int code) {
    if (!m || platform_of(m) != Platform::kN64 || !player_valid(player) || input < 0 || input >= kN64Inputs) return;
    // The range check relies on the four kinds being consecutive values, from kN64Key up to
    // kN64AxisNeg.
    if (kind < kN64Key || kind > kN64AxisNeg) return;
    rui_n64_binds_set(binds_file(Platform::kN64), n64_device(m, player), input, slot, kind, code);
    launcher_binds_refresh(m);
}

// Nonzero only for an N64 player whose source is a gamepad, the same condition under which
// n64_device picks device 1.
int othersys_binds_wants_pad_capture(const LauncherModel* m, int player) {
    return m && platform_of(m) == Platform::kN64 && player_valid(player) &&
           m->settings.player_source[player - 1] == kSourceGamepad;
}

void othersys_binds_reset_player(LauncherModel* m, int player) {
    if (!m || !player_valid(player)) return;
    const Platform platform = platform_of(m);
    const char* file = binds_file(platform);
    if (platform == Platform::kN64) {
        // This resets the whole device, and so the bindings of each player who uses the same kind
        // of source.
        rui_n64_binds_reset_device(file, n64_device(m, player));
        launcher_binds_refresh(m);
        return;
    }
    if (player > 2) return;
    const int p = player - 1;
    switch (platform) {
        case Platform::kNes: rui_nes_binds_reset(file, p); break;
        case Platform::kGenesis: rui_genesis_binds_reset(file, p); break;
        case Platform::kGb:
            // Leaves before the label reload below, as there is nothing to reset for a second Game
            // Boy player.
            if (p != 0) return;
            rui_gb_binds_reset(file);
            break;
        case Platform::kSnes:
            // An SNES player has two stores, the keyboard file and the gamepad order, and both are
            // reset before the labels are reloaded.
            recompui_keybinds_reset_player(player);
            recompui_keybinds_save();
            snes_gamepad_reset_player(p);
            break;
        default:
            recompui_keybinds_reset_player(player);
            recompui_keybinds_save();
            break;
    }
    othersys_binds_reload_player(m, player);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
    if (m && platform_of(m) == Platform::kNes) refresh_camera_labels(m);
}

// Stores one camera key and rereads only its own label; other platforms and an index outside the
// list are ignored.
void launcher_binds_set_camera(LauncherModel* m, int index, int code) {
    if (!m || platform_of(m) != Platform::kNes || index < 0 || index >= kLauncherCameraBinds) return;
    rui_nes_camera_bind_set(binds_file(Platform::kNes), index, code);
    safe_copy(m->camera_label[index], launcher_binds_key_label(rui_nes_camera_bind_get(binds_file(Platform::kNes), index)));
}

void launcher_binds_reset_camera(LauncherModel* m) {
    if (!m || platform_of(m) != Platform::kNes) return;
    rui_nes_camera_bind_reset(binds_file(Platform::kNes));
    refresh_camera_labels(m);
}

// There is no model to check the platform against, so this always writes to the NES module's file.
// The callers make sure that the console has a light gun.
void launcher_binds_set_zapper(int mouse, int crosshair) {
    rui_nes_zapper_set(binds_file(Platform::kNes), mouse, crosshair);
}
