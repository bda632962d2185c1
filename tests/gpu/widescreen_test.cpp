// Widescreen mode and margin: squash factors, margins per mode and aspect, the 4:3 fallback and its
// evidence, and the front end's mode selection.
#include "gpu/widescreen.h"

#include <gtest/gtest.h>

#include "gpu/widescreen_cull.h"
#include "ws_fixture.h"

namespace {

using ws_test::kPacketAddr;

// Adds nothing to the shared fixture but a suite name; every test starts from its 320-pixel
// display and reset frame counter.
class Widescreen : public ws_test::WsTest {};

TEST_F(Widescreen, SquashFactorFollowsTheTargetAspect) {
    struct Case {
        int num, den, mode, xnum, xden;
    };
    // The factor is 4:3 divided by the target aspect, in lowest terms: 16:9 gives (4 * 9) / (3 *
    // 16) = 3/4 and 21:9 gives 36/63 = 4/7. A 0:0 aspect falls back to 1/1.
    const Case cases[] = {
        {16, 9, WS_SQUASH, 3, 4}, {21, 9, WS_SQUASH, 4, 7}, {4, 3, WS_SQUASH, 1, 1},
        {0, 0, WS_SQUASH, 1, 1},  {16, 9, WS_NATIVE_WIDE, 1, 1}, {16, 9, WS_OFF, 1, 1},
    };
    for (const Case& c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        WsDebugInfo info{};
        gpu_ws_get_debug(&info);
        EXPECT_EQ(info.xnum, c.xnum) << c.num << ":" << c.den << " mode " << c.mode;
        EXPECT_EQ(info.xden, c.xden) << c.num << ":" << c.den << " mode " << c.mode;
        EXPECT_EQ(info.mode, c.mode);
    }
}

TEST_F(Widescreen, MarginsForSquashAndNativeWide) {
    struct Case {
        int mode, num, den;
        uint32_t width_code;
        int guard, override_px, margin;
    };
    // The margin is half the extra width, rounded to nearest, plus the guard. At 16:9, 320 pixels
    // widen to 426.67, so each side gets 53.33, or 53; 256 pixels (width code 0) widen to 341.33,
    // so 42.67 becomes 43. An override of -1 means the computed margin; 0 or more replaces it,
    // even with the mode off.
    const Case cases[] = {
        {WS_SQUASH, 16, 9, 1, 0, -1, 53},       {WS_SQUASH, 16, 9, 1, 8, -1, 61},
        {WS_SQUASH, 21, 9, 1, 0, -1, 120},      {WS_SQUASH, 4, 3, 1, 0, -1, 0},
        {WS_NATIVE_WIDE, 16, 9, 1, 0, -1, 53},  {WS_NATIVE_WIDE, 16, 9, 0, 0, -1, 43},
        {WS_NATIVE_WIDE, 21, 9, 1, 0, -1, 120}, {WS_NATIVE_WIDE, 16, 9, 1, 8, -1, 61},
        {WS_NATIVE_WIDE, 16, 9, 1, 0, 0, 0},    {WS_SQUASH, 16, 9, 1, 0, 0, 0},
        {WS_OFF, 16, 9, 1, 0, 7, 7},            {WS_OFF, 16, 9, 1, 0, -1, 0},
    };
    for (const Case& c : cases) {
        set_width_code(c.width_code);
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_set_margin_override(c.override_px);
        wide(c.mode, c.num, c.den);
        EXPECT_EQ(psx_ws_x_margin(), c.margin)
            << "mode " << c.mode << " " << c.num << ":" << c.den << " width code " << c.width_code << " guard "
            << c.guard << " override " << c.override_px;
    }
}

TEST_F(Widescreen, GuardPixelsAreClamped) {
    wide(WS_SQUASH, 16, 9);
    // The guard is held between 0 and 256, so 1000 adds 256. After -5 the activation margin is 53
    // plus its own clamped guard, with nothing left of the earlier cull guard.
    gpu_ws_set_cull_guard_pixels(1000);
    EXPECT_EQ(psx_ws_x_margin(), 53 + 256);
    gpu_ws_set_cull_guard_pixels(-5);
    gpu_ws_set_activation_guard_pixels(300);
    EXPECT_EQ(psx_ws_activation_margin(), 53 + 256);
}

TEST_F(Widescreen, FallbackWithoutAGateNeedsTagsAndOverhangOrGteEvidence) {
    gpu_ws_configure(16, 9, 0x80001000u, 0, WS_SQUASH);
    to_frame(100);
    EXPECT_TRUE(gpu_ws_present_native_43()) << "no evidence at all";
    EXPECT_EQ(psx_ws_x_margin(), 0) << "squash margin is 0 during the fallback";

    // A sprite tag alone is not enough without sustained overhang.
    CPUState cpu{};
    cpu.gpr[kRegA0] = 0x80120000u;
    psx_ws_sprite_tag(&cpu);
    EXPECT_TRUE(gpu_ws_present_native_43());

    // Overhang in two frames in a row: more than three polygons reaching past the left edge each frame.
    auto overhang_frame = [&] {
        // Vertex x is an 11-bit signed field, so 0x7D0 is 2000 - 2048 = -48, left of the screen.
        // Four triangles are the fewest that exceed the limit of three.
        for (int i = 0; i < 4; ++i) packet(kPacketAddr + 0x100 * i, {0x20000000, 0x00000000 | 0x7D0, 0x00100010, 0x00200020});
    };
    overhang_frame();
    next_frame();
    overhang_frame();
    psx_ws_sprite_tag(&cpu);
    EXPECT_FALSE(gpu_ws_present_native_43()) << "tag and sustained overhang";
    EXPECT_EQ(psx_ws_x_margin(), 53);

    to_frame(fake_host::frame_count() + 3);
    EXPECT_TRUE(gpu_ws_present_native_43()) << "the tag is 3 frames old";

    // GTE evidence counts once the game mode says so: three projections in a frame, for 45 frames.
    gpu_ws_set_gte_game_mode(1);
    // The tag has lapsed, so these projections alone end the fallback. Noted in frame N, they
    // still count at N + 45 but not at N + 46.
    psx_ws_note_gte_project(3);
    EXPECT_FALSE(gpu_ws_present_native_43());
    to_frame(fake_host::frame_count() + 45);
    EXPECT_FALSE(gpu_ws_present_native_43());
    next_frame();
    EXPECT_TRUE(gpu_ws_present_native_43());
}

TEST_F(Widescreen, FallbackWithAGameplayGate) {
    const uint32_t state_addr = 0x80080000u;
    uint32_t values[17];
    // The values run from 10 to 26; the sixteenth is 25, so 26 is the one past the limit.
    for (uint32_t i = 0; i < 17; ++i) values[i] = 10 + i;
    gpu_ws_configure(16, 9, 0, 0, WS_SQUASH);
    gpu_ws_set_gameplay_state_gate(state_addr, values, 17);
    to_frame(50);

    ram_word(state_addr, 3);
    EXPECT_TRUE(gpu_ws_present_native_43()) << "not a gameplay state";
    ram_word(state_addr, 12);
    EXPECT_TRUE(gpu_ws_present_native_43()) << "gameplay state but no overhang for 7 frames";
    // No projection is noted in this test: with a matching gate the flag alone is enough, while
    // the test without a gate also needs recent projections.
    gpu_ws_set_gte_game_mode(1);
    EXPECT_FALSE(gpu_ws_present_native_43()) << "gte_game_mode replaces the overhang evidence";
    ram_word(state_addr, 26);
    EXPECT_TRUE(gpu_ws_present_native_43()) << "only the first 16 values count";
    ram_word(state_addr, 25);
    EXPECT_FALSE(gpu_ws_present_native_43());

    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.gate_match, 1);
    EXPECT_EQ(info.squash_now, 1);
}

