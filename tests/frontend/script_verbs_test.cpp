// The maintainers' script's window verbs: key steps are checked when the script is read and push events into
// SDL's queue; key and gamepad steps run before their vblank's events, the others after its present.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/script.h"
#include "frontend/script_verbs.h"

namespace {

TEST(ScriptVerbs, KeyStepsAreCheckedWhenTheScriptIsRead) {
    // Each test registers the verbs for itself so that it can run alone, and so registering them
    // again in one process must do no harm.
    script_register_window_verbs();
    struct Case {
        const char* text;
        const char* error;  // null: accepted
    } cases[] = {
        {"5 key Alt+Return; 6 key down Tab; 9 key up Tab; 10 key ctrl+shift+F7; 11 key c", nullptr},
        {"5 key", "step 1 (\"5 key\"): key takes [down|up] KEY, not \"\""},
        {"5 key Alt+Nothing", "step 1 (\"5 key Alt+Nothing\"): key names no key (\"Nothing\")"},
        {"5 key sideways Tab", "step 1 (\"5 key sideways Tab\"): key takes [down|up] KEY, not \"sideways Tab\""},
        {"5 key down Tab Tab", "step 1 (\"5 key down Tab Tab\"): key takes [down|up] KEY, not \"down Tab Tab\""},
    };
    for (const Case& c : cases) {
        std::string error;
        // Parsing must succeed exactly when no error is listed. The messages are compared whole,
        // so the step number, the quoted step and the refused argument are all part of what is
        // checked. For Alt+Nothing the message names only the part after the modifier.
        EXPECT_EQ(script_parse(c.text, &error), c.error == nullptr) << c.text;
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(ScriptVerbs, InputStepsRunBeforeTheEventsOfTheirVblank) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    script_register_window_verbs();
    std::string error;
    ASSERT_TRUE(script_parse("3 key Alt+Return; 3 gamepad attach; 4 gamepad press dpright; 5 gamepad detach", &error))
        << error;
    SDL_Event e;
    // Empties the queue of events that SDL queued while starting, so the zero after the next call
    // speaks for the script alone.
    while (SDL_PollEvent(&e)) {
    }
    // Vblank 3 is run for both phases. The first must leave the queue empty, and the second must
    // push the steps.
    script_run_vblank(3, kScriptAfterPresent);
    EXPECT_EQ(SDL_PollEvent(&e), 0) << "input steps do not run after the present";
    script_run_vblank(3, kScriptBeforeEvents);
    bool down = false, up = false, added = false;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            // Checked for each key event, so Alt may arrive only as a modifier flag on Return and
            // not as a key press of its own.
            EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_RETURN);
            EXPECT_EQ(e.key.keysym.sym, SDLK_RETURN);
            EXPECT_NE(e.key.keysym.mod & KMOD_ALT, 0);
            EXPECT_EQ(e.key.repeat, 0);
            (e.type == SDL_KEYDOWN ? down : up) = true;
        }
        if (e.type == SDL_CONTROLLERDEVICEADDED) added = true;
    }
    // A key step without down or up gives both events, and the attached gamepad announces itself
    // as a controller.
    EXPECT_TRUE(down && up && added);
    // SDL counts the joysticks it sees, so this expects the script's gamepad to be the only one on
    // the machine.
    ASSERT_EQ(SDL_NumJoysticks(), 1);
    SDL_GameController* gc = SDL_GameControllerOpen(0);
    ASSERT_TRUE(gc);
    script_run_vblank(4, kScriptBeforeEvents);
    // SDL reports a button as of its last update, so the press has to be pulled in before it is
    // read.
    SDL_GameControllerUpdate();
    EXPECT_EQ(SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 1);
    // Closed before vblank 5, whose step detaches the device.
    SDL_GameControllerClose(gc);
    script_run_vblank(5, kScriptBeforeEvents);
    EXPECT_EQ(SDL_NumJoysticks(), 0);
    SDL_Quit();
}

