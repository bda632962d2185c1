/*
 * Turns the keyboard and the SDL game controllers into what a PlayStation pad reports: a button
 * word and four stick bytes centred at 0x80. refresh_player_devices opens and closes the
 * controllers kept in g_players and sets up the ports; after that sample_pad_into_sio writes the
 * offline pads to the SIO, while capture_pad_slot_exclusive fills a netplay pad instead and
 * apply_input_override_to_sio feeds a given word to port 0. Each of these three settles digital or
 * analog before it outputs sticks, and a mod's policy callback may overrule the player's setting
 * there.
 */
#include "frontend/pad_input.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/frame_counter.h"
#include "config/psx_keybinds.h"
#include "core/host_hooks.h"
#include "devices/sio.h"
#include "frontend/frontend_settings.h"
#include "frontend/presentation_state.h"
#include "netplay/netplay.h"
#include "netplay/netplay_front.h"

PlayerInput g_players[kPlayerSlots];
// The guard is off while the max value is 0. Both are times of the s_pad clock; input_guard_holds
// sets them back to 0 when it ends.
uint64_t g_savestate_input_guard_min_until = 0;
uint64_t g_savestate_input_guard_max_until = 0;

namespace {

// Bits are active low: 0xFFFF is no button, and Start held gives 0xFFF7.
constexpr uint16_t kPadReleased = 0xFFFF;
constexpr uint16_t kBitStart = 0x0008, kBitUp = 0x0010, kBitRight = 0x0020, kBitDown = 0x0040, kBitLeft = 0x0080;
constexpr uint16_t kDpadBits = kBitUp | kBitRight | kBitDown | kBitLeft;
constexpr uint8_t kStickCentre = 0x80;
constexpr int kStickAxes = 4;          // left X, left Y, right X, right Y: the analog bytes on an analog pad
constexpr int kButtonBack = 4, kButtonStart = 6;
constexpr int kPadButtonCodes = 26;    // button numbers the hotkey codes name
constexpr int kModeAnalog = 1, kModeDigital = 2;

uint64_t sdl_ticks64() { return SDL_GetTicks64(); }

struct PadInputState {
    const uint8_t* keys = nullptr;  // null: SDL's keyboard state
    PadInputClock clock = sdl_ticks64;
    int dev_input = -1;             // PSX_DEV_INPUT, -1 until read
};
PadInputState s_pad;

const uint8_t* keyboard_state() { return s_pad.keys ? s_pad.keys : SDL_GetKeyboardState(nullptr); }
uint16_t keyboard_word(int player) { return static_cast<uint16_t>(psx_keybinds_pad_word(keyboard_state(), player)); }
int threshold_of(const PlayerInput& p) { return p.deadzone >= 1 ? p.deadzone : controller_deadzone; }

std::string guid_text_of_index(int index) {
    char text[kGuidTextChars] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof text);
    return text;
}

std::string guid_text_of(SDL_GameController* gc) {
    char text[kGuidTextChars] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(gc)), text, sizeof text);
    return text;
}

const PsxPadMapping& mapping_for_guid(const std::string& guid) {
    const auto it = controller_maps_by_guid.find(guid);
    return it != controller_maps_by_guid.end() ? it->second : controller_map;
}

// Every connected game controller, opened when SDL has not opened it yet (such handles stay open).
std::vector<SDL_GameController*> connected_gamepads() {
    std::vector<SDL_GameController*> out;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        // The lookup comes first because SDL counts opens: opening a controller again at each call
        // would pile up references that nothing here closes.
        SDL_GameController* gc = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!gc) gc = SDL_GameControllerOpen(i);
        if (gc) out.push_back(gc);
    }
    return out;
}

// Buttons SDL2 has no number for read as released.
bool button_held(SDL_GameController* gc, int code) {
    return code >= 0 && code < SDL_CONTROLLER_BUTTON_MAX &&
           SDL_GameControllerGetButton(gc, static_cast<SDL_GameControllerButton>(code));
}

int16_t axis_value(SDL_GameController* gc, int code) {
    if (code < 0 || code >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gc, static_cast<SDL_GameControllerAxis>(code));
}

