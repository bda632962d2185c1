// GPU ports, GP1 display state, GP0 decoder bookkeeping, transfers, vblank gating and the snapshot.
#include "gpu/gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "gpu/color_lut.h"
#include "gpu/fake_host.h"
#include "gpu/gpu_render.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"
#include "ws_fixture.h"

namespace {

class Gpu : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(0);
        gr_set_scale(1);
        gpu_init();
    }
    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    static uint16_t px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
    static void set_px(int x, int y, uint16_t v) { gpu_get_vram()[y * 1024 + x] = v; }
};

TEST_F(Gpu, StatusAfterInitAndAfterGp1Commands) {
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
    struct Case {
        uint32_t gp1;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x03000000, 0x14000000},  // display on
        {0x04000002, 0x54000000 | (1u << 25)},  // DMA direction 2: request bit and bits 29-30
        {0x04000000, 0x14000000},
        {0x08000001, 0x14020000},  // hres1 = 1
        {0x08000040, 0x14010000},  // 368 mode
        {0x0800003C, 0x14780000},  // vres, PAL, 24-bit, interlace
        {0x08000080, 0x14004000},  // reverse flag
        {0x03000001, 0x14804000},  // display off again
        {0x00000000, 0x14800000},  // reset
    };
    for (const Case& c : cases) {
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpustat(), c.expected) << std::hex << "GP1 " << c.gp1;
    }
}

TEST_F(Gpu, StatusReflectsDrawModeAndMaskBits) {
    gp0({0xE1000000 | 0x7FF});  // page x 15, y 1, semi 3, 15-bit, dither, draw to display
    gp0({0xE6000003});
    EXPECT_EQ(gpu_read_gpustat() & 0x1FFF, 0x7FFu | 0x1800u);
    gpu_write_gp1(0x01000000);
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST_F(Gpu, Gp1InfoAnswersThroughGpuread) {
    gp0({0xE2012345 & 0xE20FFFFF, 0xE3000000 | (5 << 10) | 7, 0xE4000000 | (200 << 10) | 300, 0xE5000000 | (0x7FF << 11) | 0x400});
    struct Case {
        uint32_t sub;
        uint32_t expected;
    };
    const Case cases[] = {{2, 0x12345 & 0xFFFFF}, {3, (5 << 10) | 7}, {4, (200 << 10) | 300},
                          {5, 0x3FF800 | 0x400}, {7, 2}, {0, 2}, {8, 0}, {1, 0}, {6, 0}};
    for (const Case& c : cases) {
        gpu_write_gp1(0x10000000 | c.sub);
        EXPECT_EQ(gpu_read_gpuread(), c.expected) << "sub-command " << c.sub;
    }
    int32_t area[6];
    gpu_get_draw_area(area);
    EXPECT_EQ(area[4], -1024);  // E5h with x = 400h
    EXPECT_EQ(area[5], -1);
}

TEST_F(Gpu, FillIsAlignedTo16AndWraps) {
    // x = 13 fills from 0; width 1 becomes 16; colour 24-bit -> 15-bit.
    gp0({0x02FF0008, (2 << 16) | 13, (1 << 16) | 1});
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px(x, 2), 0x0001 | (0x1F << 10)) << x;
    EXPECT_EQ(px(16, 2), 0);
    EXPECT_EQ(px(0, 3), 0);
    // Wrapping: x 1008, width 32, y 510, height 4.
    gp0({0x020000F8, (510 << 16) | 1008, (4 << 16) | 32});
    for (int y : {510, 511, 0, 1}) {
        EXPECT_EQ(px(1008, y), 0x1F) << y;
        EXPECT_EQ(px(1023, y), 0x1F) << y;
        EXPECT_EQ(px(15, y), 0x1F) << y;
        EXPECT_EQ(px(16, y), 0) << y;
    }
    // Fills ignore the drawing area and the mask bits.
    gp0({0xE3000000, 0xE4000000, 0xE6000002});
    set_px(100, 100, 0x8000);
    gp0({0x02000000 | 0x0000F8, (100 << 16) | 96, (1 << 16) | 16});
    EXPECT_EQ(px(100, 100), 0x1F);
}

TEST_F(Gpu, VramToVramCopy) {
    for (int i = 0; i < 4; ++i) set_px(10 + i, 20, uint16_t(0x100 + i));
    gp0({0x80000000, (20 << 16) | 10, (30 << 16) | 1022, (1 << 16) | 4});
    EXPECT_EQ(px(1022, 30), 0x100);
    EXPECT_EQ(px(1023, 30), 0x101);
    EXPECT_EQ(px(0, 30), 0x102);  // wraps at 1024
    EXPECT_EQ(px(1, 30), 0x103);
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(copy, 1u);
}

