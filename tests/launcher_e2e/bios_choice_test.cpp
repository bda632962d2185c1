// The launcher's BIOS choice in this process, with the program's own game description and its real BIOS
// check (the BIOS back end linked, so the check knows the images compiled in), the model read each frame.
// As the program offers it there is no system panel and nothing about the BIOS holds PLAY back. With BIOS
// selection switched on, the system panel's Browse goes through the desktop picker: the project's own
// image is taken and remembered in bios.cfg, a file of the wrong size is refused with the check's reason,
// and an image that is not compiled in asks "Switch BIOS?", whose "Use OpenBIOS" goes back to the
// built-in BIOS and deletes bios.cfg.
#include "scenario.h"
#include "screens_fixture.h"

#include "frontend/frontend_settings.h"
#include "frontend/launcher_adapter.h"
#include "launcher/launcher_setup.h"
#include "platform/dialog.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace screens_test;
namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& phrase) { return drawn(text, phrase); }

// Clicks the phrase where the window (or one of its children) draws it last (a button's label comes
// after the texts that may name it); false when it does not draw it.
bool click_in(const Ctx& c, const ImGuiWindow* w, const std::string& phrase) {
    if (!w) return false;
    std::string want;
    for (char ch : phrase) {
        if (ch != ' ') want += ch;
    }
    const std::string prefix = std::string(w->Name) + "/";
    const ImDrawVert* last = nullptr;
    for (const WindowText& t : drawn_texts()) {
        if (t.window != w && std::string(t.window->Name).rfind(prefix, 0) != 0) continue;
        const size_t at = t.text.rfind(want);
        if (at != std::string::npos) last = &t.window->DrawList->VtxBuffer[t.vertex[at]];
    }
    if (last) c.click(last->pos.x + 4, last->pos.y + 6);
    return last != nullptr;
}

// A step that waits (a bounded number of frames) until the condition holds, then checks.
Step when(std::function<bool(Ctx&)> ready, std::function<void(Ctx&)> check, int frames = 60) {
    auto left = std::make_shared<int>(frames);
    return [=](Ctx& c) {
        if (!ready(c) && --*left > 0) return false;
        check(c);
        return true;
    };
}

class LauncherBiosChoice : public ::testing::Test {
protected:
    tessaly_test::TempDir dir;
    fs::path install = dir / "install";
    fs::path record = dir / "zenity-calls";
    fs::path own = install / "bios" / "openbios.bin";
    fs::path cut = install / "bios" / "cut.bin";
    fs::path other = install / "bios" / "SCPH1001.BIN";
    fs::path before;
    RirazaLauncherCGameInfo game{};

    void SetUp() override {
        fs::create_directories(install / "bios");
        fs::create_directories(record);
        // The project's own image, the same cut to half, and one of the full size that differs in a byte.
        std::vector<uint8_t> image = tessaly_test::read_file(SCENARIO_BIOS_ROM);
        ASSERT_EQ(image.size(), 512u * 1024u);
        tessaly_test::write_file(own, image);
        tessaly_test::write_file(cut, std::vector<uint8_t>(image.begin(), image.begin() + image.size() / 2));
        image[0x100] ^= 0xFF;
        tessaly_test::write_file(other, image);
        // The sidecars go to the working folder and the program's: both are the installation here.
        before = fs::current_path();
        fs::current_path(install);
        platform_module_path_set_for_testing(install / "tessaly");
        setenv("SCENARIO_ZENITY_RECORD", record.c_str(), 1);
        unsetenv("SCENARIO_BIOS");
        platform_dialog_set_program(SCENARIO_ZENITY);
        g_lnch_expected_serial = "SCENE";
        ae_fill_psx_launcher_game_info(&game, "Scene", nullptr, 1, 0, 0, 0, 1, nullptr, 0, 0);
    }
    void TearDown() override {
        fs::current_path(before);
        platform_module_path_set_for_testing({});
        g_lnch_expected_serial.clear();
    }
    fs::path sidecar() const { return install / kSidecarBios; }
    // The system panel's Browse, answered by the picker with that file.
    static void browse(const Ctx& c, const fs::path& answer) {
        setenv("SCENARIO_BIOS", answer.c_str(), 1);
        EXPECT_TRUE(click_in(c, child_window("system"), "Browse")) << "no Browse in the system panel";
    }
};

TEST_F(LauncherBiosChoice, AsTheProgramOffersItThereIsNoSystemPanelAndTheBiosNeverHoldsPlay) {
    ASSERT_EQ(game.offers_bios_select, 0) << "only the built-in BIOS is compiled in";
    char out[512] = {};
    const StepsRun run = run_steps(
        {
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.disc_result.verdict, 1) << "the scene disc is verified";
                EXPECT_EQ(c.model.bios_ok, 1);
                EXPECT_TRUE(launcher_model_can_launch(&c.model));
                EXPECT_FALSE(launcher_model_bios_blocks_play(&c.model));
                launcher_model_set_view(&c.model, kViewSettings);
            }),
            wait_frames(4),
            once([](Ctx& c) {
                EXPECT_EQ(child_window("system"), nullptr);
                const std::string t = c.text();
                EXPECT_TRUE(has(t, "DISPLAY")) << t;
                EXPECT_FALSE(has(t, "SYSTEM")) << t;
                // PLAY, at the footer's right end.
                c.click(static_cast<float>(c.platform.window_w) - 24 - 105, static_cast<float>(c.platform.window_h) - 61);
            }),
            when([](Ctx& c) { return c.model.result != kLauncherRunning; },
                 [](Ctx& c) {
                     EXPECT_EQ(c.model.result, kLauncherPlay);
                     EXPECT_FALSE(dialog_open("BIOS not ready to Play"));
                 }),
        },
        nullptr, &game, SCENARIO_SCENE_CUE, out, sizeof out);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_PLAY);
    EXPECT_STREQ(out, SCENARIO_SCENE_CUE);
    EXPECT_FALSE(fs::exists(sidecar()));
}