bool source_pressed(SDL_GameController* gc, const PadInputSource& s, int threshold, bool analog) {
    switch (s.kind) {
        case kPadSourceButton: return button_held(gc, s.code);
        case kPadSourceAxisPositive:
        case kPadSourceAxisNegative: {
            // On an analog pad axes 0 to 3 travel as stick bytes, so they must not press buttons
            // as well; the triggers, axes 4 and 5, still do.
            if (analog && s.code >= 0 && s.code < kStickAxes) return false;
            const int v = axis_value(gc, s.code);
            return s.kind == kPadSourceAxisPositive ? v > threshold : v < -threshold;
        }
        default: return false;
    }
}

// Passes analog as false so that stick axes count here: this is the path that turns them into
// directions.
bool entry_pressed(SDL_GameController* gc, const PsxButtonMap& e, int threshold) {
    for (const PadInputSource& s : e.sources)
        if (source_pressed(gc, s, threshold, false)) return true;
    return false;
}

double stick_magnitude(SDL_GameController* gc) {
    const double x = axis_value(gc, SDL_CONTROLLER_AXIS_LEFTX), y = axis_value(gc, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y);
}

// One stick: converted from its axes when its four entries are the built-in axis directions, otherwise the
// direction entries act digitally (0x00, 0x80 or 0xFF on each byte).
void stick_bytes(SDL_GameController* gc, const PsxPadMapping& map, int first_entry, int axis_x, int threshold,
                 uint8_t* out_x, uint8_t* out_y) {
    const PsxButtonMap& up = map[first_entry];
    const PsxButtonMap& down = map[first_entry + 1];
    const PsxButtonMap& left = map[first_entry + 2];
    const PsxButtonMap& right = map[first_entry + 3];
    const int axis_y = axis_x + 1;
    auto is = [](const PsxButtonMap& e, int32_t kind, int32_t code) {
        return e.sources.size() == 1 && e.sources[0] == PadInputSource{kind, code};
    };
    // Each entry must have exactly the one default source. A single extra source or a swapped axis
    // sends the whole stick down the digital path.
    if (is(up, kPadSourceAxisNegative, axis_y) && is(down, kPadSourceAxisPositive, axis_y) &&
        is(left, kPadSourceAxisNegative, axis_x) && is(right, kPadSourceAxisPositive, axis_x)) {
        psx_stick_to_dualshock(axis_value(gc, axis_x), axis_value(gc, axis_y), threshold, controller_anti_deadzone,
                               out_x, out_y);
        return;
    }
    uint8_t x = kStickCentre, y = kStickCentre;
    // With opposite directions held the later line wins, so right beats left and down beats up.
    if (entry_pressed(gc, left, threshold)) x = 0x00;
    if (entry_pressed(gc, right, threshold)) x = 0xFF;
    if (entry_pressed(gc, up, threshold)) y = 0x00;
    if (entry_pressed(gc, down, threshold)) y = 0xFF;
    *out_x = x;
    *out_y = y;
}

// guid is kept, so that open_gamepad_for can find the same controller again. instance_id goes back
// to -1, the mark of a slot without a device.
void stop_rumble_and_close(PlayerInput& p) {
    if (p.gamepad) {
        if (p.rumble_small || p.rumble_large) SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
        SDL_GameControllerClose(p.gamepad);
    }
    p.gamepad = nullptr;
    p.instance_id = -1;
    p.rumble_small = p.rumble_large = p.rumble_valid = 0;
}

// Takes the controller whose GUID the slot remembers, or else the first one that the other slot
// does not hold. Finding none leaves the slot empty until the next refresh.
void open_gamepad_for(int slot) {
    PlayerInput& p = g_players[slot];
    // 1 - slot names the other player only as long as there are two slots.
    const int32_t other = g_players[1 - slot].instance_id;
    const int n = SDL_NumJoysticks();
    int chosen = -1;
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        // Two controllers of one model can share a GUID, so the instance id is what keeps both
        // players off the same device.
        if (other >= 0 && SDL_JoystickGetDeviceInstanceID(i) == other) continue;
        if (p.guid[0] && guid_text_of_index(i) == p.guid) {
            chosen = i;
            break;
        }
        if (chosen < 0) chosen = i;
    }
    if (chosen < 0) return;
    SDL_GameController* gc = SDL_GameControllerOpen(chosen);
    if (!gc) return;
    p.gamepad = gc;
    p.instance_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc));
    const std::string guid = guid_text_of(gc);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid.c_str());
    p.rumble_small = p.rumble_large = p.rumble_valid = 0;
    const char* name = SDL_GameControllerName(gc);
    std::printf("tessaly runtime: opened controller for slot: %s\n", name && *name ? name : "(unnamed)");
}

