#include "frontend/script_verbs.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "frontend/osd.h"
#include "frontend/presentation_state.h"
#include "frontend/script.h"

namespace {

constexpr int kNoticeMs = 2000;

struct ScriptPad {
    int device_index = -1;
    SDL_Joystick* joystick = nullptr;
};
ScriptPad s_pad;

// A gamepad step: its action and, for press, release and axis, the control and the axis value.
struct PadStep {
    std::string action;
    int button = SDL_CONTROLLER_BUTTON_INVALID;
    int axis = SDL_CONTROLLER_AXIS_INVALID;
    long value = 0;
};

bool parse_pad_step(const std::string& argument, PadStep* step, std::string* error) {
    std::istringstream in(argument);
    std::string name, extra;
    in >> step->action >> name;
    if (step->action == "attach" || step->action == "detach") {
        if (name.empty()) return true;
        *error = step->action + " takes nothing more";
        return false;
    }
    if (step->action == "press" || step->action == "release") {
        step->button = SDL_GameControllerGetButtonFromString(name.c_str());
        if (step->button != SDL_CONTROLLER_BUTTON_INVALID && !(in >> extra)) return true;
        *error = "needs one button name, not \"" + argument + "\"";
        return false;
    }
    if (step->action == "axis") {
        std::string value;
        in >> value;
        step->axis = SDL_GameControllerGetAxisFromString(name.c_str());
        char* end = nullptr;
        step->value = std::strtol(value.c_str(), &end, 10);
        if (step->axis != SDL_CONTROLLER_AXIS_INVALID && !value.empty() && *end == '\0' && step->value >= -32768 &&
            step->value <= 32767 && !(in >> extra))
            return true;
        *error = "needs an axis name and a value of -32768..32767, not \"" + argument + "\"";
        return false;
    }
    *error = "is attach, detach, press, release or axis, not \"" + argument + "\"";
    return false;
}

bool check_pad(const std::string& argument, std::string* error) {
    PadStep step;
    return parse_pad_step(argument, &step, error);
}

void pad_failed(const ScriptStep& step, const char* why) {
    std::fprintf(stderr, "tessaly: script: gamepad %s at vblank %u: %s\n", step.argument.c_str(), step.vblank, why);
}

void run_pad(const ScriptStep& step) {
    PadStep s;
    std::string error;
    if (!parse_pad_step(step.argument, &s, &error)) return;
    if (s.action == "attach") {
        if (s_pad.joystick) return pad_failed(step, "a controller is attached already");
        if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return pad_failed(step, "there are no game controllers");
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "tessaly script controller";
        s_pad.device_index = SDL_JoystickAttachVirtualEx(&d);
        if (s_pad.device_index < 0) return pad_failed(step, SDL_GetError());
        s_pad.joystick = SDL_JoystickOpen(s_pad.device_index);
        if (!s_pad.joystick) {
            pad_failed(step, SDL_GetError());
            SDL_JoystickDetachVirtual(s_pad.device_index);
            s_pad.device_index = -1;
        }
        return;
    }
    if (!s_pad.joystick) return pad_failed(step, "no controller is attached");
    if (s.action == "detach") {
        SDL_JoystickClose(s_pad.joystick);
        SDL_JoystickDetachVirtual(s_pad.device_index);
        s_pad = ScriptPad{};
    } else if (s.action == "axis") {
        SDL_JoystickSetVirtualAxis(s_pad.joystick, s.axis, static_cast<Sint16>(s.value));
    } else {
        SDL_JoystickSetVirtualButton(s_pad.joystick, s.button, s.action == "press" ? 1 : 0);
    }
}

// "key [down|up] KEY": a key press and release, or one of them. KEY is an SDL key name after any of the
// prefixes Ctrl+, Alt+ and Shift+; its key code comes from the name, as the hotkey map reads its bindings.
struct KeyStep {
    bool down = true, up = true;
    SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
    SDL_Keycode key = SDLK_UNKNOWN;
    uint16_t mods = 0;
};

bool take_prefix(std::string* s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s->size() <= n || SDL_strncasecmp(s->c_str(), prefix, n) != 0) return false;
    s->erase(0, n);
    return true;
}

bool parse_key_step(const std::string& argument, KeyStep* step, std::string* error) {
    std::istringstream in(argument);
    std::string first, second, extra;
    in >> first >> second >> extra;
    std::string name = first;
    if ((first == "down" || first == "up") && !second.empty()) {
        step->down = first == "down";
        step->up = !step->down;
        name = second;
    } else if (!second.empty() || first.empty()) {
        *error = "takes [down|up] KEY, not \"" + argument + "\"";
        return false;
    }
    if (!extra.empty()) {
        *error = "takes [down|up] KEY, not \"" + argument + "\"";
        return false;
    }
    for (bool more = true; more;) {
        more = true;
        if (take_prefix(&name, "ctrl+")) step->mods |= KMOD_LCTRL;
        else if (take_prefix(&name, "alt+")) step->mods |= KMOD_LALT;
        else if (take_prefix(&name, "shift+")) step->mods |= KMOD_LSHIFT;
        else more = false;
    }
    step->scancode = SDL_GetScancodeFromName(name.c_str());
    step->key = SDL_GetKeyFromName(name.c_str());
    if (step->scancode != SDL_SCANCODE_UNKNOWN) return true;
    *error = "names no key (\"" + name + "\")";
    return false;
}

bool check_key(const std::string& argument, std::string* error) {
    KeyStep step;
    return parse_key_step(argument, &step, error);
}

void push_key(uint32_t type, const KeyStep& k) {
    SDL_Event e{};
    e.type = type;
    e.key.timestamp = SDL_GetTicks();
    e.key.windowID = sdl_window ? SDL_GetWindowID(sdl_window) : 0;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = k.scancode;
    e.key.keysym.sym = k.key;
    e.key.keysym.mod = k.mods;
    SDL_PushEvent(&e);
}

void run_key(const ScriptStep& step) {
    KeyStep k;
    std::string error;
    if (!parse_key_step(step.argument, &k, &error)) return;
    if (!SDL_WasInit(SDL_INIT_EVENTS)) {
        std::fprintf(stderr, "tessaly: script: key %s at vblank %u: there is no game window\n", step.argument.c_str(),
                     step.vblank);
        return;
    }
    if (k.down) push_key(SDL_KEYDOWN, k);
    if (k.up) push_key(SDL_KEYUP, k);
}

bool check_text(const std::string& argument, std::string* error) {
    if (!argument.empty()) return true;
    *error = "needs a text";
    return false;
}

void run_notice(const ScriptStep& step) { host_osd_push(step.argument.c_str(), kNoticeMs); }

}  // namespace

void script_register_window_verbs() {
    script_register_verb({"notice", check_text, run_notice});
    script_register_verb({"gamepad", check_pad, run_pad, kScriptBeforeEvents});
    script_register_verb({"key", check_key, run_key, kScriptBeforeEvents});
}
