// Launcher pictures (colour key, pad pictures, missing files) on a real GL context, and gamepad polling
// over SDL virtual game controllers.
#include "launcher/launcher_input.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_texture.h"

#include "common/test_util.h"
#include "common/virtual_gamepad.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Pixel = std::array<uint8_t, 4>;

// An uncompressed TGA, top row first; 24-bit pictures drop the alpha.
void write_tga(const std::filesystem::path& path, int w, int h, const std::vector<Pixel>& px, bool alpha) {
    // Zeroing the 18-byte header up front leaves the id length, colour map and origin fields
    // empty, so pixel data can start right after it. Type 2 is uncompressed true colour.
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    // Sizes are little-endian 16-bit values: a width of 320 would be stored as 0x40, 0x01.
    bytes[12] = static_cast<uint8_t>(w);
    bytes[13] = static_cast<uint8_t>(w >> 8);
    bytes[14] = static_cast<uint8_t>(h);
    bytes[15] = static_cast<uint8_t>(h >> 8);
    bytes[16] = alpha ? 32 : 24;
    // Bit 0x20 puts the first row at the top; the low four bits give the alpha depth. The byte is
    // 0x28 with alpha and 0x20 without.
    bytes[17] = static_cast<uint8_t>(0x20 | (alpha ? 8 : 0));
    for (const Pixel& p : px) {
        // TGA stores blue first, so the RGBA pixel is written as B, G, R and then optionally A.
        bytes.push_back(p[2]);
        bytes.push_back(p[1]);
        bytes.push_back(p[0]);
        if (alpha) bytes.push_back(p[3]);
    }
    tessaly_test::write_file(path, bytes);
}

class LauncherPictures : public ::testing::Test {
protected:
    // Texture calls need the current GL context opened here. If the assertion fails, the test body
    // is skipped but TearDown still runs, which is why platform_ starts out zeroed.
    void SetUp() override { ASSERT_EQ(launcher_platform_open(&platform_, "pictures", 320, 200), 1); }
    void TearDown() override { launcher_platform_close(&platform_); }

    // Fetches level 0 as RGBA whatever the stored format, so a texture without alpha reads back as
    // 255. The buffer is sized from t, so t.width and t.height must match the real texture or GL
    // writes past the end.
    std::vector<Pixel> read_back(const LauncherTexture& t) {
        std::vector<Pixel> px(static_cast<size_t>(t.width) * static_cast<size_t>(t.height));
        glBindTexture(GL_TEXTURE_2D, t.id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    }

    LauncherPlatform platform_{};
    tessaly_test::TempDir dir_;
};

TEST_F(LauncherPictures, ColourKeyFromTheFirstPixel) {
    // Magenta key, then pixels 24 and 25 away in one channel, then an unrelated colour.
    const std::vector<Pixel> px = {{255, 0, 255, 255}, {231, 24, 255, 255}, {255, 25, 255, 255}, {10, 20, 30, 200}};
    const auto path = dir_ / "keyed.tga";
    write_tga(path, 4, 1, px, true);
    struct Case {
        int tolerance;  // -1: plain load
        std::array<uint8_t, 4> alphas;
    };
    // With tolerance 24 the second pixel is keyed although both red (255 to 231) and green (0 to
    // 24) are off by 24, so channels are compared one by one and not summed. The third is 25 off
    // in green and stays. A negative tolerance such as -5 acts like 0, and unkeyed pixels keep
    // their own alpha, as the 200 shows.
    const Case cases[] = {
        {24, {0, 0, 255, 200}},
        {0, {0, 255, 255, 200}},
        {-5, {0, 255, 255, 200}},
        {-1, {255, 255, 255, 200}},
    };
    for (const Case& c : cases) {
        LauncherTexture t{};
        if (c.tolerance == -1) {
            launcher_texture_load(&t, path.c_str());
        } else {
            launcher_texture_load_colorkey(&t, path.c_str(), c.tolerance);
        }
        // Stops the test here, since reading back texture 0 would tell nothing about the loader.
        ASSERT_NE(t.id, 0u);
        EXPECT_EQ(t.width, 4);
        EXPECT_EQ(t.height, 1);
        const auto back = read_back(t);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i][3], c.alphas[i]) << "tolerance " << c.tolerance << " pixel " << i;
        launcher_texture_free(&t);
    }
}