bool port_forced_digital_by_multitap(int port) { return sio_pad_on_multitap(port) && !sio_get_multitap_analog(); }

void configure_sio_port(int slot) {
    const PlayerInput& p = g_players[slot];
    const ControllerPolicyEntry& policy = g_mod_controller_policy[slot];
    int mode = effective_player_mode_for_sio(p, slot);
    const int requested = mode;
    // A policy starts the port in its own mode until its callback decides at a later sample.
    // Without one, a mode other than 1 and 2 starts digital but stays config capable, as only 2
    // turns that off.
    if (policy.callback) mode = policy.initial_mode;
    sio_set_pad_connected(slot, p.source != kPlayerSourceNone);
    sio_set_pad_analog(slot, mode == kModeAnalog, kStickCentre, kStickCentre, kStickCentre, kStickCentre);
    sio_set_pad_config_capable(slot, policy.callback ? policy.config_capable != 0 : requested != kModeDigital);
}

// The caller must have checked that the callback is set. An answer other than 1 or 2 is reported
// and replaced with the requested mode.
int call_policy(int slot, ControllerPolicyContext& ctx, int requested) {
    const uint32_t r = g_mod_controller_policy[slot].callback(&ctx);
    if (r == kModeAnalog || r == kModeDigital) return static_cast<int>(r);
    std::fprintf(stderr, "tessaly: mod controller policy returned invalid mode %u (player %u)\n", r, ctx.player);
    return requested;
}

void note_pad(int port, uint16_t word, const uint8_t s[4], bool analog) {
    psx_selfcheck_note_pad(port, word, s[0], s[1], s[2], s[3], analog ? 1 : 0);
}

void output_pad(int port, uint16_t word, const uint8_t s[4], bool analog) {
    if (port_forced_digital_by_multitap(port)) sio_set_pad_config_capable(port, false);
    sio_set_pad_state_slot(port, word);
    sio_set_pad_sticks(port, s[0], s[1], s[2], s[3]);
    sio_request_pad_type(port, analog ? 1 : 0);
    note_pad(port, word, s, analog);
}

// The post-load guard: true while the pad must read released this frame.
bool input_guard_holds() {
    // Two phases: before min the pad is released whatever is held, and from min to max only while
    // some key or button is still down. With 1000 and 3000, a button held at 1500 is hidden; once
    // all are up at 1600 the guard ends and a new press counts, and at 3000 it ends even with the
    // button down.
    if (!g_savestate_input_guard_max_until) return false;
    const uint64_t now = s_pad.clock();
    if (now >= g_savestate_input_guard_max_until) {
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        return false;
    }
    if (now < g_savestate_input_guard_min_until) return true;
    const uint8_t* keys = keyboard_state();
    bool held = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                keys[SDL_SCANCODE_L] || keyboard_word(1) != kPadReleased;
    for (SDL_GameController* gc : connected_gamepads())
        for (int b = 0; b < kPadButtonCodes && !held; ++b) held = button_held(gc, b);
    if (held) return true;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
}

}  // namespace

void pad_input_set_keyboard_state(const uint8_t* state) { s_pad.keys = state; }
void pad_input_set_clock(PadInputClock clock) { s_pad.clock = clock ? clock : sdl_ticks64; }

// Read once and kept, so a later change of the variable has no effect. Case and surrounding blanks
// do not matter: " Yes " turns it on, while an unset or blank value is off.
bool dev_any_input_enabled() {
    if (s_pad.dev_input < 0) {
        std::string v;
        if (const char* e = std::getenv("PSX_DEV_INPUT")) v = e;
        const size_t b = v.find_first_not_of(" \t\r\n"), end = v.find_last_not_of(" \t\r\n");
        v = b == std::string::npos ? std::string() : v.substr(b, end - b + 1);
        for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s_pad.dev_input = (v == "1" || v == "true" || v == "yes" || v == "on") ? 1 : 0;
    }
    return s_pad.dev_input != 0;
}

int effective_player_mode_for_sio(const PlayerInput& p, int port) {
    if (port_forced_digital_by_multitap(port) || p.source == kPlayerSourceKeyboard) return kModeDigital;
    return p.mode;
}

