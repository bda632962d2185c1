// game.toml's widescreen sections reach the widescreen layer.
#include "frontend/widescreen_config.h"

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "config/config_loader.h"
#include "gpu/widescreen_cull.h"
#include "gpu/ws_fixture.h"

namespace {

// Adds nothing to the shared widescreen fixture; it gives these tests a suite name of their own.
class WsConfig : public ws_test::WsTest {};

TEST_F(WsConfig, GameTomlTablesReachTheLayer) {
    tessaly_test::TempDir dir;
    tessaly_test::write_text(
        dir / "game.toml",
        "[game]\nname = \"Test\"\nexe = \"game.exe\"\nload_address = \"80010000\"\nentry_pc = \"80010100\"\n"
        "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n"
        "[widescreen]\nfull_2d = true\nnative_wide = false\nsprite_anchor_addr = \"80001000\"\n"
        "[widescreen.cull]\nslti_sites = [\"80020000\"]\nguard_pixels = 8\n"
        "[[widescreen.cull.angle]]\naddress = \"80050000\"\nexpected = \"24050200\"\n"
        "[widescreen.backdrop]\nx_sites = [\"80060000\"]\n");
    const TessalyV4::GameConfig cfg = TessalyV4::load_game_config(dir / "game.toml");
    ws_configure_from_game_config(cfg);
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80020000u));
    EXPECT_TRUE(psx_ws_is_backdrop_site(0x80060000u));
    EXPECT_FALSE(psx_ws_get_native_wide());

    psx_ws_set_display_aspect(16, 9);
    psx_ws_set_engaged(1);
    // The aspect and the engaged flag are set first because the mode and margin checked below are
    // read after this refresh.
    refresh_widescreen_projection();
    EXPECT_EQ(ws_mode, WS_SQUASH) << "native_wide = false";
    EXPECT_EQ(ws_anchor_addr, 0x80001000u);
    // Going from 4:3 to 16:9 widens the half width of 160 by a third, 53 after rounding down.
    EXPECT_EQ(psx_ws_x_margin(), 61) << "53 and 8 guard pixels, every frame eligible";
    int32_t angle = 0;
    ASSERT_TRUE(psx_ws_angle_site(0x80050000u, 0x24050200u, &angle));
    // The low half of the expected word, 0x0200, is the 512. It is the tangent that grows: with
    // 4096 units to a turn, 512 is 45 degrees, and the arc tangent of 221 / 160 is about 54.1
    // degrees, or 615. Scaling the angle itself would give 707.
    EXPECT_EQ(angle, 615) << "512 widened by (160 + 61) / 160";
}

}  // namespace
