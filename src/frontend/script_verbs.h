// The maintainers' script verbs of the game window (beside the script's own "quit" and "png"):
//   "notice TEXT"                 shows TEXT as an on-screen notice for 2 s;
//   "gamepad attach" / "detach"   plugs in or pulls out one virtual game controller;
//   "gamepad press NAME" / "release NAME"  sets one of its buttons (SDL's names: a, b, x, y, back, guide,
//                                 start, leftstick, rightstick, leftshoulder, rightshoulder, dpup, dpdown,
//                                 dpleft, dpright, ...);
//   "gamepad axis NAME VALUE"     sets one of its axes (leftx, lefty, rightx, righty, lefttrigger,
//                                 righttrigger) to VALUE, -32768..32767;
//   "key [down|up] KEY"           pushes a key press and release (or one of them) into the window's events:
//                                 KEY is an SDL key name after any of Ctrl+, Alt+ and Shift+ ("Alt+Return").
//   "netpad SEED"                 from here on a headless match plays a pseudo-random pad of its own (see
//                                 ScriptPadScript) instead of the neutral pad;
//   "nettrace FILE [TICK]"        from here on writes FILE afresh with one line per frame the match commits,
//                                 "TICK DIGEST" (the core digest, hex), with " r" after a frame a rollback
//                                 re-simulation finished again, so a tick's last line is what the machine
//                                 kept; and when TICK finishes, "state TICK ram=X vram=Y spuram=Z" (CRC-32s
//                                 of main RAM, VRAM and SPU RAM). Lines reach the file in batches and at exit.
// The controller reaches the players as a real one does: through the device-added event and the bindings.
// The gamepad and key steps run before their vblank's events are handled, so that vblank sees them.
#pragma once

#include <cstdint>

#include "devices/pad.h"

// Registers the verbs; call before the script is read.
void script_register_window_verbs();

// A pad that presses, holds and releases buttons and moves the sticks, each state held a few frames, as a
// pure function of the seed and the tick: the same tick always gives the same pad.
class ScriptPadScript {
public:
    static constexpr uint32_t kMinHold = 2, kMaxHold = 12;
    explicit ScriptPadScript(uint32_t seed);
    PsxNetPad at(uint32_t tick);

private:
    uint64_t draw();
    void rewind();
    void change();
    uint64_t seed_, state_ = 0;
    uint32_t tick_ = 0, next_change_ = 0;
    PsxNetPad pad_{};
};

// The pad of a "netpad" step for the tick: false (pad untouched) until such a step has run.
bool script_netpad_at(uint32_t tick, PsxNetPad* pad);
void script_netpad_reset();
// Writes out the "nettrace" lines not yet in the file (at exit this happens by itself).
void script_nettrace_flush();