TEST_F(Widescreen, MovieTestRunsOncePerFrame) {
    wide(WS_SQUASH, 16, 9);
    to_frame(10);
    // This query fixes the answer for frame 10, which is why the depth change below goes unseen
    // until the frame advances.
    EXPECT_FALSE(gpu_ws_present_native_43());
    gpu_write_gp1(0x08000011);  // 24-bit display
    EXPECT_FALSE(gpu_ws_present_native_43()) << "the depth change is seen from the next frame";
    next_frame();
    EXPECT_TRUE(gpu_ws_present_native_43());
    gpu_write_gp1(0x08000001);
    EXPECT_TRUE(gpu_ws_present_native_43());
    // The reset also undoes the display settings, so display enable and the 320-pixel 15-bit mode
    // are sent again before the query, all within the same frame.
    gpu_write_gp1(0x00000000);  // a GPU reset forgets the cached answer
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000001);
    EXPECT_FALSE(gpu_ws_present_native_43());
}

TEST_F(Widescreen, NativeWideIgnoresTheFallbackForItsMargin) {
    gpu_ws_configure(16, 9, 0, 0, WS_NATIVE_WIDE);
    // The fallback is reported here too, but unlike squash, native wide keeps its margin of 53;
    // only the active state follows the fallback.
    EXPECT_TRUE(gpu_ws_present_native_43());
    EXPECT_EQ(psx_ws_x_margin(), 53);
    EXPECT_FALSE(ws_native_wide_active());
    gpu_ws_set_full_2d(1);
    EXPECT_TRUE(ws_native_wide_active());
}