void refresh_player_devices() {
    const bool netplay = psx_netplay_active() != 0;
    for (int slot = 0; slot < kPlayerSlots; ++slot) {
        PlayerInput& p = g_players[slot];
        if (p.source != kPlayerSourceGamepad && p.gamepad) stop_rumble_and_close(p);
        // Tried at each refresh while the slot has no controller. Slot 0 goes first, so it gets
        // the only controller when both slots are waiting.
        if (p.source == kPlayerSourceGamepad && !p.gamepad) open_gamepad_for(slot);
        // Under netplay the netplay layer sets the pads up itself.
        if (!netplay) configure_sio_port(slot);
    }
}

void player_devices_on_removed(int32_t instance_id) {
    // An empty slot holds -1, so negative ids are dropped first or they would match it.
    if (instance_id < 0) return;
    if (instance_id != g_players[0].instance_id && instance_id != g_players[1].instance_id) return;
    // Both slots let go, not only the one that lost its device, and the refresh then assigns the
    // remaining controllers anew by GUID.
    for (PlayerInput& p : g_players) stop_rumble_and_close(p);
    refresh_player_devices();
}

void player_devices_close_all() {
    for (PlayerInput& p : g_players) stop_rumble_and_close(p);
}

// The word starts as -1, all bits set, and its low 16 bits are the pad word; a null controller
// therefore reads as released once cast. Pressing an entry whose pad_bit is 0x0008 leaves 0xFFF7.
int controller_pad_buttons(const PsxPadMapping& map, SDL_GameController* gc, bool analog, int threshold) {
    if (!gc) return -1;
    const int thr = threshold > 0 ? threshold : controller_deadzone;
    int word = -1;
    for (const PsxButtonMap& e : map)
        for (const PadInputSource& s : e.sources)
            if (source_pressed(gc, s, thr, analog)) {
                word &= ~static_cast<int>(e.pad_bit);
                // dir_bit applies to digital pads only; in analog mode the stick bytes carry the
                // direction.
                if (!analog) word &= ~static_cast<int>(e.dir_bit);
                break;
            }
    return word;
}

// Worked example: x = 20000, y = 0, dead zone 8000, no anti dead zone. t is 12000 / 24767, the new
// magnitude 15876, and (15876 + 32768) >> 8 = 190, or 0xBE. Anything inside the dead zone stays at
// 0x80.
void psx_stick_to_dualshock(int16_t x, int16_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                            uint8_t* out_y) {
    uint8_t bx = kStickCentre, by = kStickCentre;
    const double m = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    const double d = deadzone < 0 ? 0.0 : deadzone;
    // The limit of 32766 keeps the divisor below at 1 or more; a larger dead zone leaves the stick
    // centred. The test for 0 protects the division by m when there is no dead zone.
    if (deadzone <= 32766 && m > d && m != 0.0) {
        // A diagonal can reach about 46340, so the magnitude is capped at 32767 first. Full
        // deflection on both axes then gives 23170 each, byte 218.
        const double t = std::clamp((std::min(m, 32767.0) - d) / (32767.0 - d), 0.0, 1.0);
        // The anti dead zone is where output begins: just past the dead zone the magnitude is
        // about a, not 0, and it reaches 32767 at t = 1.
        const double a = std::clamp<double>(anti_deadzone, 0.0, 32767.0);
        const double scale = ((32767.0 - a) * t + a) / m;
        // The dead zone is radial: the direction is kept and only the magnitude rescaled.
        auto to_byte = [&](int16_t v) {
            const long r = std::clamp(std::lround(v * scale), -32768L, 32767L);
            return static_cast<uint8_t>((r + 32768) >> 8);
        };
        bx = to_byte(x);
        by = to_byte(y);
    }
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
}

void pad_sticks_for(const PlayerInput& p, uint8_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = kStickCentre;
    if (!p.gamepad) return;
    const PsxPadMapping& map = controller_map_for(p);
    const int thr = threshold_of(p);
    stick_bytes(p.gamepad, map, kMapLsUp, SDL_CONTROLLER_AXIS_LEFTX, thr, &out[0], &out[1]);
    stick_bytes(p.gamepad, map, kMapRsUp, SDL_CONTROLLER_AXIS_RIGHTX, thr, &out[2], &out[3]);
}

