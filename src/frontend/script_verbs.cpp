/*
 * Carries out the script verbs that act on a running game: notices, a virtual controller, key
 * events, and generated pads, digest traces and pictures for netplay. A verb with a structured
 * argument parses it twice with the same parser, once in its check and again in its run, because a
 * step keeps its argument as plain text. What a step sets up outlasts it in s_pad, s_netpad,
 * s_trace and s_tick_picture. Later calls work from that state: script_netpad_at hands out the
 * generated pad, and trace_frame, installed as netplay's frame observer, serves both the trace and
 * the picture. script_register_window_verbs ties the pairs to their names and phases.
 */
#include "frontend/script_verbs.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "cdrom/crc32.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "frontend/osd.h"
#include "frontend/presentation_state.h"
#include "frontend/script.h"
#include "gpu/gpu.h"
#include "netplay/netplay_front.h"
#include "platform/user_file.h"

namespace {

constexpr int kNoticeMs = 2000;

// The one virtual controller. A non-null joystick is what marks it as attached; device_index is
// kept because SDL detaches by index, not by handle.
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

// Splits the argument at white space and accepts it only when nothing is left over, so "press a b"
// fails on the extra word. The output step may be partly filled when this returns false.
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
        // The empty check matters because strtol leaves end at the terminator for an empty string
        // too, which would pass as 0. "12x" stops at the x and fails, and a number too large for
        // long is clamped to a limit that the range test then rejects.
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
    // The check accepted this same text when the script was read, so a failure here is not
    // reported again.
    if (!parse_pad_step(step.argument, &s, &error)) return;
    if (s.action == "attach") {
        if (s_pad.joystick) return pad_failed(step, "a controller is attached already");
        // Attaching needs SDL's game controller subsystem to be running already; the step reports
        // its absence instead of starting it.
        if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return pad_failed(step, "there are no game controllers");
        // Zeroed first, so the optional callbacks and masks stay unset. SDL refuses a description
        // whose version field does not match.
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // One axis and one button per SDL controller enumerator, so the values the parser got from
        // SDL's names serve directly as indices into the virtual joystick.
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "tessaly script controller";
        s_pad.device_index = SDL_JoystickAttachVirtualEx(&d);
        if (s_pad.device_index < 0) return pad_failed(step, SDL_GetError());
        s_pad.joystick = SDL_JoystickOpen(s_pad.device_index);
        if (!s_pad.joystick) {
            pad_failed(step, SDL_GetError());
            // Undoes the attach when the open fails; otherwise the device would stay plugged in
            // with no handle, and a later attach would add a second one.
            SDL_JoystickDetachVirtual(s_pad.device_index);
            s_pad.device_index = -1;
        }
        return;
    }
    if (!s_pad.joystick) return pad_failed(step, "no controller is attached");
    if (s.action == "detach") {
        // The handle is closed before its device is removed, and clearing s_pad lets a later step
        // attach again.
        SDL_JoystickClose(s_pad.joystick);
        SDL_JoystickDetachVirtual(s_pad.device_index);
        s_pad = ScriptPad{};
    } else if (s.action == "axis") {
        // The cast loses nothing, as the parser allows only -32768..32767. SDL reports the new
        // value at its next joystick update, hence the phase before events are drained.
        SDL_JoystickSetVirtualAxis(s_pad.joystick, s.axis, static_cast<Sint16>(s.value));
    } else {
        // The button keeps this state until a later press, release or detach step changes it.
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

// Removes the prefix, ignoring case, but only when something follows it: a bare "Ctrl+" is left
// whole and then fails as a key name.
bool take_prefix(std::string* s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s->size() <= n || SDL_strncasecmp(s->c_str(), prefix, n) != 0) return false;
    s->erase(0, n);
    return true;
}

// KEY has to be a single word, as the text is split at white space. "down" and "up" count as
// directions only when a second word follows: "key down" presses and releases the Down arrow,
// while "key down down" only presses it.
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
    // Strips prefixes in any order until none matches, so "Shift+Ctrl+A" leaves "A" with both
    // modifier bits set.
    for (bool more = true; more;) {
        more = true;
        if (take_prefix(&name, "ctrl+")) step->mods |= KMOD_LCTRL;
        else if (take_prefix(&name, "alt+")) step->mods |= KMOD_LALT;
        else if (take_prefix(&name, "shift+")) step->mods |= KMOD_LSHIFT;
        else more = false;
    }
    // The scancode alone decides whether the name is valid; the key code is looked up beside it
    // and not tested.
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

// Queues one key event. The modifiers travel only in the event's own mod field: no Ctrl, Alt or
// Shift key events are sent, and SDL's global modifier state does not change, so code that asks
// SDL_GetModState will not see them.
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
    // Down goes before up, so a full key step arrives as an ordinary press and release, both
    // queued at the same vblank.
    if (k.down) push_key(SDL_KEYDOWN, k);
    if (k.up) push_key(SDL_KEYUP, k);
}

