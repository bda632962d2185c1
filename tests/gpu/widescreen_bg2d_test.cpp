// Background-layer streaming hooks and the ring refill in native-wide mode.
#include "gpu/widescreen_bg2d.h"

#include <gtest/gtest.h>

#include "ws_fixture.h"

namespace {

class WsBg2d : public ws_test::WsTest {
protected:
    static constexpr uint32_t kLayers = 0x80090000u, kRing = 0x800A0000u, kMapSize = 0x80098000u,
                              kLayerStride = 0x80098010u, kBlockMap = 0x800B0000u, kTiles = 0x800C0000u;
    void SetUp() override {
        WsTest::SetUp();
        wide(WS_NATIVE_WIDE, 16, 9);
    }
    void scratch_word(uint32_t offset, uint32_t v) { std::memcpy(memory_get_scratchpad_ptr() + offset, &v, 4); }
    // One layer scrolled to (x, y) over a map of 4 x 2 blocks whose tiles hold distinct values.
    void build_map(int16_t x, int16_t y) {
        gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kLayerStride, 64, 1, 84, 1500);
        ram_half(kLayers + 10, uint16_t(x));
        ram_half(kLayers + 14, uint16_t(y));
        memory_get_ram_ptr()[(kLayers + 77) & 0x1FFFFF] = 0;
        memory_get_ram_ptr()[(kLayers + 78) & 0x1FFFFF] = 3;
        memory_get_ram_ptr()[(kLayers + 82) & 0x1FFFFF] = 0x80;
        memory_get_ram_ptr()[kMapSize & 0x1FFFFF] = 4;
        ram_half(kLayerStride, 8);
        for (uint32_t b = 0; b < 8; ++b) memory_get_ram_ptr()[(kBlockMap + b) & 0x1FFFFF] = uint8_t(b);
        for (uint32_t i = 0; i < 8 * 256; ++i) ram_half(kTiles + 2 * i, uint16_t(0x1000 + i));
        scratch_word(0x104, kBlockMap);
        scratch_word(0x108, kTiles);
    }
};

TEST_F(WsBg2d, HooksWidenByWholeTileColumns) {
    gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kLayerStride, 64, 3, 84, 1500);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
    EXPECT_EQ(psx_ws_kzt6_bg_startx(100), 36);
    EXPECT_EQ(psx_ws_bg2d_stream_left(100), 36);
    EXPECT_EQ(psx_ws_kzt6_bg_stream_right(100), 164);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
    EXPECT_EQ(psx_ws_bg2d_startcol(10, 0x3F), 6);
    EXPECT_EQ(psx_ws_kzt6_bg_startcol(2), 0x3E);
    EXPECT_EQ(psx_ws_bg2d_undercap(1200, 1000), 1) << "the configured cap while widened";
    EXPECT_EQ(psx_ws_kzt6_bg_undercap(1499), 1);
    EXPECT_EQ(psx_ws_kzt6_bg_bufbase(0x80123450u), 0x80123450u);
}

TEST_F(WsBg2d, NothingChangesOnWideDisplaysOrInSquash) {
    set_width_code(2);  // 512 wide
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    EXPECT_EQ(psx_ws_kzt6_bg_undercap(1200), 0);
    set_width_code(1);
    wide(WS_SQUASH, 16, 9);
    EXPECT_EQ(psx_ws_bg2d_startcol(0x4A, 0x3F), 0x0A);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100);
    EXPECT_EQ(psx_ws_bg2d_undercap(1200, 1000), 0);
}

TEST_F(WsBg2d, RefillFillsTheExtraColumnsFromTheMap) {
    build_map(64, 40);
    psx_ws_bg2d_cols(21);  // the game's own column count; the first hook of a frame refills
    EXPECT_EQ(gpu_ws_kzt6_refill_cols(), 29 - 0) << "columns left of the map (x < 0) are not counted";
    int bad = -1;
    EXPECT_EQ(gpu_ws_kzt6_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 0);
    // Extra ring column 2 (map x 32), row 1 (y' = 24): block 0, tile row 1, tile column 2.
    EXPECT_EQ(psx_read_half_raw(kRing + 1 * 128 + 2 * 2), 0x1000u + 16 + 2);
    // Row 17 of the same column is tile row 1 of the block row below (block 4).
    EXPECT_EQ(psx_read_half_raw(kRing + 17 * 128 + 2 * 2), 0x1000u + 4 * 256 + 16 + 2);
    ram_half(kRing + 1 * 128 + 6 * 2, 0);  // a column of the game's own range
    EXPECT_EQ(gpu_ws_kzt6_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 1);
    gpu_ws_kzt6_set_freshfix(0);
    next_frame();
    psx_ws_bg2d_cols(21);
    EXPECT_EQ(psx_read_half_raw(kRing + 1 * 128 + 6 * 2), 0u) << "refill switched off";
}

TEST_F(WsBg2d, ColumnsLeftOfTheMapAreCleared) {
    build_map(16, 0);
    ram_half(kRing + 0 * 128 + ((16 / 16 - 4) & 63) * 2, 0x7777);
    psx_ws_kzt6_bg_refill_all();
    EXPECT_EQ(psx_read_half_raw(kRing + ((16 / 16 - 4) & 63) * 2), 0u);
    EXPECT_EQ(gpu_ws_kzt6_refill_cols(), 29 - 3);
}

}  // namespace
