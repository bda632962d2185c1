// Native-wide presentation: offset and wide target, widened cull, HUD shifts, backdrop stretching and
// classification, backdrop value hooks, the census dump and the netplay local viewport.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "core/host_hooks.h"
#include "gpu/gpu_history.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_cull.h"
#include "ws_fixture.h"

namespace {

using ws_test::kPacketAddr;

// Starts each test in native-wide mode at 16:9 with a 320 x 240 drawing area on the displayed
// framebuffer. The drawing area is set last because setting it is what selects the wide target.
class WsNative : public ws_test::WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        gpu_write_gp1(0x05000000);  // display area at VRAM x 0: a framebuffer base
        wide(WS_NATIVE_WIDE, 16, 9);
        draw_area(0, 0, 319, 239);
    }
    // Corners are inclusive, so 319 and 239 give 320 x 240. x goes in the low 10 bits and y starts
    // at bit 10; nothing is masked, so callers must pass values that fit.
    static void draw_area(int l, int t, int r, int b) {
        gpu_write_gp0(0xE3000000 | uint32_t(t) << 10 | uint32_t(l));
        gpu_write_gp0(0xE4000000 | uint32_t(b) << 10 | uint32_t(r));
    }
};

// A 320 pixel picture widened by 4/3 is 426 pixels after truncation. The 106 extra pixels are
// split evenly, 53 on each side.
TEST_F(WsNative, OffsetAndWideTargetAt16By9) {
    EXPECT_EQ(ws_nw_offset(), 53);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(sw_wide_width(), 426) << "the drawing area selected the wide target";
    int x = -1;
    EXPECT_TRUE(ws_display_viewport_draw_target(&x));
    EXPECT_EQ(x, 0);

    gpu_ws_set_full_2d(0);  // no evidence: the frame falls back to 4:3
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_FALSE(ws_display_viewport_draw_target(&x));
}

// The clip bounds grow by the offset on both sides: 0 - 53 = -53 and 319 + 53 = 372. A box from
// -50 to -40 is therefore kept, while one that ends at -54 is culled.
TEST_F(WsNative, DrawingAreaCullWidensIntoTheMargins) {
    int l = 0, r = 0;
    draw_area_host_x_bounds(&l, &r);
    EXPECT_EQ(l, -53);
    EXPECT_EQ(r, 372);
    const int inside[] = {-50, -45, -40}, outside[] = {-60, -58, -54}, ys[] = {10, 20, 30};
    EXPECT_FALSE(draw_area_out_bbox(inside, ys));
    EXPECT_TRUE(draw_area_out_bbox(outside, ys));

    // Drawing outside the displayed framebuffer must keep its exact bounds, or it would reach into
    // neighbouring VRAM.
    draw_area(512, 0, 831, 239);  // not a displayed framebuffer
    draw_area_host_x_bounds(&l, &r);
    EXPECT_EQ(l, 512);
    EXPECT_EQ(r, 831);
}

// An element is shifted whole by the screen third it lies in, never scaled: left by 53, right by
// 53, or not at all for the 32 pixel element centred on 160.
TEST_F(WsNative, HudElementsMoveOutToTheWideEdges) {
    EXPECT_EQ(ws_nw_hud_shift(10, 32), 0) << "HUD corners off";
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift(10, 32), -53);
    EXPECT_EQ(ws_nw_hud_shift(144, 32), 0);
    EXPECT_EQ(ws_nw_hud_shift(290, 20), 53);
    // The shift is chosen once for the whole primitive and added to each vertex, so its shape is
    // kept.
    int xs[] = {300, 310, 305};
    EXPECT_EQ(ws_nw_hud_shift_vertices(xs), 53);
    EXPECT_EQ(xs[0], 353);
    EXPECT_EQ(xs[2], 358);

    // With the corner option off, only the packet's source address can cause a shift, which
    // isolates the range test.
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_left_hud_packet_range(kPacketAddr, kPacketAddr + 0x100);
    packet(kPacketAddr + 0x40, {0x00000000});
    EXPECT_EQ(ws_nw_hud_shift(10, 32), -53) << "packet inside the left-HUD range";
    packet(kPacketAddr + 0x100, {0x00000000});
    EXPECT_EQ(ws_nw_hud_shift(10, 32), 0) << "the range excludes its end";
}

