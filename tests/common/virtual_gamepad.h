// An SDL virtual game controller for tests: every button and axis of SDL's game-controller layout,
// attached in-process (SDL's joystick subsystem must be initialised).
#pragma once

#include <SDL.h>

namespace tessaly_test {

// The pad's description under that name, for a test that adds to it (a vendor, a rumble motor) before
// attaching it with SDL_JoystickAttachVirtualEx.
inline SDL_VirtualJoystickDesc virtual_gamepad_desc(const char* name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name;
    return desc;
}

// Attaches the pad and returns its device index, negative (with SDL's error) when it could not be made.
inline int attach_virtual_gamepad(const char* name) {
    SDL_VirtualJoystickDesc desc = virtual_gamepad_desc(name);
    return SDL_JoystickAttachVirtualEx(&desc);
}

}  // namespace tessaly_test