TEST(ScriptVerbs, NetpadNettraceAndNetpngStepsAreCheckedWhenTheScriptIsRead) {
    script_register_window_verbs();
    // The seed cases sit at the edges of 32 bits: 4294967295 is accepted, while 4294967296 and -3
    // must be refused and not wrap round to 0 and 4294967293. The tick is optional for nettrace
    // but required for netpng.
    struct Case {
        const char* text;
        const char* error;  // null: accepted
    } cases[] = {
        {"1 netpad 0; 2 netpad 4294967295; 3 nettrace t.txt; 4 nettrace t.txt 10000", nullptr},
        {"1 netpad", "step 1 (\"1 netpad\"): netpad needs a seed of 0..4294967295, not \"\""},
        {"1 netpad 4294967296", "step 1 (\"1 netpad 4294967296\"): netpad needs a seed of 0..4294967295, not \"4294967296\""},
        {"1 netpad -3", "step 1 (\"1 netpad -3\"): netpad needs a seed of 0..4294967295, not \"-3\""},
        {"1 nettrace", "step 1 (\"1 nettrace\"): nettrace takes FILE [TICK], not \"\""},
        {"1 nettrace t.txt ten", "step 1 (\"1 nettrace t.txt ten\"): nettrace takes FILE [TICK], not \"t.txt ten\""},
        {"1 nettrace t.txt 5 6", "step 1 (\"1 nettrace t.txt 5 6\"): nettrace takes FILE [TICK], not \"t.txt 5 6\""},
        {"1 netpng p.png 300", nullptr},
        {"1 netpng p.png", "step 1 (\"1 netpng p.png\"): netpng takes FILE TICK, not \"p.png\""},
        {"1 netpng p.png x", "step 1 (\"1 netpng p.png x\"): netpng takes FILE TICK, not \"p.png x\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(script_parse(c.text, &error), c.error == nullptr) << c.text;
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
}

// The pad a headless match plays: every few frames it changes, pressing and releasing each button and moving
// each stick off the centre and back, and a tick always gives the same pad whatever was asked before.
TEST(ScriptVerbs, TheNetpadScriptChangesEveryFewFramesAndRepeatsForATick) {
    constexpr uint32_t kTicks = 3000;
    ScriptPadScript script(11);
    std::vector<PsxNetPad> pads;
    // Asked in rising order, so the index in pads is the tick. The later checks compare against
    // this record.
    for (uint32_t t = 0; t < kTicks; ++t) pads.push_back(script.at(t));
    // A set bit means a released button, so 0xFFFF is a pad with nothing held.
    EXPECT_EQ(pads[0].buttons, 0xFFFF) << "it starts from the neutral pad";

    // The run starts at 1 because tick 0 already counts as the first tick of the first pad.
    uint32_t changes = 0, run = 1, longest = 0;
    uint16_t pressed = 0, released = 0;
    bool moved[4] = {}, centred[4] = {};
    std::set<uint16_t> distinct;
    for (uint32_t t = 1; t < kTicks; ++t) {
        const PsxNetPad &a = pads[t - 1], &b = pads[t];
        const uint8_t before[4] = {a.lx, a.ly, a.rx, a.ry}, after[4] = {b.lx, b.ly, b.rx, b.ry};
        const bool changed = a.buttons != b.buttons || std::memcmp(before, after, 4) != 0;
        // A bit going from 1 to 0 is a press: 0xFFFF followed by 0xFFFE gives 0x0001. The line
        // below catches the opposite edge.
        pressed |= uint16_t(a.buttons & ~b.buttons);
        released |= uint16_t(~a.buttons & b.buttons);
        for (int i = 0; i < 4; ++i) {
            moved[i] |= after[i] != 0x80;
            // Counts only a return to 0x80 from somewhere else, so a stick that rests in the
            // centre throughout does not pass.
            centred[i] |= before[i] != 0x80 && after[i] == 0x80;
        }
        distinct.insert(b.buttons);
        EXPECT_EQ(b.valid, 1);
        EXPECT_EQ(b.analog, 1);
        if (!changed) {
            ++run;
            continue;
        }
        ++changes;
        // The first stretch, the neutral pad from tick 0, is not held to the minimum; the later
        // ones are. The stretch still open when the loop ends is not measured.
        if (changes > 1) {
            EXPECT_GE(run, ScriptPadScript::kMinHold) << "tick " << t;
        }
        longest = std::max(longest, run);
        run = 1;
    }
    EXPECT_LE(longest, ScriptPadScript::kMaxHold);
    // With no pad held longer than kMaxHold, 3000 ticks must hold more than 3000 / kMaxHold
    // changes.
    EXPECT_GT(changes, kTicks / ScriptPadScript::kMaxHold);
    EXPECT_EQ(pressed, 0xFFFF) << "every button is pressed";
    EXPECT_EQ(released, 0xFFFF) << "and released";
    EXPECT_GT(distinct.size(), 100u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(moved[i] && centred[i]) << "stick axis " << i;

    // Asked again, out of order, the ticks give the same pads; another seed another script.
    for (uint32_t t : {2500u, 7u, 7u, 1999u, 0u, 2999u}) {
        const PsxNetPad p = script.at(t);
        EXPECT_EQ(std::memcmp(&p, &pads[t], sizeof p), 0) << "tick " << t;
    }
    ScriptPadScript other(12);
    uint32_t same = 0;
    for (uint32_t t = 0; t < kTicks; ++t) same += other.at(t).buttons == pads[t].buttons;
    // Two seeds may agree on the buttons by chance, as when both are neutral, but on fewer than
    // 750 of the 3000 ticks.
    EXPECT_LT(same, kTicks / 4);
}

}  // namespace