bool check_text(const std::string& argument, std::string* error) {
    if (!argument.empty()) return true;
    *error = "needs a text";
    return false;
}

void run_notice(const ScriptStep& step) { host_osd_push(step.argument.c_str(), kNoticeMs); }

// ---- "netpad SEED": the pad a headless match plays ----

bool parse_u32(const std::string& text, uint32_t* value) {
    // Requiring a leading digit shuts out the spaces and signs strtoull would accept, such as "+5"
    // or a negative number that wraps round.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end != '\0' || v > UINT32_MAX) return false;
    *value = uint32_t(v);
    return true;
}

bool check_netpad(const std::string& argument, std::string* error) {
    uint32_t seed = 0;
    if (parse_u32(argument, &seed)) return true;
    *error = "needs a seed of 0..4294967295, not \"" + argument + "\"";
    return false;
}

// Null until a netpad step runs. A further step replaces the generator, which starts over from its
// own seed.
std::unique_ptr<ScriptPadScript> s_netpad;

void run_netpad(const ScriptStep& step) {
    uint32_t seed = 0;
    if (parse_u32(step.argument, &seed)) s_netpad = std::make_unique<ScriptPadScript>(seed);
}

// ---- "nettrace FILE [TICK]": the digest of every frame a match commits or holds at the rollback tip ----

constexpr size_t kTraceFlushBytes = 16384;

// The running trace. An empty path means there is none, and state_wanted is separate from
// state_tick because 0 is a valid tick.
struct DigestTrace {
    std::string path;
    uint32_t state_tick = 0;
    bool state_wanted = false;
    bool failed = false;
    std::string pending;
};
DigestTrace s_trace;

// Appends the collected lines to the file and empties the buffer so that none is written twice.
// The first failure is reported and stops further writes until another nettrace step replaces
// s_trace.
void trace_flush() {
    if (s_trace.path.empty() || s_trace.pending.empty() || s_trace.failed) return;
    std::string error;
    if (!platform_append_user_file(s_trace.path, s_trace.pending, &error)) {
        std::fprintf(stderr, "tessaly: script: nettrace: %s\n", error.c_str());
        s_trace.failed = true;
    }
    s_trace.pending.clear();
}

// ---- "netpng FILE TICK": the picture of the frame a match commits as a tick ----

// A rollback machine finishes some ticks more than once and counts every finished frame as a vblank, so
// the same vblank shows another tick on each machine: the picture is taken at a tick instead, each time a
// frame of it finishes (committed or, while the rollback tip is held, not), and the file keeps the last
// (the state a re-simulation left there).
struct TickPicture {
    std::string path;
    uint32_t tick = 0;
    bool wanted = false;
    bool failed = false;
};
TickPicture s_tick_picture;

// Does nothing unless this is the requested tick. Each later finish of that tick writes the file
// again, while one failure ends the attempts.
void picture_frame(uint32_t tick) {
    if (!s_tick_picture.wanted || tick != s_tick_picture.tick || s_tick_picture.failed) return;
    std::string error;
    if (script_write_presented_picture(s_tick_picture.path, &error)) return;
    std::fprintf(stderr, "tessaly: script: netpng: cannot write the picture of tick %u: %s\n", tick, error.c_str());
    s_tick_picture.failed = true;
}