// A rectangle is widened only if it spans the full screen: 0 to 320 becomes -53 to 373, while 10
// to 310 stays as it is.
TEST_F(WsNative, FullScreenRectanglesAndBackdropQuadsStretch) {
    int x = 0, w = 320;
    ws_expand_fullscreen_rect(&x, 0, &w, 240);
    EXPECT_EQ(x, -53);
    EXPECT_EQ(w, 426);
    x = 10;
    w = 300;
    ws_expand_fullscreen_rect(&x, 0, &w, 240);
    EXPECT_EQ(x, 10);

    int qx[] = {0, 320, 0, 320};
    const int qy[] = {0, 0, 239, 239};
    ws_nw_backdrop_stretch_quad(qx, qy);
    EXPECT_EQ(qx[0], 0) << "nw_backdrop off";
    // The first call left qx untouched, so the same array serves for the enabled case.
    gpu_ws_set_nw_backdrop(1);
    ws_nw_backdrop_stretch_quad(qx, qy);
    EXPECT_EQ(qx[0], -53);
    EXPECT_EQ(qx[1], 373);
    int low[] = {0, 320, 0, 320};
    const int low_y[] = {0, 0, 59, 59};
    ws_nw_backdrop_stretch_quad(low, low_y);
    EXPECT_EQ(low[0], 0) << "only 60 lines high";
}

// The centre column 160 stays put while the edges move outwards to -53 and 373. In squash mode
// column 0 moves inwards instead: 160 - 160 x 3/4 = 40.
TEST_F(WsNative, BackdropXAtColumnZero) {
    EXPECT_EQ(psx_ws_backdrop_x(0), -53);
    EXPECT_EQ(psx_ws_backdrop_x(160), 160);
    // 0x10140 cut to 16 bits is 0x140, or 320, the right edge.
    EXPECT_EQ(psx_ws_backdrop_x(0x10140), 373) << "taken as a 16-bit value";
    wide(WS_SQUASH, 16, 9);
    EXPECT_EQ(psx_ws_backdrop_x(0), 40);
    gpu_ws_configure(4, 3, 0, 0, WS_OFF);
    EXPECT_EQ(psx_ws_backdrop_x(0), 0);
}

// The answer depends on what was drawn earlier in the frame, so the order of packets matters. The
// gouraud triangle, opcode 0x30, closes the background phase and the next frame opens it again.
TEST_F(WsNative, BackdropClassificationByPhase) {
    gpu_ws_set_nw_phase_backdrop(1);
    to_frame(3);
    packet(kPacketAddr, {0x74808080, 0x00100010, 0x00000000});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "before the frame's first gouraud polygon";
    packet(kPacketAddr + 0x10, {0x30000000, 0, 0, 0x00100010, 0, 0x00000010});
    packet(kPacketAddr + 0x40, {0x74808080, 0x00100010, 0x00000000});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "after it";
    next_frame();
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame starts a new background phase";
    // The source address of the latest packet is kept across the frame change.
    EXPECT_EQ(g_bdg_src_lo, kPacketAddr + 0x40);

    gpu_ws_set_nw_textured_edges(1, 200);
    packet(kPacketAddr, {0x24808080, 0, 0, 0x00000010, 0, 0x00100000, 0});
    // 2 marks a textured edge primitive, apart from the 1 given to a backdrop, although this
    // packet also comes before any gouraud polygon of the frame.
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
    EXPECT_EQ(g_ws_tex_edge_pct, 200);
}

// The two packets differ in the texture bit of their opcode: 0x64 matches and 0x60 does not.
TEST_F(WsNative, BackdropDebugSelectorCountsMatches) {
    g_dbg_mode = 6;  // textured primitives
    packet(kPacketAddr, {0x64808080, 0, 0x00010000, 0x00100010});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    packet(kPacketAddr, {0x60808080, 0, 0x00100010});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 2u) << "the software renderer asked too while drawing into the wide target";
    // A snapshot publishes the count and starts a new one, so a second snapshot with no query
    // between them reads 0.
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0u);
}