TEST_F(Gpu, CpuToVramThenVramToCpu) {
    // 3 x 1 pixels take two words and commit after the third pixel.
    gp0({0xA0000000, (7 << 16) | 5, (1 << 16) | 3, 0x22221111});
    EXPECT_EQ(gpu_read_gpustat() & (1u << 26), 1u << 26);
    gp0({0xDEAD3333});
    EXPECT_EQ(px(5, 7), 0x1111);
    EXPECT_EQ(px(6, 7), 0x2222);
    EXPECT_EQ(px(7, 7), 0x3333);
    EXPECT_EQ(px(8, 7), 0);
    // The port is idle again: the next word is a command.
    gp0({0xE6000001});
    EXPECT_EQ(gpu_read_gpustat() & (1u << 11), 1u << 11);

    gp0({0xC0000000, (7 << 16) | 5, (1 << 16) | 3});
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);  // the latch repeats
}

TEST_F(Gpu, CpuToVramHonoursMaskBits) {
    set_px(1, 0, 0x8123);
    gp0({0xE6000003});  // set and check
    gp0({0xA0000000, 0, (1 << 16) | 2, 0x00550044});
    EXPECT_EQ(px(0, 0), 0x8044);
    EXPECT_EQ(px(1, 0), 0x8123);  // masked pixel kept, transfer still advanced
    gp0({0x02000000, 0x00100000, 0x00010010});  // next command decodes normally
    EXPECT_EQ(px(0, 16), 0);
}

TEST_F(Gpu, WrapsTransfersAndCutsThemWithGp1Reset) {
    gp0({0xA0000000, (511 << 16) | 1023, (2 << 16) | 2, 0x00020001, 0x00040003});
    EXPECT_EQ(px(1023, 511), 1);
    EXPECT_EQ(px(0, 511), 2);
    EXPECT_EQ(px(1023, 0), 3);
    EXPECT_EQ(px(0, 0), 4);
    gp0({0xA0000000, 0x00400040, 0x00020002, 0x00090009});
    gpu_write_gp1(0x01000000);
    gp0({0xE6000001});  // a command again, not pixels
    EXPECT_EQ(px(0x40, 0x40), 9);
    EXPECT_EQ(px(0x40, 0x41), 0);
}

TEST_F(Gpu, IgnoredOpcodesCountNowhere) {
    for (uint32_t op : {0x03u, 0x1Eu, 0xE0u, 0xE7u, 0xEFu, 0xFFu}) gp0({op << 24});
    gp0({0x00000000, 0x01000000});
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(nop, 2u);
    EXPECT_EQ(fill + draw + env + copy, 0u);
    EXPECT_EQ(gpu_get_opcode_count(0xE7), 1u);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST_F(Gpu, WordCountTable) {
    struct Case {
        uint32_t op;
        int words;
    };
    const Case cases[] = {{0x00, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x24, 7}, {0x28, 5}, {0x2C, 9},
                          {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4},
                          {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x70, 2}, {0x74, 3},
                          {0x78, 2}, {0x7C, 3}, {0x80, 4}, {0xA0, 3}, {0xC0, 3}, {0xE1, 1}, {0xF0, 0},
                          {0xFE, 0}, {0xFF, 1}};
    for (const Case& c : cases) EXPECT_EQ(gp0_command_word_count(c.op), c.words) << std::hex << c.op;
}

TEST_F(Gpu, UnimplementedGp0CommandIsFatal) {
    EXPECT_EXIT(gpu_write_gp0(0x1F123456), testing::ExitedWithCode(1),
                "tessaly runtime: FATAL: GPU GP0 unimplemented command 0x1F \\(word 0x1F123456\\)");
}

TEST_F(Gpu, UnknownGp0CommandIsFatal) {
    EXPECT_EXIT(gpu_write_gp0(0xF0000001), testing::ExitedWithCode(1),
                "FATAL: GPU GP0 unknown command 0xF0 \\(word 0xF0000001\\)");
}

TEST_F(Gpu, UnknownGp1CommandIsFatal) {
    EXPECT_EXIT(gpu_write_gp1(0x09000001), testing::ExitedWithCode(1),
                "FATAL: GPU GP1 unknown command 0x09 \\(word 0x09000001\\)");
    EXPECT_EXIT(gpu_write_gp1(0x3F000000), testing::ExitedWithCode(1), "GPU GP1 unknown command 0x3F");
}

TEST_F(Gpu, DisplayAreaFromGp1) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(info.width, 256u);   // x1 200h < x2 C00h: 2560 / 10 + 2 = 258 -> 256
    EXPECT_EQ(info.height, 240u);  // 16..256
    EXPECT_EQ(info.disabled, 1u);

    gpu_write_gp1(0x05000000 | (100 << 10) | 640);
    gpu_write_gp1(0x06000000 | (0xC60 << 12) | 0x260);
    gpu_write_gp1(0x07000000 | (256 << 10) | 16);
    gpu_write_gp1(0x08000001 | 0x04);  // hres1 1, vres
    gpu_get_display_info(&info);
    EXPECT_EQ(info.display_x, 640u);
    EXPECT_EQ(info.display_y, 100u);
    EXPECT_EQ(info.width, 320u);  // 2560 / 8 + 2 = 322 -> 320
    EXPECT_EQ(info.height, 480u);

    gpu_write_gp1(0x06000000 | (0x100 << 12) | 0x200);  // x1 >= x2: nominal
    gpu_write_gp1(0x07000000 | (5 << 10) | 10);         // empty range: 240
    gpu_write_gp1(0x08000001);
    gpu_get_display_info(&info);
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);

    gpu_write_gp1(0x08000008 | 0x40);                    // PAL, 368 mode
    gpu_write_gp1(0x06000000 | (0x100 << 12) | 0x200);  // nominal 368
    gpu_write_gp1(0x07000000 | (400 << 10) | 0);        // clamped to 20..308
    gpu_get_display_info(&info);
    EXPECT_EQ(info.width, 368u);
    EXPECT_EQ(info.height, 288u);
}