TEST_F(Widescreen, GteProjectionsStampWorldFramesAndKeepThePreviousCount) {
    to_frame(5);
    psx_ws_note_gte_project(30);
    psx_ws_note_gte_project(18);
    next_frame();
    psx_ws_note_gte_project(3);
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.gte_prev_verts, 48);
    EXPECT_EQ(info.sust_world3d_stamp, -1000);
    // Frame 5 counted 30 + 18 = 48, yet 3 more in frame 6 left the stamp unset. These calls bring
    // frame 6 to 3 + 48 = 51, so both neighbouring frames reach 48 and the stamp takes the current
    // frame, 6.
    for (int i = 0; i < 16; ++i) psx_ws_note_gte_project(3);
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.sust_world3d_stamp, 6) << "48 projections in frames 5 and 6";
    to_frame(9);
    psx_ws_note_gte_project(1);
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.gte_prev_verts, 0) << "the counted frame was not the one just before";
}

TEST_F(Widescreen, PreciseNormalClippingNeedsSquashOutsideTheFallback) {
    gpu_ws_set_precise_nclip(1);
    EXPECT_FALSE(gpu_ws_precise_nclip_enabled());
    wide(WS_SQUASH, 16, 9);
    EXPECT_TRUE(gpu_ws_precise_nclip_enabled());
    wide(WS_NATIVE_WIDE, 16, 9);
    EXPECT_FALSE(gpu_ws_precise_nclip_enabled());
}

TEST_F(Widescreen, FirstGouraudPolygonEndsTheBackgroundPhaseAndStampsThreeD) {
    to_frame(7);
    packet(kPacketAddr, {0x20000000, 0, 0x00100010, 0x00000010});
    WsDebugInfo info{};
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.last_3d_stamp, -1000);
    // The same three corners as the flat triangle above, now with a colour word before the second
    // and third vertex. Only the shading differs, so that is what moves the stamp from its initial
    // -1000.
    packet(kPacketAddr, {0x30000000, 0, 0, 0x00100010, 0, 0x00000010});
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.last_3d_stamp, 7);
}

TEST_F(Widescreen, ModeSelectionFromTheFrontEndSettings) {
    psx_ws_set_display_aspect(16, 9);
    psx_ws_set_engaged(1);
    psx_ws_set_native_wide(1);
    EXPECT_EQ(ws_mode, WS_NATIVE_WIDE);
    EXPECT_EQ(psx_ws_get_native_wide(), 1);
    psx_ws_set_native_wide(0);
    EXPECT_EQ(ws_mode, WS_SQUASH);
    psx_ws_set_local_viewport_option(1);
    psx_ws_set_native_wide(1);
    EXPECT_EQ(ws_mode, WS_SQUASH) << "the local-viewport option without a netplay split screen";
    psx_ws_set_local_viewport_option(0);
    // Native wide is still requested and the local-viewport option is off again, so the 4:3 aspect
    // alone accounts for WS_OFF.
    psx_ws_set_display_aspect(4, 3);
    refresh_widescreen_projection();
    EXPECT_EQ(ws_mode, WS_OFF);
}

// Unlike the test above, this one never calls psx_ws_set_engaged, so it depends on starting
// disengaged with the mode off.
TEST_F(Widescreen, DisengagedWidescreenKeepsTheMode) {
    psx_ws_set_display_aspect(16, 9);
    psx_ws_set_native_wide(1);
    EXPECT_EQ(ws_mode, WS_OFF);
}

}  // namespace
