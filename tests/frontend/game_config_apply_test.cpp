// game.toml's sections reach the services that use them through the start-up step that loads the file.
#include "frontend/game_config_apply.h"

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "frontend/frontend_settings.h"
#include "frontend/present.h"
#include "gpu/widescreen_cull.h"
#include "gpu/ws_fixture.h"

namespace {

class GameConfigApply : public ws_test::WsTest {};

TEST_F(GameConfigApply, WidescreenTablesReachTheLayer) {
    tessaly_test::TempDir dir;
    tessaly_test::write_text(
        dir / "game.toml",
        "[game]\nname = \"Test\"\nexe = \"game.exe\"\nload_address = \"80010000\"\nentry_pc = \"80010100\"\n"
        "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n"
        "[widescreen]\nfull_2d = true\nnative_wide = false\nsprite_anchor_addr = \"80001000\"\n"
        "[widescreen.cull]\nslti_sites = [\"80020000\"]\nguard_pixels = 8\n"
        "[[widescreen.cull.angle]]\naddress = \"80050000\"\nexpected = \"24050200\"\n"
        "[widescreen.backdrop]\nx_sites = [\"80060000\"]\n");
    StartupState st;
    st.game_config_path = (dir / "game.toml").string();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(apply_game_config(st));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80020000u));
    EXPECT_TRUE(psx_ws_is_backdrop_site(0x80060000u));

    // The switches and the sprite settings reach the layer when the game starts.
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    present_widescreen_engage();
    EXPECT_FALSE(psx_ws_get_native_wide());
    EXPECT_EQ(ws_mode, WS_SQUASH) << "native_wide = false";
    EXPECT_EQ(ws_anchor_addr, 0x80001000u);
    EXPECT_EQ(psx_ws_x_margin(), 61) << "53 and 8 guard pixels, every frame eligible";
    int32_t angle = 0;
    ASSERT_TRUE(psx_ws_angle_site(0x80050000u, 0x24050200u, &angle));
    EXPECT_EQ(angle, 615) << "512 widened by (160 + 61) / 160";
}

// The game window takes the game's name, unless [runtime] window_title names it; an empty name keeps the
// built-in title.
TEST_F(GameConfigApply, TheWindowIsNamedAfterTheGame) {
    const std::string game = "exe = \"game.exe\"\nload_address = \"80010000\"\nentry_pc = \"80010100\"\n"
                             "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n";
    const struct {
        std::string text, title;
    } cases[] = {
        {"[game]\nname = \"Scene\"\n" + game, "Scene"},
        {"[game]\nname = \"Scene\"\n" + game + "[runtime]\nwindow_title = \"Scene (test)\"\n", "Scene (test)"},
        {"[game]\nname = \"\"\n" + game, StartupState{}.window_title},
    };
    for (const auto& c : cases) {
        tessaly_test::TempDir dir;
        tessaly_test::write_text(dir / "game.toml", c.text);
        StartupState st;
        st.game_config_path = (dir / "game.toml").string();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(apply_game_config(st)) << c.text;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(st.window_title, c.title) << c.text;
    }
}

}  // namespace