TEST_F(Gpu, FramebufferListKeepsFourDistinctBases) {
    for (uint32_t x : {0u, 320u, 0u, 640u, 960u, 100u}) gpu_write_gp1(0x05000000 | x);
    uint32_t bases[4];
    ASSERT_EQ(gpu_fb_bases(bases), 4);
    EXPECT_EQ(bases[0], 320u);
    EXPECT_EQ(bases[1], 640u);
    EXPECT_EQ(bases[2], 960u);
    EXPECT_EQ(bases[3], 100u);
}

TEST_F(Gpu, DisplayRowsAreThePixelsOneByOne) {
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i * 40503u >> 3);
    struct Case {
        uint32_t x, y;
        int width;
        int screen;
    };
    // Runs shorter and longer than sixteen, a row that wraps at VRAM's right edge, and a colour table.
    for (const Case c : {Case{0, 0, 320, kScreenRaw}, Case{3, 17, 37, kScreenRaw}, Case{1000, 511, 64, kScreenRaw},
                         Case{1020, 5, 7, kScreenRaw}, Case{1010, 40, 30, kScreenCrt}}) {
        gpu_set_screen_kind(c.screen);
        const GpuDisplayInfo info{c.x, c.y, uint32_t(c.width), 2, 0, 0};
        for (int row = 0; row < 2; ++row) {
            std::vector<uint32_t> out(size_t(c.width) + 1, 0x12345678u);
            gpu_display_row_argb(&info, row, out.data(), c.width);
            for (int col = 0; col < c.width; ++col)
                ASSERT_EQ(out[size_t(col)], gpu_display_pixel_argb(&info, col, row)) << c.x << " " << col;
            EXPECT_EQ(out.back(), 0x12345678u) << "nothing past the count";
        }
    }
    gpu_set_screen_kind(kScreenRaw);
}

TEST_F(Gpu, Depth24PixelsStopAtTheRowEnd) {
    gpu_write_gp1(0x08000010);
    gpu_write_gp1(0x05000000 | 1020);
    uint8_t* row = reinterpret_cast<uint8_t*>(gpu_get_vram());
    row[2043] = 0x11;
    row[2044] = 0x22;
    row[2045] = 0x33;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF112233u);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 2, 0), 0xFF000000u);
    uint32_t out[4];
    gpu_depth24_present_row(&info, 0, out, 4);
    EXPECT_EQ(out[1], 0xFF112233u);
    EXPECT_EQ(out[2], 0xFF000000u);
    EXPECT_EQ(out[3], 0xFF000000u);
}