// Gathers what the callback may judge by and lets it choose; without a callback the requested mode
// comes back unchanged. player counts from 1, slot from 0.
int controller_policy_resolve_mode(int slot, int player, int requested_mode, PadSources sources,
                                   const PlayerInput& p, uint16_t buttons, const uint8_t sticks[4]) {
    if (slot < 0 || slot >= kPlayerSlots || !g_mod_controller_policy[slot].callback) return requested_mode;
    ControllerPolicyContext ctx{};
    ctx.size = sizeof ctx;
    ctx.player = static_cast<uint32_t>(player);
    ctx.slot = static_cast<uint32_t>(slot);
    ctx.current_mode = ctx.requested_mode = requested_mode == kModeDigital ? kModeDigital : kModeAnalog;
    const bool own_pad = sources.own_device && p.source == kPlayerSourceGamepad && p.gamepad;
    if (own_pad && stick_magnitude(p.gamepad) > threshold_of(p)) ctx.left_stick_moved = 1;
    if (!ctx.left_stick_moved && sources.any_gamepad)
        for (SDL_GameController* gc : connected_gamepads())
            if (stick_magnitude(gc) > controller_deadzone) ctx.left_stick_moved = 1;
    auto dpad_in = [](int word) { return (word & kDpadBits) != kDpadBits; };
    // analog is true so that a pushed stick does not count as the d-pad.
    if (own_pad && dpad_in(controller_pad_buttons(controller_map_for(p), p.gamepad, true, threshold_of(p))))
        ctx.dpad_pressed = 1;
    if (!ctx.dpad_pressed && sources.any_gamepad)
        for (SDL_GameController* gc : connected_gamepads())
            if (dpad_in(controller_pad_buttons(mapping_for_guid(guid_text_of(gc)), gc, true, controller_deadzone)))
                ctx.dpad_pressed = 1;
    if (!ctx.dpad_pressed && sources.keyboard && psx_keybinds_dpad_active(keyboard_state(), player))
        ctx.dpad_pressed = 1;
    ctx.buttons = buttons;
    ctx.lx = sticks[0];
    ctx.ly = sticks[1];
    ctx.rx = sticks[2];
    ctx.ry = sticks[3];
    return call_policy(slot, ctx, requested_mode);
}

void sample_pad_into_sio() {
    const int consumer_frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    const int count = std::clamp(g_offline_pad_count, 1, kPlayerSlots);
    const bool dev_input = dev_any_input_enabled();
    const uint8_t* keys = keyboard_state();
    for (int slot = 0; slot < count; ++slot) {
        const int n = slot + 1, port = slot;
        PlayerInput& p = g_players[slot];
        // Slot 0 is read even without a source when PSX_DEV_INPUT is on, so that each connected
        // controller can drive it; other slots without a source leave their port untouched.
        if (p.source == kPlayerSourceNone && !(slot == 0 && dev_input)) continue;
        const bool any = slot == 0 && dev_input;
        const PadSources sources{static_cast<uint8_t>(p.source != kPlayerSourceNone), 1, static_cast<uint8_t>(any)};
        const bool policy = g_mod_controller_policy[slot].callback != nullptr;
        const int requested = effective_player_mode_for_sio(p, port);

        uint8_t sticks[4] = {kStickCentre, kStickCentre, kStickCentre, kStickCentre};
        // Stick bytes are read before the mode is known, because a policy may switch a digital
        // player to analog.
        if (policy && p.source == kPlayerSourceKeyboard) psx_keybinds_sticks(keys, n, sticks);
        else if (p.source == kPlayerSourceGamepad && p.gamepad && (requested == kModeAnalog || policy))
            pad_sticks_for(p, sticks);

        // This word is only for the policy. It is built in the analog way, without stick
        // directions, and does not include the keyboard of a gamepad player.
        uint16_t decision_word = kPadReleased;
        if (p.source == kPlayerSourceKeyboard) decision_word = keyboard_word(n);
        else if (p.source == kPlayerSourceGamepad && p.gamepad)
            decision_word = static_cast<uint16_t>(controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone));
        const int mode = controller_policy_resolve_mode(slot, n, requested, sources, p, decision_word, sticks);
        const bool analog = mode == kModeAnalog;

        uint16_t word = kPadReleased;
        uint8_t out[4] = {kStickCentre, kStickCentre, kStickCentre, kStickCentre};
        // While the guard holds, word and sticks stay neutral but are still output, so the port
        // gets released buttons rather than keeping the last ones.
        if (!input_guard_holds()) {
            // Sources are joined with AND, since a 0 bit is a press: 0xFFF7 & 0xFFEF = 0xFFE7
            // holds both buttons. The player's key bindings take part whatever the source is.
            word = keyboard_word(n);
            if (p.source == kPlayerSourceKeyboard) word &= keyboard_word(n);
            else if (p.source == kPlayerSourceGamepad && p.gamepad)
                word &= static_cast<uint16_t>(controller_pad_buttons(controller_map_for(p), p.gamepad, analog, p.deadzone));
            std::vector<SDL_GameController*> all;
            if (any) all = connected_gamepads();
            for (SDL_GameController* gc : all)
                word &= static_cast<uint16_t>(
                    controller_pad_buttons(mapping_for_guid(guid_text_of(gc)), gc, analog, controller_deadzone));
            if (analog) {
                std::memcpy(out, sticks, sizeof out);
                psx_keybinds_sticks(keys, n, out);
                for (SDL_GameController* gc : all) {
                    uint8_t s[4];
                    psx_stick_to_dualshock(axis_value(gc, 0), axis_value(gc, 1), controller_deadzone,
                                           controller_anti_deadzone, &s[0], &s[1]);
                    psx_stick_to_dualshock(axis_value(gc, 2), axis_value(gc, 3), controller_deadzone,
                                           controller_anti_deadzone, &s[2], &s[3]);
                    // A centred controller leaves the bytes alone; of several moved sticks the
                    // last in the list wins.
                    if (s[0] != kStickCentre || s[1] != kStickCentre) out[0] = s[0], out[1] = s[1];
                    if (s[2] != kStickCentre || s[3] != kStickCentre) out[2] = s[2], out[3] = s[3];
                }
            }
        }
        output_pad(port, word, out, analog);
        if (psx_start_consumer_enabled()) psx_start_consumer_note(port, consumer_frame, word);
        if (slot == 0 && psx_start_bisect_enabled()) {
            const bool sio_start = (sio_get_pad_buttons_slot(0) & kBitStart) == 0;
            psx_start_bisect_log("offline", static_cast<int>(psx_frame_number()), netplay_sdl_start_held(0) ? 1 : 0,
                                 (word & kBitStart) == 0, -1, sio_start, 0, 0, 0);
        }
    }
}