TEST_F(LauncherPictures, PadPictureKeyedUnlessItHasAlpha) {
    // The first pixel is the key colour. Its alpha becomes 0 in the 24-bit file but stays 255 in
    // the 32-bit one, where the file's own alpha wins. The 128 is lost in the 24-bit file, hence
    // 255 there.
    const std::vector<Pixel> px = {{255, 0, 255, 255}, {40, 40, 40, 128}};
    write_tga(dir_ / "pad24.tga", 2, 1, px, false);
    write_tga(dir_ / "pad32.tga", 2, 1, px, true);
    LauncherTexture t24{}, t32{};
    launcher_texture_load_pad(&t24, (dir_ / "pad24.tga").c_str());
    launcher_texture_load_pad(&t32, (dir_ / "pad32.tga").c_str());
    const auto a = read_back(t24), b = read_back(t32);
    EXPECT_EQ(a[0][3], 0);
    EXPECT_EQ(a[1][3], 255);
    EXPECT_EQ(b[0][3], 255);
    EXPECT_EQ(b[1][3], 128);
    launcher_texture_free(&t24);
    launcher_texture_free(&t32);
}

TEST_F(LauncherPictures, MissingOrForeignFilesGiveNoPictureAndFreeingIsSafe) {
    // Starts with stale non-zero values, so the zeros below prove that a failed load resets the
    // record.
    LauncherTexture t{7, 9, 9};
    launcher_texture_load(&t, (dir_ / "missing.tga").c_str());
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
    tessaly_test::write_text(dir_ / "not-a-picture.tga", "hello");
    tessaly_test::write_text(dir_ / "bitmap.tga", "BM and more bytes that look like a bitmap header");
    for (const char* name : {"not-a-picture.tga", "bitmap.tga"}) {
        launcher_texture_load(&t, (dir_ / name).c_str());
        EXPECT_EQ(t.id, 0u) << name;
    }
    launcher_texture_load(&t, dir_.path().c_str());  // a folder
    EXPECT_EQ(t.id, 0u);
    launcher_texture_free(&t);
    launcher_texture_free(nullptr);

    write_tga(dir_ / "one.tga", 1, 1, {{1, 2, 3, 4}}, true);
    launcher_texture_load(&t, (dir_ / "one.tga").c_str());
    ASSERT_NE(t.id, 0u);
    // Freeing clears the id but not the size, so id is the field that says whether a picture
    // exists. The second free below runs on that cleared id.
    launcher_texture_free(&t);
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.width, 1) << "the size is kept";
    launcher_texture_free(&t);
}

// SDL virtual game controllers, attached in-process.
class LauncherGamepads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR), 0) << SDL_GetError(); }
    void TearDown() override {
        // The launcher's input and the test's own joystick handles must be let go while SDL is
        // still running, so SDL_Quit comes last.
        launcher_input_shutdown();
        for (SDL_Joystick* j : joysticks_) SDL_JoystickClose(j);
        SDL_Quit();
    }

    // Attaches a virtual pad and returns its device index.
    int attach(const char* name) {
        const int index = tessaly_test::attach_virtual_gamepad(name);
        // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a
        // value.
        EXPECT_GE(index, 0) << SDL_GetError();
        // The test keeps its own handle to drive the virtual inputs. Handles are stored in attach
        // order, and set_axis takes a position in this list.
        joysticks_.push_back(SDL_JoystickOpen(index));
        return index;
    }

    // Sets the game-controller value of an axis. A trigger's 0..32767 spans the whole raw range.
    void set_axis(int pad, SDL_GameControllerAxis axis, int16_t value) {
        const bool trigger = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        // Trigger value 0 maps to raw -32768, 16000 to -768 and 32767 to 32766. Sticks pass
        // through unchanged.
        const int raw = trigger ? value * 2 - 32768 : value;
        SDL_JoystickSetVirtualAxis(joysticks_[static_cast<size_t>(pad)], axis, static_cast<int16_t>(raw));
        // Virtual input only shows up in controller state after an update.
        SDL_GameControllerUpdate();
    }

    std::vector<SDL_Joystick*> joysticks_;
    LauncherGamepadInfo pads_[8]{};
};