TEST_F(Gpu, Depth24UploadSpanAndHold) {
    gpu_write_gp1(0x08000010);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 0);
    // A 320-wide upload extends the span to column 320.
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(0);
    gpu_write_gp0((1 << 16) | 320);
    for (int i = 0; i < 160; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 213);  // 640 bytes / 3
    EXPECT_EQ(gpu_depth24_rgb_limit(100, 10), 10);
    gpu_write_gp1(0x07000000 | (256 << 10) | 16);
    gpu_write_gp1(0x07000000 | (200 << 10) | 16);  // height change: edge 0, hold 3
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 10), 0);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gpu_write_gp1(0x08000000);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 10), 10);  // 15-bit: everything
}

int s_presents = 0;
void count_present() { ++s_presents; }
void reentrant_present() {
    if (++s_presents == 1) gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();  // re-entry returns at once
}

TEST_F(Gpu, VblankPresentsOfflineAndTogglesLcf) {
    s_presents = 0;
    gpu_set_vblank_callback(count_present);
    const uint32_t before = gpu_read_gpustat() >> 31;
    gpu_vblank_tick();
    EXPECT_EQ(s_presents, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    EXPECT_NE(gpu_read_gpustat() >> 31, before);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 0u);  // interlace off: field stays 0
    gpu_vblank_tick();
    EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 0u);
    gpu_write_gp1(0x08000020);  // interlace on
    gpu_vblank_tick();          // lcf was 0
    gpu_vblank_tick();          // lcf was 1
    EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 1u << 13);
    EXPECT_EQ(s_presents, 4);
}

TEST_F(Gpu, ThousandthStatusReadIsAVblankOnlyWithThePollSwitch) {
    setenv("PSX_POLLHACK_VBLANK", "1", 1);
    i_stat = 0;
    const uint32_t lcf = gpu_read_gpustat() >> 31;
    for (int i = 0; i < 998; ++i) gpu_read_gpustat();
    EXPECT_EQ(g_pollhack_vblank_count, 0u);
    EXPECT_EQ(gpu_read_gpustat() >> 31, lcf ^ 1);  // the 1000th read
    EXPECT_EQ(g_pollhack_vblank_count, 1u);
    EXPECT_EQ(i_stat & 1, 1u);
    // A vblank restarts the count.
    for (int i = 0; i < 500; ++i) gpu_read_gpustat();
    gpu_vblank_tick();
    for (int i = 0; i < 999; ++i) gpu_read_gpustat();
    EXPECT_EQ(g_pollhack_vblank_count, 1u);
    unsetenv("PSX_POLLHACK_VBLANK");
}

TEST_F(Gpu, DeferredPresentRunsOnceAndGuardsReentry) {
    s_presents = 0;
    gpu_set_vblank_callback(reentrant_present);
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 1);  // a second arm queues nothing
    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 2);  // the callback re-armed once; the loop re-reads the count
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_clear_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 2);
}

TEST_F(Gpu, DrawOffsetStatisticsRollAtVblank) {
    gp0({0xE5000000 | (5u << 11), 0xE5000000 | (0x7FEu << 11)});
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 2);
    EXPECT_EQ(g_doff_min_last, -2);
    EXPECT_EQ(g_doff_max_last, 5);
    gpu_vblank_tick();  // no offsets this frame: the last frame's stay
    EXPECT_EQ(g_doff_cnt_last, 2);
}

TEST_F(Gpu, SnapshotHasFixedSizeAndRoundTrips) {
    ASSERT_EQ(gpu_snapshot_bytes(), 288u);
    gp0({0xE1000123, 0xE3000000 | (10 << 10) | 20, 0xE4000000 | (300 << 10) | 400, 0xE5000000 | 0x3FF});
    gpu_write_gp1(0x05000000 | 320);
    gpu_write_gp1(0x08000001);
    std::vector<uint8_t> a(288), b(288);
    gpu_snapshot_write(a.data());
    // Known offsets of the layout.
    uint32_t v;
    std::memcpy(&v, a.data() + 0, 4);
    EXPECT_EQ(v, 3u);  // texpage_x
    std::memcpy(&v, a.data() + 56, 4);
    EXPECT_EQ(v, 400u);  // draw_area_right
    std::memcpy(&v, a.data() + 112, 4);
    EXPECT_EQ(v, 320u);  // display_area_x
    std::memcpy(&v, a.data() + 216, 4);
    EXPECT_EQ(v, 0xFFFFFFFFu);  // gp0_next_source_addr

    gpu_init();
    EXPECT_EQ(gpu_snapshot_read(a.data(), a.size()), 1);
    gpu_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    int x1, y1, x2, y2;
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 20);
    EXPECT_EQ(y1, 10);
    EXPECT_EQ(x2, 400);
    EXPECT_EQ(y2, 300);
}