// Bypasses the devices and the guard: the given word goes to port 0 as it is, and only mode and
// sticks are worked out here.
void apply_input_override_to_sio(uint16_t buttons) {
    const PlayerInput& p = g_players[0];
    sio_set_pad_state_slot(0, buttons);
    int mode = p.mode;
    if (p.source == kPlayerSourceNone && dev_any_input_enabled()) mode = kModeAnalog;
    else if (p.source == kPlayerSourceKeyboard) mode = kModeDigital;
    if (g_mod_controller_policy[0].callback) {
        ControllerPolicyContext ctx{};
        ctx.size = sizeof ctx;
        ctx.player = 1;
        ctx.slot = 0;
        ctx.current_mode = ctx.requested_mode = mode == kModeDigital ? kModeDigital : kModeAnalog;
        ctx.dpad_pressed = (buttons & kDpadBits) != kDpadBits;
        ctx.buttons = buttons;
        ctx.lx = ctx.ly = ctx.rx = ctx.ry = kStickCentre;
        mode = call_policy(0, ctx, mode);
    }
    const bool analog = mode == kModeAnalog;
    uint8_t s[4] = {kStickCentre, kStickCentre, kStickCentre, kStickCentre};
    if (analog) {
        // The d-pad of the synthetic word steers the left stick.
        s[0] = !(buttons & kBitRight) ? 0xFF : !(buttons & kBitLeft) ? 0x00 : kStickCentre;
        s[1] = !(buttons & kBitDown) ? 0xFF : !(buttons & kBitUp) ? 0x00 : kStickCentre;
    }
    sio_set_pad_sticks(0, s[0], s[1], s[2], s[3]);
    sio_request_pad_type(0, analog ? 1 : 0);
    note_pad(0, buttons, s, analog);
}