void trace_frame(uint32_t tick, uint32_t core, int flags) {
    // Comes before the trace's own conditions, so netpng works without a nettrace step and
    // whatever the flags are.
    picture_frame(tick);
    if (s_trace.path.empty() || ((flags & kNpFrameUncommitted) && !(flags & kNpFrameHeld))) return;
    // A held frame may finish a tick that an earlier line had from before a re-simulation: its line, marked,
    // is the tick's state now.
    const bool replay = flags & kNpFrameReplayed;
    // The replay mark wins when a frame is both replayed and held. Tick 120 with digest 0xabc
    // gives "120 00000abc", plus " r" or " h" if marked.
    const char* const mark = replay ? " r" : (flags & kNpFrameHeld) ? " h" : "";
    // The longest text is a state line with a ten-digit tick and a mark, 62 characters with its
    // newline, so nothing is cut off.
    char line[128];
    std::snprintf(line, sizeof line, "%u %08x%s\n", tick, core, mark);
    s_trace.pending += line;
    if (s_trace.state_wanted && tick == s_trace.state_tick) {
        constexpr size_t kVramBytes = 1024 * 512 * 2;
        const uint32_t ram = crc32_compute(g_psx_ram, kRamBytes);
        const uint32_t vram = crc32_compute(gpu_get_vram(), kVramBytes);
        const uint8_t* spu = spu_get_ram_ptr();
        // A missing SPU RAM pointer is written as 0 instead of being read.
        const uint32_t spu_ram = spu ? crc32_compute(spu, spu_get_ram_bytes()) : 0;
        std::snprintf(line, sizeof line, "state %u ram=%08x vram=%08x spuram=%08x%s\n", tick, ram, vram, spu_ram,
                      mark);
        s_trace.pending += line;
    }
    if (s_trace.pending.size() >= kTraceFlushBytes) trace_flush();
}

// Shared by nettrace and netpng. FILE cannot contain spaces, and without a TICK the tick is left
// untouched and has_tick is false.
bool split_trace_argument(const std::string& argument, std::string* path, uint32_t* tick, bool* has_tick,
                          std::string* error) {
    std::istringstream in(argument);
    std::string tick_text, extra;
    in >> *path >> tick_text >> extra;
    *has_tick = !tick_text.empty();
    if (!path->empty() && extra.empty() && (!*has_tick || parse_u32(tick_text, tick))) return true;
    *error = "takes FILE [TICK], not \"" + argument + "\"";
    return false;
}

bool check_nettrace(const std::string& argument, std::string* error) {
    std::string path;
    uint32_t tick = 0;
    bool has_tick = false;
    return split_trace_argument(argument, &path, &tick, &has_tick, error);
}

void run_nettrace(const ScriptStep& step) {
    std::string path, error;
    uint32_t tick = 0;
    bool has_tick = false;
    if (!split_trace_argument(step.argument, &path, &tick, &has_tick, &error)) return;
    // The old trace's lines must go out while s_trace still names their file, and before the new
    // file is emptied, as both may be the same path.
    trace_flush();
    // Writing an empty text starts the file afresh. If that fails, the step ends here and an
    // earlier trace carries on.
    if (!platform_write_user_file(path, "", &error)) {
        std::fprintf(stderr, "tessaly: script: nettrace at vblank %u: %s\n", step.vblank, error.c_str());
        return;
    }
    static bool flush_registered = false;
    // Registered once, however many nettrace steps run. As this happens after s_trace was
    // constructed, the exit handler runs before s_trace is destroyed.
    if (!flush_registered) std::atexit(trace_flush);
    flush_registered = true;
    s_trace = DigestTrace{path, tick, has_tick, false, {}};
    psx_netplay_set_frame_observer(trace_frame);
}

bool check_netpng(const std::string& argument, std::string* error) {
    std::string path;
    uint32_t tick = 0;
    bool has_tick = false;
    // The shared parser allows a missing TICK, so it is demanded here, and the message is replaced
    // by one that does not call it optional.
    if (split_trace_argument(argument, &path, &tick, &has_tick, error) && has_tick) return true;
    *error = "takes FILE TICK, not \"" + argument + "\"";
    return false;
}