TEST_F(Gpu, SnapshotOfWrongLengthOrInsaneIndicesIsRefused) {
    gp0({0xE1000005});
    std::vector<uint8_t> a(289);
    gpu_snapshot_write(a.data());
    gpu_init();
    EXPECT_EQ(gpu_snapshot_read(a.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(a.data(), 289), 0);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 0u);

    struct Poke {
        size_t offset;
        uint32_t value;
    };
    const Poke pokes[] = {{208, 17}, {212, 17}, {140, 5}, {72, 4}};
    for (const Poke& p : pokes) {
        std::vector<uint8_t> bad = a;
        bad.resize(288);
        std::memcpy(bad.data() + p.offset, &p.value, 4);
        EXPECT_EQ(gpu_snapshot_read(bad.data(), 288), 0) << p.offset;
    }
    // Collecting with 16 words already in the buffer would write past it.
    std::vector<uint8_t> bad(a.begin(), a.begin() + 288);
    const uint32_t state = 1, collected = 16, needed = 16;
    std::memcpy(bad.data() + 140, &state, 4);
    std::memcpy(bad.data() + 208, &collected, 4);
    std::memcpy(bad.data() + 212, &needed, 4);
    EXPECT_EQ(gpu_snapshot_read(bad.data(), 288), 0);
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 0u);  // live state untouched
}

TEST_F(Gpu, SnapshotMidPacketAndMidTransferResume) {
    // Half a fill.
    gp0({0x020000F8});
    std::vector<uint8_t> snap(288);
    gpu_snapshot_write(snap.data());
    gpu_init();
    ASSERT_EQ(gpu_snapshot_read(snap.data(), snap.size()), 1);
    gp0({0x00100000, 0x00010010});
    EXPECT_EQ(px(0, 16), 0x1F);

    // A CPU-to-VRAM transfer cut after the first word.
    gpu_init();
    gp0({0xA0000000, (3 << 16) | 2, (2 << 16) | 2, 0x00BB00AA});
    gpu_snapshot_write(snap.data());
    std::vector<uint16_t> vram(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    gpu_init();
    ASSERT_EQ(gpu_snapshot_read(snap.data(), snap.size()), 1);
    gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
    gp0({0x00DD00CC});
    EXPECT_EQ(px(2, 3), 0xAA);
    EXPECT_EQ(px(3, 3), 0xBB);
    EXPECT_EQ(px(2, 4), 0xCC);
    EXPECT_EQ(px(3, 4), 0xDD);
    gp0({0xE6000001});  // committed: this is a command
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 11));
}

