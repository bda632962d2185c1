// The maintainers' script's window verbs: key steps are checked when the script is read and push events into
// SDL's queue; key and gamepad steps run before their vblank's events, the others after its present.
#include <SDL.h>

#include <string>

#include <gtest/gtest.h>

#include "frontend/script.h"
#include "frontend/script_verbs.h"

namespace {

TEST(ScriptVerbs, KeyStepsAreCheckedWhenTheScriptIsRead) {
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
    while (SDL_PollEvent(&e)) {
    }
    script_run_vblank(3, kScriptAfterPresent);
    EXPECT_EQ(SDL_PollEvent(&e), 0) << "input steps do not run after the present";
    script_run_vblank(3, kScriptBeforeEvents);
    bool down = false, up = false, added = false;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_RETURN);
            EXPECT_EQ(e.key.keysym.sym, SDLK_RETURN);
            EXPECT_NE(e.key.keysym.mod & KMOD_ALT, 0);
            EXPECT_EQ(e.key.repeat, 0);
            (e.type == SDL_KEYDOWN ? down : up) = true;
        }
        if (e.type == SDL_CONTROLLERDEVICEADDED) added = true;
    }
    EXPECT_TRUE(down && up && added);
    ASSERT_EQ(SDL_NumJoysticks(), 1);
    SDL_GameController* gc = SDL_GameControllerOpen(0);
    ASSERT_TRUE(gc);
    script_run_vblank(4, kScriptBeforeEvents);
    SDL_GameControllerUpdate();
    EXPECT_EQ(SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 1);
    SDL_GameControllerClose(gc);
    script_run_vblank(5, kScriptBeforeEvents);
    EXPECT_EQ(SDL_NumJoysticks(), 0);
    SDL_Quit();
}

}  // namespace
