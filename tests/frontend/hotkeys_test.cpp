#include "frontend/hotkeys.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"

namespace {

constexpr uint32_t kLShift = 0x0001, kRShift = 0x0002, kLCtrl = 0x0040, kRCtrl = 0x0080, kLAlt = 0x0100,
                   kNumLock = 0x1000, kCaps = 0x2000;

std::string label(int action) {
    char buf[32];
    return host_keymap_label(action, buf, sizeof buf);
}

TEST(Hotkeys, DefaultsWithoutAConfigFile) {
    host_keymap_load(nullptr);
    EXPECT_TRUE(host_keymap_match_event(kActionFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, kLAlt));
    EXPECT_FALSE(host_keymap_match_event(kActionFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, 0));
    EXPECT_TRUE(host_keymap_match_event(kActionFullscreen, SDLK_f, SDL_SCANCODE_F, kRCtrl | kNumLock));
    EXPECT_TRUE(host_keymap_match_event(kActionTurbo, SDLK_TAB, SDL_SCANCODE_TAB, kCaps));
    EXPECT_TRUE(host_keymap_match_event(kActionVolumeUp, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0));
    EXPECT_TRUE(host_keymap_match_event(kActionVolumeDown, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0));
    EXPECT_TRUE(host_keymap_match_event(kActionDisplayPerf, SDLK_f, SDL_SCANCODE_F, 0));
    EXPECT_FALSE(host_keymap_match_event(kActionDisplayPerf, SDLK_f, SDL_SCANCODE_F, kLCtrl));
    EXPECT_TRUE(host_keymap_match_event(kActionSaveStateMenu, SDLK_F7, SDL_SCANCODE_F7, 0));
    int n = -1;
    host_keymap_bindings(kActionRewind, &n);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(host_keymap_match_event(kActionRewind, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0));
    EXPECT_FALSE(host_keymap_match_event(7, SDLK_TAB, SDL_SCANCODE_TAB, 0));
    EXPECT_EQ(label(kActionSaveStateMenu), "F7");
    EXPECT_EQ(label(kActionFullscreen), "Alt+RETURN");
    EXPECT_EQ(label(kActionRewind), "");
}

TEST(Hotkeys, FileBindingsModifiersAndTheirLimits) {
    tessaly_test::TempDir dir;
    tessaly_test::write_text(dir / "config.ini",
                             "[Other]\nRewind = F1\n"
                             "  [keymap]\n"
                             "; comment\n"
                             "Rewind = Backspace, Shift+R\n"
                             "Turbo = None\n"
                             "VolumeUp = A, B, Nonsense, C, D, E\n"
                             "DisplayPerf = F2\n"
                             "DisplayPerf = alt+ctrl+F3\n"
                             "Fullscreen = (unbound)\n"
                             "SaveStateMenu = \\\n"
                             "Unknown = F4\n"
                             "[Next\n"
                             "VolumeDown = F5\n");
    testing::internal::CaptureStderr();
    host_keymap_load((dir / "config.ini").string().c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: unknown key 'Nonsense'\n");

    EXPECT_TRUE(host_keymap_match_event(kActionRewind, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0));
    EXPECT_TRUE(host_keymap_match_event(kActionRewind, SDLK_r, SDL_SCANCODE_R, kRShift));
    EXPECT_FALSE(host_keymap_match_event(kActionRewind, SDLK_r, SDL_SCANCODE_R, 0));
    EXPECT_FALSE(host_keymap_match_event(kActionRewind, SDLK_F1, SDL_SCANCODE_F1, 0));
    EXPECT_TRUE(host_keymap_match(kActionRewind, SDLK_r, kLShift | kRShift));
    EXPECT_TRUE(host_keymap_match_event(kActionTurbo, SDLK_TAB, SDL_SCANCODE_TAB, 0));  // None: defaults
    int n = 0;
    const HostKeyBinding* up = host_keymap_bindings(kActionVolumeUp, &n);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(up[3].key, SDLK_d);
    EXPECT_FALSE(host_keymap_match_event(kActionDisplayPerf, SDLK_F2, SDL_SCANCODE_F2, 0));  // replaced
    EXPECT_TRUE(host_keymap_match_event(kActionDisplayPerf, SDLK_F3, SDL_SCANCODE_F3, kLAlt | kRCtrl));
    EXPECT_EQ(label(kActionDisplayPerf), "Ctrl+Alt+F3");
    EXPECT_TRUE(host_keymap_match_event(kActionFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, kLAlt));
    EXPECT_EQ(label(kActionSaveStateMenu), "BSLH");
    EXPECT_EQ(label(kActionRewind), "BACKSPACE");
    // The section ended at "[Next": F5 is not read, VolumeDown keeps keypad minus.
    EXPECT_TRUE(host_keymap_match_event(kActionVolumeDown, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0));

    uint8_t keys[SDL_NUM_SCANCODES] = {};
    keys[SDL_SCANCODE_R] = 1;
    EXPECT_TRUE(host_keymap_down(kActionRewind, keys, kLShift));
    EXPECT_FALSE(host_keymap_down(kActionRewind, keys, 0));
    EXPECT_FALSE(host_keymap_down(kActionTurbo, keys, 0));

    char small[4];
    EXPECT_STREQ(host_keymap_label(kActionDisplayPerf, small, sizeof small), "Ctr");
    EXPECT_STREQ(host_keymap_label(kActionDisplayPerf, nullptr, 0), "");
}

TEST(Hotkeys, LabelOfAControlLetterBinding) {
    tessaly_test::TempDir dir;
    tessaly_test::write_text(dir / "config.ini", "[KeyMap]\nSaveStateMenu = Ctrl+a\n");
    host_keymap_load((dir / "config.ini").string().c_str());
    EXPECT_EQ(label(kActionSaveStateMenu), "Ctrl+A");
}

}  // namespace