TEST_F(Gpu, CosimDumpNamesEveryField) {
    char buf[4096];
    gpu_cosim_dump(buf, sizeof buf);
    const std::string s(buf);
    EXPECT_EQ(s.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
    EXPECT_NE(s.find(" display_disabled 1"), std::string::npos);
    EXPECT_NE(s.find(" gp0_cmd_buf15 00000000"), std::string::npos);
    EXPECT_NE(s.find(" gp0_next_source_addr ffffffff"), std::string::npos);
    EXPECT_EQ(s.find("s_d24"), std::string::npos);
    EXPECT_NE(s.find(" vram_read_row 0"), std::string::npos);
    char small[8];
    gpu_cosim_dump(small, sizeof small);
    EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(Gpu, DecoderKeepsDrawingEvidence) {
    gp0({0xE3000000, 0xE4000000 | (511 << 10) | 1023});
    gpu_set_gp0_source(0x80012340);
    fake_host::advance_frame();
    const int32_t frame = int32_t(psx_frame_number());
    // A gouraud triangle is 3D evidence and ends the frame's background phase.
    host_arm(kHostArmedDebugRings, true);  // the census records while its reader, the debug server, is armed
    gp0({0x30000010, (5 << 16) | 7, 0x10, (5 << 16) | 30, 0x10, (20 << 16) | 2});
    EXPECT_EQ(ws_last_3d_stamp, frame);
    EXPECT_EQ(s_bg_phase_over, 1);
    // The census holds one record per drawing packet.
    ASSERT_NE(ws_census, nullptr);
    const uint64_t seq = ws_census_seq;
    const WsCensusRecord& r = ws_census[(seq - 1) & (kWsCensusRecords - 1)];
    EXPECT_EQ(r.frame, uint32_t(frame));
    EXPECT_EQ(r.source_addr, 0x80012340u);
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.y, 5);
    EXPECT_EQ(r.min_x, 2);
    EXPECT_EQ(r.max_x, 30);
    EXPECT_EQ(r.opcode, 0x30);
    gp0({0x60000010, (8 << 16) | 9, (2 << 16) | 2});  // a rectangle: its x twice
    EXPECT_EQ(ws_census_seq, seq + 1);
    EXPECT_EQ(ws_census[seq & (kWsCensusRecords - 1)].min_x, 9);
    EXPECT_EQ(ws_census[seq & (kWsCensusRecords - 1)].max_x, 9);
    host_arm(kHostArmedDebugRings, false);
    // A new frame starts a new background phase; a flat polygon does not end it.
    fake_host::advance_frame();
    gp0({0x20000010, 0, 5, 5 << 16});
    EXPECT_EQ(s_bg_phase_over, 0);
    EXPECT_EQ(ws_last_3d_stamp, frame);

    // Overhang: more than three untagged polygons beyond a screen edge in a frame, widescreen on.
    ws_mode = WS_SQUASH;
    const uint32_t overhang[] = {0x20000010, 0x7D0, 5, 5 << 16};  // x -48
    for (int frame_i = 0; frame_i < 2; ++frame_i) {
        fake_host::advance_frame();
        for (int i = 0; i < 4; ++i)
            for (uint32_t w : overhang) gpu_write_gp0(w);
        EXPECT_EQ(ws_last_ovh_stamp, int32_t(psx_frame_number()));
    }
    EXPECT_EQ(ws_sust_ovh_stamp, int32_t(psx_frame_number()));
    EXPECT_EQ(ws_ovh_prev, 4);
    // Without a source address the statistic is not kept.
    fake_host::advance_frame();
    gpu_set_gp0_source(0xFFFFFFFFu);
    for (int i = 0; i < 4; ++i)
        for (uint32_t w : overhang) gpu_write_gp0(w);
    EXPECT_NE(ws_last_ovh_stamp, int32_t(psx_frame_number()));
    ws_mode = WS_OFF;
}

TEST_F(Gpu, DisplayOffClearsWideMarginsWithClearReveal) {
    gpu_write_gp1(0x05000000);  // framebuffer base 0
    gpu_write_gp1(0x03000000);  // display on
    sw_wide_configure(426, 53);
    sw_wide_clear(0, 0, 512, 0x7FFF);
    ws_mode = WS_NATIVE_WIDE;
    ws_clear_reveal = 1;
    gpu_write_gp1(0x03000001);
    std::vector<uint32_t> row(426);
    ASSERT_EQ(sw_render_wide_display(row.data(), 426 * 4, 0, 100, 1), 426);
    EXPECT_EQ(row[0], 0xFF000000u);
    EXPECT_EQ(row[52], 0xFF000000u);
    EXPECT_EQ(row[53], 0xFFFFFFFFu);
    EXPECT_EQ(row[372], 0xFFFFFFFFu);
    EXPECT_EQ(row[373], 0xFF000000u);
    ws_mode = WS_OFF;
    ws_clear_reveal = 0;
    sw_wide_configure(0, 0);
}

TEST_F(Gpu, WideRenderKeepsEachRowInsideThePitch) {
    // A wide target of 800 pixels read into rows of 600: every row is cut at the pitch.
    sw_wide_configure(800, 80);
    sw_wide_clear(0, 0, 512, 0x7FFF);
    constexpr int kPitchPixels = 600, kRows = 4;
    std::vector<uint32_t> rows(kPitchPixels * kRows + 1, 0x12345678u);
    ASSERT_EQ(sw_render_wide_display(rows.data(), kPitchPixels * 4, 0, 0, kRows), kPitchPixels * kRows);
    EXPECT_EQ(rows[kPitchPixels * kRows - 1], 0xFFFFFFFFu);
    EXPECT_EQ(rows[kPitchPixels * kRows], 0x12345678u) << "nothing written past the last row";
    EXPECT_EQ(sw_render_wide_display(rows.data(), 0, 0, 0, 1), 0);
    sw_wide_configure(0, 0);
}

TEST_F(Gpu, RandomPacketsStayInsideTheirBuffers) {
    // Random words behind every opcode the port accepts, at scale 2 with a wide target selected: nothing may
    // write outside VRAM, the hi-res buffer or the wide surface (the sanitizer build checks this).
    gr_set_scale(2);
    sw_wide_configure(426, 53);
    sw_wide_set_target(0);
    uint32_t seed = 0xC0FFEEu;
    auto rnd = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int i = 0; i < 2000; ++i) {
        uint32_t op = rnd() & 0xFF;
        if (op == 0x1F || (op >= 0xF0 && op <= 0xFE)) op = 0x20;  // the fatal opcodes
        if (op >= 0xA0 && op <= 0xDF) {
            // Transfers of at most 16 x 16 pixels: their data words follow (or are read back).
            const uint32_t size = (rnd() & 0x000F000F) | 0x00010001;
            gpu_write_gp0(op << 24);
            gpu_write_gp0(rnd());
            gpu_write_gp0(size);
            const uint32_t words = ((size & 0xFFFF) * (size >> 16) + 1) / 2;
            for (uint32_t w = 0; w < words; ++w) {
                if (op < 0xC0) gpu_write_gp0(rnd());
                else gpu_read_gpuread();
            }
            continue;
        }
        const int count = gp0_command_word_count(op);
        gpu_write_gp0(op << 24 | (rnd() & 0xFFFFFF));
        if (count < 0) {
            for (int w = 0; w < 7; ++w) gpu_write_gp0(rnd() & 0x0FFF0FFF);  // vertices and colours
            gpu_write_gp0(0x55555555);
            continue;
        }
        for (int w = 1; w < count; ++w) gpu_write_gp0(rnd());
    }
    sw_wide_configure(0, 0);
    gr_set_scale(1);
}