void run_netpng(const ScriptStep& step) {
    std::string path, error;
    uint32_t tick = 0;
    bool has_tick = false;
    if (!split_trace_argument(step.argument, &path, &tick, &has_tick, &error) || !has_tick) return;
    // There is room for one picture request: a later netpng step drops an earlier one. The
    // observer is the same function nettrace installs, so the two verbs can be used in either
    // order.
    s_tick_picture = TickPicture{path, tick, true, false};
    psx_netplay_set_frame_observer(trace_frame);
}

}  // namespace

// Each change of the pad is held for kMinHold..kMaxHold frames; at a change every button flips with
// probability 1/4 and each stick moves with probability 1/3, to the centre half the time; a change that
// came out as no change flips one button.
ScriptPadScript::ScriptPadScript(uint32_t seed) : seed_(seed) { rewind(); }

// The state advances by a fixed odd step and the result is a scrambled copy of it, so the sequence
// follows from the seed alone.
uint64_t ScriptPadScript::draw() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Back to tick 0: all button bits set and the sticks centred. The state is restored before the
// draw, which puts the first change at tick 1 to 12, the same one each time for a given seed.
void ScriptPadScript::rewind() {
    state_ = seed_;
    tick_ = 0;
    pad_ = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
    next_change_ = 1 + uint32_t(draw() % kMaxHold);
}

// The order and number of draws are part of the result: moving or adding one changes the pads that
// every seed produces.
void ScriptPadScript::change() {
    const PsxNetPad before = pad_;
    for (int bit = 0; bit < 16; ++bit)
        if (draw() % 4 == 0) pad_.buttons ^= uint16_t(1u << bit);
    uint8_t* sticks[] = {&pad_.lx, &pad_.ly, &pad_.rx, &pad_.ry};
    for (uint8_t* axis : sticks) {
        if (draw() % 3 != 0) continue;
        // One draw serves twice: its lowest bit picks the centre, otherwise bits 8 to 15 are the
        // position. 0x3412 is even and gives 0x34; 0x3413 gives 0x80.
        const uint64_t r = draw();
        *axis = r & 1 ? 0x80 : uint8_t(r >> 8);
    }
    if (std::memcmp(&before, &pad_, sizeof pad_) == 0) pad_.buttons ^= uint16_t(1u << (draw() % 16));
}

// Steps forward one tick at a time, since each change builds on the one before. An earlier tick,
// as a rollback may ask for, replays from 0: asking for 50 after 60 costs 50 steps.
PsxNetPad ScriptPadScript::at(uint32_t tick) {
    if (tick < tick_) rewind();
    while (tick_ < tick) {
        ++tick_;
        if (tick_ != next_change_) continue;
        change();
        // Gives a gap of 2 to 12 ticks. A change at tick 7 with a remainder of 4 sets the next to
        // 7 + 2 + 4 = 13, so the pad holds through tick 12.
        next_change_ = tick_ + kMinHold + uint32_t(draw() % (kMaxHold - kMinHold + 1));
    }
    return pad_;
}

bool script_netpad_at(uint32_t tick, PsxNetPad* pad) {
    if (!s_netpad) return false;
    *pad = s_netpad->at(tick);
    return true;
}

// Drops the generator, so script_netpad_at returns false again until another netpad step runs.
void script_netpad_reset() { s_netpad.reset(); }

void script_nettrace_flush() { trace_flush(); }

// Only notice keeps the default phase after the present; the others take effect before the
// vblank's events are drained.
void script_register_window_verbs() {
    script_register_verb({"notice", check_text, run_notice});
    script_register_verb({"gamepad", check_pad, run_pad, kScriptBeforeEvents});
    script_register_verb({"key", check_key, run_key, kScriptBeforeEvents});
    script_register_verb({"netpad", check_netpad, run_netpad, kScriptBeforeEvents});
    script_register_verb({"nettrace", check_nettrace, run_nettrace, kScriptBeforeEvents});
    script_register_verb({"netpng", check_netpng, run_netpng, kScriptBeforeEvents});
}