// slot chooses the player, and port only matters for the multitap test of the mode. With a
// non-null out the pad is always filled: on a return of 0 it is neutral and its valid field is 0.
int capture_pad_slot_exclusive(int slot, PsxNetPad* out, int port) {
    if (!out) return 0;
    *out = PsxNetPad{kPadReleased, kStickCentre, kStickCentre, kStickCentre, kStickCentre, 0, 0};
    if (slot < 0 || slot >= kPlayerSlots) return 0;
    const PlayerInput& p = g_players[slot];
    if (p.source == kPlayerSourceNone) return 0;
    const int n = slot + 1;
    const PadSources sources{1, 1, 0};
    const bool policy = g_mod_controller_policy[slot].callback != nullptr;
    const bool own_pad = p.source == kPlayerSourceGamepad && p.gamepad;
    const int requested = effective_player_mode_for_sio(p, port);
    uint8_t sticks[4] = {kStickCentre, kStickCentre, kStickCentre, kStickCentre};
    if (policy && p.source == kPlayerSourceKeyboard) psx_keybinds_sticks(keyboard_state(), n, sticks);
    else if (own_pad && (requested == kModeAnalog || policy)) pad_sticks_for(p, sticks);
    uint16_t decision_word = kPadReleased;
    if (p.source == kPlayerSourceKeyboard) decision_word = keyboard_word(n);
    else if (own_pad)
        decision_word = static_cast<uint16_t>(controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone));
    const int mode = controller_policy_resolve_mode(slot, n, requested, sources, p, decision_word, sticks);
    const bool analog = mode == kModeAnalog;

    // Only the slot's own source: the keyboard bindings of a gamepad player do not reach a netplay pad.
    uint16_t word = kPadReleased;
    if (p.source == kPlayerSourceKeyboard) word = keyboard_word(n);
    else if (own_pad) word = static_cast<uint16_t>(controller_pad_buttons(controller_map_for(p), p.gamepad, analog, p.deadzone));
    out->buttons = word;
    // A digital pad keeps the centred bytes set at the start, even if sticks was filled for the
    // policy.
    if (analog) {
        out->lx = sticks[0];
        out->ly = sticks[1];
        out->rx = sticks[2];
        out->ry = sticks[3];
    }
    out->analog = analog ? 1 : 0;
    // Set even when a gamepad player has no controller open; that pad is simply released.
    out->valid = 1;
    if (psx_start_bisect_enabled())
        psx_start_bisect_log("cap", static_cast<int>(psx_netplay_sim_tick()), netplay_sdl_start_held(slot) ? 1 : 0,
                             (word & kBitStart) == 0, -1, -1, 0, psx_netplay_rb_tip_holding(),
                             psx_netplay_rb_is_resimulating());
    return 1;
}

// Asks only the first player's controller. 0 is unbound, 1 to 26 is Back plus button code - 1, 100
// to 111 is Back plus an axis, and above 1000 is a chord mask without an implied Back. Other codes
// never fire.
bool hotkey_pad_binding_down(int32_t code) {
    SDL_GameController* gc = g_players[0].gamepad;
    if (code == 0 || !gc) return false;
    if (code >= 1 && code <= kPadButtonCodes) return button_held(gc, kButtonBack) && button_held(gc, code - 1);
    if (code >= 100 && code <= 111) {
        if (!button_held(gc, kButtonBack)) return false;
        // Two codes per axis, even for negative and odd for positive: 106 / 2 - 50 = 3 is axis 3
        // pushed negative, 107 the same axis pushed positive.
        const int v = axis_value(gc, code / 2 - 50);
        return (code & 1) ? v > kPadHotkeyAxisThreshold : v < -kPadHotkeyAxisThreshold;
    }
    if (code > 1000) {
        // 1080 holds the mask 80, bits 4 and 6: Back and Start together.
        const uint32_t mask = static_cast<uint32_t>(code - 1000) & ((1u << kPadButtonCodes) - 1);
        if (!mask) return false;  // a chord of no button never fires
        for (int b = 0; b < kPadButtonCodes; ++b)
            if ((mask & (1u << b)) && !button_held(gc, b)) return false;
        return true;
    }
    return false;
}

bool netplay_sdl_start_held(int slot) {
    if (slot < 0 || slot >= kPlayerSlots) return false;
    const PlayerInput& p = g_players[slot];
    // Reads the physical Start button, past the player's mapping; a keyboard player's bindings do
    // apply.
    if (p.source == kPlayerSourceGamepad) return p.gamepad && button_held(p.gamepad, kButtonStart);
    if (p.source == kPlayerSourceKeyboard) return (keyboard_word(slot + 1) & kBitStart) == 0;
    return false;
}