TEST_F(Gpu, PolylinesEndOnTheTerminatorWord) {
    gp0({0xE3000000, 0xE4000000 | (511 << 10) | 1023});
    // Gouraud polyline: terminator where a colour is due.
    gp0({0x580000F8, 0x00000000, 0x000000F8, 0x00000004, 0x55555555});
    EXPECT_EQ(px(4, 0), 0x1F);
    EXPECT_EQ(px(0, 0), 0x1F);
    gp0({0xE6000001});
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 11));
    // Mono polyline of two segments.
    gp0({0x480000F8, 0x00020000, 0x00020003, 0x00050003, 0x50005000});
    EXPECT_EQ(px(1, 2), 0x801F);
    EXPECT_EQ(px(3, 5), 0x801F);
}

TEST(RendererTable, SoftwareIsTheDefaultAndFallback) {
    testing::internal::CaptureStdout();
    gr_set_backend(7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_STREQ(gr_active_table()->name, "software");
    EXPECT_EQ(gr_wide_supported(), 1);
    // Every slot of the software table is set.
    const auto* slots = reinterpret_cast<void* const*>(&SW_BACKEND);
    for (size_t i = 1; i <= 38; ++i) EXPECT_NE(slots[i], nullptr) << i;
    EXPECT_EQ(sizeof(RenderBackendOps), 39 * sizeof(void*));
}

TEST(RendererTable, UnavailableHardwareRendererFallsBackToSoftware) {
    if (g_host.gl_backend_get() == nullptr) {
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "tessaly: renderer = opengl requested but unavailable \u2014 falling back to software\n");
        EXPECT_EQ(gr_backend(), 0);
        EXPECT_STREQ(gr_active_table()->name, "software");
    }
    if (g_host.vk_backend_get() == nullptr) {
        testing::internal::CaptureStdout();
        gr_set_backend(2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "tessaly: renderer = vulkan requested but unavailable \u2014 falling back to software\n");
        EXPECT_EQ(gr_backend(), 0);
    }
    // Wide readouts of a base without a surface give nothing.
    uint32_t out[4];
    int w = -1, h = -1;
    EXPECT_EQ(gr_wide_dump_full(out, 4, &w, &h, 0), 0);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(gr_render_wide_display(out, 16, 0, 0, 1), 0);
}

}  // namespace

// ---- The decoder with the widescreen layer switched on ----