TEST_F(LauncherBiosChoice, TheSystemPanelTakesOnlyAnImageCompiledIn) {
    game.offers_bios_select = 1;
    const std::string own_path = own.string(), other_path = other.string();
    const char* const not_compiled_in =
        "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).";
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) { launcher_model_set_view(&c.model, kViewSettings); }),
            wait_frames(4),
            once([&](Ctx& c) {
                EXPECT_NE(child_window("system"), nullptr);
                EXPECT_STREQ(c.model.settings.bios_path, "");
                EXPECT_EQ(c.model.bios_ok, 1);
                EXPECT_STREQ(c.model.bios_message, "Using bundled OpenBIOS.");
                browse(c, own);
            }),
            // The project's own image: the build's BIOS, though not the retail dump the check knows.
            when([](Ctx& c) { return c.model.settings.bios_path[0] != '\0'; },
                 [&](Ctx& c) {
                     EXPECT_EQ(c.model.settings.bios_path, own_path);
                     EXPECT_EQ(c.model.bios_ok, 1);
                     EXPECT_EQ(c.model.bios_needs_rebuild, 0);
                     EXPECT_EQ(c.model.bios_crc_mismatch, 1);
                     EXPECT_EQ(std::string(c.model.bios_message).rfind("CRC32 ", 0), 0u) << c.model.bios_message;
                     EXPECT_EQ(tessaly_test::read_text(sidecar()), own_path + "\n");
                     EXPECT_TRUE(launcher_model_can_launch(&c.model));
                     EXPECT_FALSE(launcher_model_bios_blocks_play(&c.model));
                 }),
            texts([](const std::string& t) { EXPECT_TRUE(has(t, "/bios/openbios.bin")) << t; }),
            once([&](Ctx& c) { browse(c, cut); }),
            // Half an image: the check's reason, and the choice stays.
            when([](Ctx& c) { return has(c.model.bios_message, "512 KiB"); },
                 [&](Ctx& c) {
                     EXPECT_STREQ(c.model.bios_message, "BIOS must be exactly 512 KiB (got 262144). Use SCPH1001.BIN.");
                     EXPECT_EQ(c.model.settings.bios_path, own_path);
                     EXPECT_EQ(c.model.bios_confirm_open, 0);
                     EXPECT_EQ(tessaly_test::read_text(sidecar()), own_path + "\n");
                 }),
            once([&](Ctx& c) { browse(c, other); }),
            // A whole image that is not compiled in: "Switch BIOS?", the choice still the old one.
            when([](Ctx&) { return dialog_open("Switch BIOS?"); },
                 [&](Ctx& c) {
                     EXPECT_EQ(c.model.bios_confirm_open, 1);
                     EXPECT_EQ(c.model.bios_pending_path, other_path);
                     EXPECT_STREQ(c.model.bios_message, not_compiled_in);
                     EXPECT_EQ(c.model.settings.bios_path, own_path);
                     EXPECT_EQ(tessaly_test::read_text(sidecar()), own_path + "\n");
                 }),
            texts([&](const std::string& t) {
                EXPECT_TRUE(has(t, not_compiled_in)) << t;
                EXPECT_TRUE(has(t, "Selected:")) << t;
            }),
            once([](Ctx& c) { EXPECT_TRUE(click_in(c, window_named("Switch BIOS?"), "Use OpenBIOS")); }),
            when([](Ctx& c) { return !dialog_open("Switch BIOS?") && c.model.settings.bios_path[0] == '\0'; },
                 [&](Ctx& c) {
                     EXPECT_EQ(c.model.bios_confirm_open, 0);
                     EXPECT_STREQ(c.model.settings.bios_path, "");
                     EXPECT_EQ(c.model.bios_ok, 1);
                     EXPECT_STREQ(c.model.bios_message, "Using bundled OpenBIOS.");
                     EXPECT_FALSE(fs::exists(sidecar())) << "no bios.cfg: the built-in BIOS";
                     EXPECT_TRUE(launcher_model_can_launch(&c.model));
                 }),
        },
        nullptr, &game, SCENARIO_SCENE_CUE);
    EXPECT_TRUE(run.finished);

    // One plain argument vector per Browse.
    const std::vector<std::string> picker = {"--file-selection", "--title=Select BIOS file",
                                             "--file-filter=BIOS image (.bin .rom) | *.bin *.rom"};
    EXPECT_EQ(scenario::zenity_calls(record), (std::vector<std::vector<std::string>>(3, picker)));
}

}  // namespace