TEST_F(LauncherGamepads, NameGuidAndButtons) {
    attach("Test Pad");
    ASSERT_EQ(launcher_input_poll(pads_, 8, 0), 1);
    EXPECT_STREQ(pads_[0].name, "Test Pad");
    EXPECT_EQ(std::string(pads_[0].guid).size(), 32u);
    // SDL's own instance ids start at 0, so the launcher's id can't simply be that number.
    EXPECT_NE(pads_[0].instance_id, 0u);
    EXPECT_EQ(pads_[0].gyro_valid, 0);
    EXPECT_EQ(launcher_input_gamepad_button_mask(pads_[0].instance_id), 0u);
    SDL_JoystickSetVirtualButton(joysticks_[0], SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_PRESSED);
    SDL_GameControllerUpdate();
    // Each button's bit is its SDL button number; DPAD_LEFT is 13, giving 0x2000.
    EXPECT_EQ(launcher_input_gamepad_button_mask(pads_[0].instance_id), 1u << SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(launcher_input_gamepad_at_rest(pads_[0].instance_id), 0);
    // An unknown id reads as no buttons and at rest, not as an error.
    EXPECT_EQ(launcher_input_gamepad_button_mask(12345), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(12345), 1);
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    EXPECT_EQ(launcher_input_poll(pads_, 0, 0), 0);
}

TEST_F(LauncherGamepads, AtMostEightAndOnlyTheReportedOnesStayOpen) {
    for (int i = 0; i < 9; ++i) attach(("Pad " + std::to_string(i)).c_str());
    EXPECT_EQ(launcher_input_poll(pads_, 8, 0), 8);
    EXPECT_EQ(launcher_input_open_count(), 8);
    EXPECT_STREQ(pads_[7].name, "Pad 7");
    // A smaller capacity closes the five pads that no longer fit.
    EXPECT_EQ(launcher_input_poll(pads_, 3, 0), 3);
    EXPECT_EQ(launcher_input_open_count(), 3);
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    EXPECT_EQ(launcher_input_open_count(), 3) << "a poll without records changes nothing";
}

TEST_F(LauncherGamepads, UnpluggingClosesThePad) {
    attach("Leaving Pad");
    ASSERT_EQ(launcher_input_poll(pads_, 8, 0), 1);
    const uint32_t id = pads_[0].instance_id;
    // The pad is held off rest before it goes, so the later at-rest result can't come from an idle
    // pad.
    SDL_JoystickSetVirtualButton(joysticks_[0], SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    SDL_GameControllerUpdate();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    SDL_JoystickClose(joysticks_[0]);
    // Dropping the closed handle keeps TearDown from closing it twice.
    joysticks_.clear();
    SDL_JoystickDetachVirtual(0);
    SDL_PumpEvents();
    EXPECT_EQ(launcher_input_poll(pads_, 8, 0), 0);
    EXPECT_EQ(launcher_input_open_count(), 0);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
}

TEST_F(LauncherGamepads, RestBandOfSticksAndTriggers) {
    attach("Stick Pad");
    ASSERT_EQ(launcher_input_poll(pads_, 8, 0), 1);
    const uint32_t id = pads_[0].instance_id;
    struct Case {
        SDL_GameControllerAxis axis;
        int16_t value;
        int at_rest;
    };
    // The rest band is open at 8000 in both directions: 7999 rests, 8000 doesn't.
    const Case cases[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 7999, 1},   {SDL_CONTROLLER_AXIS_LEFTX, 8000, 0},
        {SDL_CONTROLLER_AXIS_RIGHTY, -7999, 1}, {SDL_CONTROLLER_AXIS_RIGHTY, -8000, 0},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16000, 0},
    };
    for (const Case& c : cases) {
        set_axis(0, c.axis, c.value);
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest) << c.axis << " " << c.value;
        // Recentres the axis so the next case is judged on its own; for the trigger this means raw
        // -32768.
        set_axis(0, c.axis, 0);
    }
}

}  // namespace