namespace {

class GpuWidescreen : public ws_test::WsTest {
protected:
    static uint16_t px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};

TEST_F(GpuWidescreen, SquashedHudRectangleIsDrawnScaledFromItsCommandWidth) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 1, WS_SQUASH);
    for (int u = 0; u < 64; ++u)
        for (int v = 0; v < 8; ++v) gpu_get_vram()[v * 1024 + 640 + u] = uint16_t(0x100 + u);
    packet(ws_test::kPacketAddr, {0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE1000000 | 10 | 2 << 7});
    // Raw 64h rectangle at x 280, 32 x 4: right third, pivot 320 -> x 290, width 24, texture 0..32.
    packet(ws_test::kPacketAddr + 0x20, {0x65000000, (100u << 16) | 280u, 0, (4u << 16) | 32u});
    EXPECT_EQ(px(289, 100), 0);
    EXPECT_EQ(px(290, 100), 0x100);
    EXPECT_EQ(px(313, 100), 0x100 + 32 * 23 / 24);
    EXPECT_EQ(px(314, 100), 0);
    EXPECT_EQ(px(290, 103), 0x100);
    EXPECT_EQ(px(290, 104), 0);
}

TEST_F(GpuWidescreen, FillAtAFramebufferBaseClearsTheWideRowsInNativeWide) {
    gpu_write_gp1(0x05000000);  // display (and framebuffer base) at x 0
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, WS_NATIVE_WIDE);
    packet(ws_test::kPacketAddr, {0xE3000000, 0xE4000000 | (239u << 10) | 319u});
    ASSERT_GT(ws_nw_offset(), 0);
    const int wide_w = 320 + 2 * ws_nw_offset();
    packet(ws_test::kPacketAddr + 0x10, {0x020000F8, 0, (240u << 16) | 320u});  // red
    std::vector<uint32_t> row(static_cast<size_t>(wide_w), 0u);
    ASSERT_EQ(gr_render_wide_display(row.data(), wide_w * 4, 0, 10, 1), wide_w);
    EXPECT_EQ(row[0], 0xFFFF0000u);  // left margin
    EXPECT_EQ(row[size_t(wide_w - 1)], 0xFFFF0000u);
    ASSERT_EQ(gr_render_wide_display(row.data(), wide_w * 4, 0, 300, 1), wide_w);
    EXPECT_EQ(row[0], 0xFF000000u);  // below the fill
}

TEST_F(GpuWidescreen, BackdropTriangleAndRectangleAreStretchedAcrossTheWideSurface) {
    // 16:9 native wide over a 320-pixel display: wide width 426, offset 53; before the first gouraud polygon
    // of the frame every primitive counts as backdrop. x maps to 53 + round(160 + (x - 160) * 426 / 320).
    gpu_write_gp1(0x05000000);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_phase_backdrop(1);
    gpu_ws_configure(16, 9, 0, 0, WS_NATIVE_WIDE);
    packet(ws_test::kPacketAddr, {0xE3000000, 0xE4000000 | (239u << 10) | 319u});
    ASSERT_EQ(ws_nw_offset(), 53);
    packet(ws_test::kPacketAddr + 0x10, {0x200000F8, 0, 320, 100u << 16});
    std::vector<uint32_t> row(426, 0u);
    ASSERT_EQ(gr_render_wide_display(row.data(), 426 * 4, 0, 0, 1), 426);
    EXPECT_EQ(row[0], 0xFFFF0000u);
    EXPECT_EQ(row[425], 0xFFFF0000u);  // 320 -> 53 + 373 = 426, the excluded right edge
    ASSERT_EQ(gr_render_wide_display(row.data(), 426 * 4, 0, 50, 1), 426);
    EXPECT_EQ(row[212], 0xFFFF0000u);  // the stretched edge from (426, 0) to (0, 100) is at 213 on row 50
    EXPECT_EQ(row[213], 0xFF000000u);
    // VRAM keeps the game's own triangle.
    EXPECT_EQ(px(159, 50), 0x1F);
    EXPECT_EQ(px(160, 50), 0);
    // A backdrop rectangle from x 10 to 30 spans 53 + round(-39.69) .. 53 + round(-13.06) - 1 = 13 .. 39.
    packet(ws_test::kPacketAddr + 0x20, {0x6000F800, (150u << 16) | 10u, (2u << 16) | 20u});  // green
    ASSERT_EQ(gr_render_wide_display(row.data(), 426 * 4, 0, 150, 1), 426);
    EXPECT_EQ(row[12], 0xFF000000u);
    EXPECT_EQ(row[13], 0xFF00FF00u);
    EXPECT_EQ(row[39], 0xFF00FF00u);
    EXPECT_EQ(row[40], 0xFF000000u);
}

}  // namespace
