// Launcher gamepad polling over SDL's game-controller API.
#include "launcher/launcher_input.h"

#include "launcher/launcher_text.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace {

// A slot is held exactly while gamepad is non-null. close_slot resets the whole record, so no id
// or gyro flag carries over to the next pad.
struct OpenPad {
    uint32_t instance_id;  // the launcher's id (SDL's plus one)
    SDL_GameController* gamepad;  // null: the slot is free
    // Set only after SDL accepted switching the sensor on, so nonzero means it must be switched
    // off again.
    int gyro_enabled;
};

struct InputState {
    OpenPad slots[kLauncherMaxGamepads];
};
// Shared by all functions below and zeroed at program start, so every slot begins free.
InputState s_open;

// The handle is tested before the id, so id 0 finds nothing although free slots carry it.
OpenPad* find_slot(uint32_t instance_id) {
    for (OpenPad& slot : s_open.slots) {
        if (slot.gamepad && slot.instance_id == instance_id) return &slot;
    }
    return nullptr;
}

OpenPad* free_slot() {
    for (OpenPad& slot : s_open.slots) {
        if (!slot.gamepad) return &slot;
    }
    return nullptr;
}

// The sensor goes off first because that call still needs the open handle.
void close_slot(OpenPad& slot) {
    if (slot.gyro_enabled) SDL_GameControllerSetSensorEnabled(slot.gamepad, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(slot.gamepad);
    slot = OpenPad{};
}

// Without a slot, or when no sample can be read, info keeps the zeros from the poll's memset and
// gyro_valid stays 0.
void sample_gyro(OpenPad* slot, LauncherGamepadInfo& info, bool want_gyro) {
    if (!slot) return;
    if (!want_gyro) {
        if (slot->gyro_enabled) {
            SDL_GameControllerSetSensorEnabled(slot->gamepad, SDL_SENSOR_GYRO, SDL_FALSE);
            slot->gyro_enabled = 0;
        }
        return;
    }
    // A refused enable leaves the flag at 0, so the next poll that wants gyro tries again.
    if (!slot->gyro_enabled && SDL_GameControllerHasSensor(slot->gamepad, SDL_SENSOR_GYRO) &&
        SDL_GameControllerSetSensorEnabled(slot->gamepad, SDL_SENSOR_GYRO, SDL_TRUE) == 0) {
        slot->gyro_enabled = 1;
    }
    if (slot->gyro_enabled) {
        float rate[3] = {0, 0, 0};
        if (SDL_GameControllerGetSensorData(slot->gamepad, SDL_SENSOR_GYRO, rate, 3) == 0) {
            info.gyro_valid = 1;
            info.gyro_z = rate[2];
        }
    }
}

}  // namespace

int launcher_input_poll(LauncherGamepadInfo* out, int max, int want_gyro) {
    if (!out || max < 1) return 0;
    const int n = std::min(max, kLauncherMaxGamepads);
    std::memset(out, 0, sizeof(LauncherGamepadInfo) * static_cast<size_t>(n));

    int filled = 0;
    const int devices = SDL_WasInit(SDL_INIT_GAMECONTROLLER) ? SDL_NumJoysticks() : 0;
    // index counts SDL devices and filled counts records: with a plain joystick at 0 and a pad at
    // 1, the pad lands in out[0].
    for (int index = 0; index < devices && filled < n; ++index) {
        if (!SDL_IsGameController(index)) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        if (id < 0) continue;
        LauncherGamepadInfo& info = out[filled++];
        info.instance_id = launcher_input_instance_id(id);
        const char* name = SDL_GameControllerNameForIndex(index);
        safe_copy(info.name, (name && *name) ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), info.guid, sizeof info.guid);

        OpenPad* slot = find_slot(info.instance_id);
        if (!slot) {
            // With every slot held, the pad is reported but opened only once a stale slot was freed.
            slot = free_slot();
            if (slot) {
                slot->gamepad = SDL_GameControllerOpen(index);
                // A failed open leaves the slot free, and the next poll retries.
                slot->instance_id = slot->gamepad ? info.instance_id : 0;
                if (!slot->gamepad) slot = nullptr;
            }
        }
        sample_gyro(slot, info, want_gyro != 0);
    }

    // Compares against this call's records only, so a smaller max also closes held pads beyond it.
    // Slots freed here become usable at the next poll.
    for (OpenPad& slot : s_open.slots) {
        if (!slot.gamepad) continue;
        bool listed = false;
        for (int i = 0; i < filled; ++i) listed = listed || out[i].instance_id == slot.instance_id;
        if (!listed) close_slot(slot);
    }
    return filled;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
    const OpenPad* slot = find_slot(instance_id);
    if (!slot) return 0;
    uint32_t mask = 0;
    // Buttons 0 and 3 held give 1 + 8 = 9. The limit of 26 keeps the shift inside 32 bits.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < kLauncherPadButtons; ++b) {
        if (SDL_GameControllerGetButton(slot->gamepad, static_cast<SDL_GameControllerButton>(b))) mask |= 1u << b;
    }
    return mask;
}

int launcher_input_gamepad_at_rest(uint32_t instance_id) {
    const OpenPad* slot = find_slot(instance_id);
    if (!slot) return 1;
    if (launcher_input_gamepad_button_mask(instance_id) != 0) return 0;
    for (int a = 0; a < kLauncherPadAxes; ++a) {
        const int value = SDL_GameControllerGetAxis(slot->gamepad, static_cast<SDL_GameControllerAxis>(a));
        // The band includes its ends: 7999 is at rest, 8000 is not.
        if (value < -kLauncherPadRestBand || value > kLauncherPadRestBand) return 0;
    }
    return 1;
}

// Leaves every slot free, so a repeated call does nothing and a later poll can open pads again.
void launcher_input_shutdown() {
    for (OpenPad& slot : s_open.slots) {
        if (slot.gamepad) close_slot(slot);
    }
}

int launcher_input_open_count() {
    int count = 0;
    for (const OpenPad& slot : s_open.slots) count += slot.gamepad ? 1 : 0;
    return count;
}