// Only the first 16 of the 20 sites are kept: index 15 is found and 16 is not. The lookup ignores
// the segment bits, so 0x0002003C matches the site stored as 0x8002003C.
TEST_F(WsNative, BackdropSitesAndValueHooks) {
    uint32_t sites[20];
    for (uint32_t i = 0; i < 20; ++i) sites[i] = 0x80020000u + 4 * i;
    psx_ws_set_backdrop_sites(sites, 20);
    EXPECT_TRUE(psx_ws_is_backdrop_site(0x00020000u + 4 * 15));
    EXPECT_FALSE(psx_ws_is_backdrop_site(0x80020000u + 4 * 16));

    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 3), 100) << "auto_backdrop off";
    gpu_ws_set_auto_hooks(0, 1);
    EXPECT_TRUE(psx_ws_backdrop_preload());
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 3), 100) << "margin 0";
    // The second argument picks the side of the range: 1 raises the bound by the margin, 100 + 5,
    // and 0 lowers it, 100 - 5.
    g_ws_bd_margin = 5;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, -3), 105);
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 3), 95);
    // A negative margin opens the range completely, to 0x7FFF at the top and 0 at the bottom,
    // whatever value came in.
    g_ws_bd_margin = -1;
    g_ws_bd_from_interp = 1;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 3), 0x7FFF);
    // The flag holds for one call only; the hook clears it.
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 3), 0);

    char json[1024];
    // Records come oldest first, so the list begins with the call made at margin 0. The call made
    // with disabled hooks is not among them.
    const int len = psx_ws_backdrop_ring_json(json, sizeof json);
    const std::string text(json, size_t(len));
    EXPECT_EQ(text.rfind("\"seq\":4,\"n\":4,\"ents\":[{\"f\":0,\"pc\":\"00000000\",\"k\":2,\"wc\":3,\"o\":100,\"fin\":100,", 0), 0u)
        << text;
    // This is the call that passed -3: the record holds the count without its sign.
    EXPECT_NE(text.find("{\"f\":0,\"pc\":\"00000000\",\"k\":2,\"wc\":3,\"o\":100,\"fin\":105,\"ext\":0,\"cam\":0,\"cnt\":0,"
                        "\"base\":\"00000000\",\"dl\":\"00000000\"}"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.back(), ']');
    // The buffer has room for one record at most, so no separator between records may appear.
    char small[300];
    const int small_len = psx_ws_backdrop_ring_json(small, sizeof small);
    EXPECT_LT(small_len, int(sizeof small));
    EXPECT_EQ(std::string(small).find("},{"), std::string::npos) << "records are dropped, not cut";
}

TEST_F(WsNative, CensusListsTheRecordsOfTheFramesAsked) {
    // The string starts non-empty to show that it is cleared even when there is nothing to list.
    std::string csv = "stale";
    EXPECT_EQ(gpu_ws_census_csv(0, 100, &csv), 0) << "never allocated";
    EXPECT_EQ(csv, "");
    // Without the debug server, its only reader, nothing is recorded.
    packet(kPacketAddr, {0x20000000, 0x000507D0, 0x00100010, 0x00200020});
    EXPECT_EQ(gpu_ws_census_seq(), 0u);
    EXPECT_EQ(ws_census, nullptr);
    host_arm(kHostArmedDebugRings, true);
    to_frame(4);
    // The first vertex word 0x000507D0 has y 5 and x 0x7D0. As an 11-bit signed value that is 2000
    // - 2048 = -48, which the row below shows as both x and xmin.
    packet(kPacketAddr, {0x20000000, 0x000507D0, 0x00100010, 0x00200020});
    next_frame();
    packet(kPacketAddr + 0x10, {0x20000000, 0, 0x00100010, 0x00200020});
    EXPECT_EQ(gpu_ws_census_seq(), 2u);
    // Both ends of the frame range are included, so 5 to 5 selects the one packet of frame 5.
    EXPECT_EQ(gpu_ws_census_csv(5, 5, &csv), 1);
    EXPECT_EQ(csv,
              "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
              "5,0x80100010,0,0,0,0,0,32,0,0x20,0\n");
    EXPECT_EQ(gpu_ws_census_csv(0, 10, &csv), 2);
    EXPECT_NE(csv.find("\n4,0x80100000,0,0,-48,5,-48,32,0,0x20,0\n5,"), std::string::npos);
    // Recording stops although the debug rings are still armed, and the sequence number stays at
    // 2.
    gpu_ws_census_set(0);
    packet(kPacketAddr, {0x20000000, 0, 0x00100010, 0x00200020});
    EXPECT_EQ(gpu_ws_census_seq(), 2u);
    host_arm(kHostArmedDebugRings, false);
}

// A 640 pixel wide display, so that each half of a vertical split is 320 pixels. The second
// viewport argument is the local slot, and slot 1 owns the right half.
class WsLocalViewport : public WsNative {
protected:
    void SetUp() override {
        WsNative::SetUp();
        set_width_code(3);  // 640 x 240
        gpu_ws_set_netplay_local_viewport(1, 1);
    }
    // One frame of a vertical split screen: both halves drawn.
    void split_frame() {
        draw_area(0, 0, 319, 239);
        draw_area(320, 0, 639, 239);
        split_trace_vblank_roll();
    }
};

TEST_F(WsLocalViewport, SplitScreenHalfIsWidenedOnItsOwn) {
    int base = -1, half = 0, target = 0, margin = 0;
    EXPECT_FALSE(ws_local_viewport_layout(&base, &half, &target, &margin)) << "no split screen seen yet";
    split_frame();
    EXPECT_TRUE(gpu_last_frame_vertical_split_screen());
    // The half is treated as a picture of its own: 320 pixels widen to 426, with a margin of 53 on
    // each side.
    ASSERT_TRUE(ws_local_viewport_layout(&base, &half, &target, &margin));
    EXPECT_EQ(base, 320);
    EXPECT_EQ(half, 320);
    EXPECT_EQ(target, 426);
    EXPECT_EQ(margin, 53);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 320);
    // The display width is now that of the half, not 640, and the margins and offset follow from
    // it.
    EXPECT_EQ(ws_disp_w(), 320);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(ws_nw_offset(), 53);
    int x = -1;
    EXPECT_TRUE(ws_local_viewport_draw_target(&x)) << "the drawing area is the right half";
    EXPECT_EQ(x, 320);
    // With the left half as drawing area, the local view is no longer the draw target.
    draw_area(0, 0, 319, 239);
    EXPECT_FALSE(ws_local_viewport_draw_target(&x));

    gpu_ws_set_netplay_local_viewport(1, 5);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 0) << "slots other than 1 are the left half";
}

// Every roll without a split adds one to the age of each half. Eight are tolerated, so a few
// frames without split drawing do not drop the viewport; the ninth ends it.
TEST_F(WsLocalViewport, SplitScreenAgesOutAfterEightFrames) {
    split_frame();
    for (int i = 0; i < 8; ++i) split_trace_vblank_roll();
    EXPECT_TRUE(gpu_last_frame_vertical_split_screen()) << "seen 8 frames ago";
    split_trace_vblank_roll();
    EXPECT_FALSE(gpu_last_frame_vertical_split_screen());
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    int split = -1, left = 0, right = 0;
    gpu_vertical_split_debug(&split, &left, &right);
    EXPECT_EQ(split, 0);
    // Nine rolls have passed since the left half was last drawn: eight in the loop and one after
    // it.
    EXPECT_EQ(left, 9);
}

// Each mode is switched back before the next is tried. No vblank roll happens in between, so the
// split stays known and the width returns as soon as the display is on again.
TEST_F(WsLocalViewport, DisplayModesThatTurnItOff) {
    split_frame();
    ASSERT_GT(gpu_ws_netplay_local_viewport_width(), 0);
    gpu_write_gp1(0x08000013);  // 24-bit
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    gpu_write_gp1(0x08000003);
    gpu_write_gp1(0x03000001);  // display off
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    gpu_write_gp1(0x03000000);
    EXPECT_GT(gpu_ws_netplay_local_viewport_width(), 0);
    gpu_ws_configure(4, 3, 0, 0, WS_NATIVE_WIDE);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0) << "never at 4:3";
}

}  // namespace
