// VRAM coherence under Vulkan: the upload queue, staging buffers, the pack pass and read-back, the 24-bit
// movie policy and the re-upload after a load.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "common/snapshot_vram_check.h"
#include "devices/machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/vram_dirty.h"
#include "render/vk_renderer.h"
#include "state/boot_state.h"
#include "vk_fixture.h"

namespace {

using vk_test::stats;
using vk_test::VkFixture;
using Rect = std::tuple<int, int, int, int>;

std::vector<Rect> queued() {
    std::vector<Rect> out;
    int x0, y0, x1, y1;
    for (int i = 0; vk_renderer_upload_rect(i, &x0, &y0, &x1, &y1); ++i) out.emplace_back(x0, y0, x1, y1);
    return out;
}

uint16_t* vram() { return gpu_get_vram(); }

class VkVram : public VkFixture {
protected:
    void SetUp() override {
        VkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ok_ = start_quiet(scale());
        ASSERT_TRUE(ok_);
        ASSERT_TRUE(queued().empty());
    }
    virtual int scale() const { return 1; }
    bool ok_ = false;
};

TEST_F(VkVram, QueueMergesTouchingRectanglesAndSplitsWrappingTransfers) {
    const RenderBackendOps* t = vk_backend_get();
    for (int x : {10, 11, 12}) t->vram_write(x, 5, 0x1111);
    EXPECT_EQ(queued(), (std::vector<Rect>{{10, 5, 12, 5}}));
    t->vram_write(11, 5, 0x2222);  // inside: nothing changes
    EXPECT_EQ(queued().size(), 1u);

    std::vector<uint16_t> words(100 * 64, 0x4321);  // enough for the largest transfer below
    vk_renderer_restage_vram_after_savestate();
    t->vram_transfer_in(0, 0, 10, 10, words.data());
    t->vram_transfer_in(0, 10, 10, 10, words.data());
    EXPECT_EQ(queued(), (std::vector<Rect>{{0, 0, 9, 19}}));
    t->vram_transfer_in(5, 20, 5, 10, words.data());
    EXPECT_EQ(queued().size(), 2u);
    // The first record that a new one contains becomes it; the walk stops there.
    t->vram_transfer_in(0, 0, 64, 64, words.data());
    EXPECT_EQ(queued(), (std::vector<Rect>{{0, 0, 63, 63}, {5, 20, 9, 29}}));

    vk_renderer_restage_vram_after_savestate();
    t->vram_transfer_in(1000, 500, 100, 20, words.data());
    EXPECT_EQ(queued(), (std::vector<Rect>{{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 7}, {0, 0, 75, 7}}));
    EXPECT_EQ(vram()[7 * 1024 + 75], 0x4321);
}

TEST_F(VkVram, TheSixtyFifthRectangleUploadsTheQueueAndStartsANewOne) {
    const RenderBackendOps* t = vk_backend_get();
    for (int i = 0; i < 64; ++i) t->vram_write(2 * i, 3, uint16_t(0x8000 | i));
    ASSERT_EQ(queued().size(), 64u);
    t->vram_write(500, 400, 0x7FFF);
    EXPECT_EQ(queued(), (std::vector<Rect>{{500, 400, 500, 400}}));
    EXPECT_TRUE(stats().gpu_dirty);  // the 64 reached the GPU
    // What reached the GPU comes back: wipe the CPU copy's row and read it back.
    std::memset(vram() + 3 * 1024, 0, 2048);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t->vram_read(2 * i, 3), 0x8000 | i) << i;
    EXPECT_FALSE(stats().gpu_dirty);
}

TEST_F(VkVram, PatternsComeBackBitExactThroughThePackPass) {
    std::mt19937 rng(7);
    std::vector<uint16_t> pattern(1024 * 512);
    for (auto& w : pattern) w = uint16_t(rng());
    std::memcpy(vram(), pattern.data(), pattern.size() * 2);
    vk_renderer_restage_vram_after_savestate();
    std::memset(vram(), 0, pattern.size() * 2);
    std::vector<uint16_t> out(1024 * 512, 1);
    gr_vram_transfer_out(0, 0, 1024, 512, out.data());
    EXPECT_TRUE(out == pattern);
    EXPECT_TRUE(std::memcmp(vram(), pattern.data(), pattern.size() * 2) == 0);
}

class VkVramScale2 : public VkVram {
    int scale() const override { return 2; }
};

TEST_F(VkVramScale2, PatternsComeBackBitExactAtScaleTwo) {
    std::mt19937 rng(11);
    std::vector<uint16_t> pattern(1024 * 512);
    for (auto& w : pattern) w = uint16_t(rng());
    std::memcpy(vram(), pattern.data(), pattern.size() * 2);
    vk_renderer_restage_vram_after_savestate();
    std::memset(vram(), 0, pattern.size() * 2);
    vk_renderer_sync_cpu();
    EXPECT_TRUE(std::memcmp(vram(), pattern.data(), pattern.size() * 2) == 0);
}

TEST_F(VkVram, ReadBackUnderNetplayLeavesTheCpuCopyAndClearsTheFlag) {
    vk_renderer_restage_vram_after_savestate();
    ASSERT_TRUE(stats().gpu_dirty);
    vram()[100] = 0xBEEF;  // the CPU copy is ahead of the GPU's
    g_vk_test_netplay = 1;
    EXPECT_EQ(vk_backend_get()->vram_read(100, 0), 0xBEEF);
    EXPECT_FALSE(stats().gpu_dirty);
    g_vk_test_netplay = 0;
    // Offline the same read takes the GPU's copy.
    vram()[100] = 0;
    vk_renderer_restage_vram_after_savestate();
    vram()[100] = 0xBEEF;
    EXPECT_EQ(vk_backend_get()->vram_read(100, 0), 0x0000);
}

TEST_F(VkVram, AWrappingFillReachesTheGpuInEverySegment) {
    vk_renderer_restage_vram_after_savestate();  // GPU-dirty: the next read reads back
    gr_fill_rect(1000, 500, 100, 20, 0x03E0);
    EXPECT_EQ(queued().size(), 4u);
    std::vector<uint16_t> out(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, out.data());
    for (auto [x, y] : {std::pair{1000, 500}, {1023, 511}, {0, 500}, {75, 511}, {1000, 0}, {0, 0}, {75, 7}})
        EXPECT_EQ(out[y * 1024 + x], 0x03E0) << x << "," << y;
    EXPECT_EQ(out[8 * 1024 + 0], 0);
    EXPECT_EQ(out[0 * 1024 + 76], 0);
}

// A raw snapshot reads the CPU array as it stands, the file form reads VRAM through the back end: after
// drawing that only the GPU side holds, the sync before the raw form gives both the same words.
TEST_F(VkVram, SyncBeforeARawSnapshotGivesTheCpuCopyTheGpuDrawing) {
    gr_fill_rect(0, 0, 256, 256, 0x1234);
    gr_draw_gouraud_triangle(0, 0, 0x001F, 200, 0, 0x03E0, 0, 200, 0x7C00);
    gr_copy_rect(0, 0, 300, 0, 64, 64);
    const std::vector<uint16_t> before(vram(), vram() + 1024 * 512);
    vk_renderer_sync_cpu();
    const std::vector<uint16_t> raw(vram(), vram() + 1024 * 512);
    EXPECT_NE(raw[10 * 1024 + 10], before[10 * 1024 + 10]) << "the triangle was on the GPU side only";
    EXPECT_NE(raw[10 * 1024 + 10], 0x1234);
    EXPECT_EQ(raw[10 * 1024 + 310], raw[10 * 1024 + 10]) << "the copy took the drawn words";
    std::vector<uint16_t> file(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, file.data());
    EXPECT_TRUE(raw == file);
}

// The snapshot writer itself (see snapshot_vram_check.h).
TEST_F(VkVram, ARawSnapshotAfterGpuOnlyDrawingHoldsTheVramOfTheFileForm) {
    tessaly_test::expect_raw_snapshot_holds_gpu_drawing(dir_->path(), kRendererVulkan);
}

TEST_F(VkVram, MovieFramesOfA24BitDisplayAreNotQueuedAndTheBandIsRestoredAfterwards) {
    display_24bit_320x240();
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    ASSERT_EQ(di.width, 320u);
    ASSERT_EQ(di.height, 240u);
    ASSERT_TRUE(di.depth24);
    const RenderBackendOps* t = vk_backend_get();
    std::vector<uint16_t> frame(1024 * 512, 0x1234);
    t->vram_transfer_in(0, 0, 480, 240, frame.data());
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(stats().depth24_mode);
    EXPECT_EQ(vram()[239 * 1024 + 479], 0x1234);  // the CPU copy has it
    t->vram_transfer_in(0, 300, 16, 16, frame.data());  // small: queued
    EXPECT_EQ(queued().size(), 1u);
    t->vram_transfer_in(0, 0, 1024, 512, frame.data());
    EXPECT_EQ(queued(), (std::vector<Rect>{{0, 0, 1023, 511}}));

    vk_renderer_restage_vram_after_savestate();
    EXPECT_TRUE(stats().depth24_mode);
    std::vector<uint16_t> frame2(480 * 240, 0x5555);
    t->vram_transfer_in(0, 0, 480, 240, frame2.data());
    EXPECT_TRUE(queued().empty());
    // Back to 15 bits: the movie's band is uploaded from the CPU copy with the next write.
    gpu_write_gp1(0x08000001);
    t->vram_write(900, 500, 0x0001);
    EXPECT_FALSE(stats().depth24_mode);
    const auto q = queued();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], (Rect{0, 0, 479, 239}));
    std::memset(vram(), 0, 2048);
    vk_renderer_sync_cpu();
    EXPECT_EQ(vram()[5 * 1024 + 400], 0x5555);
}

TEST_F(VkVram, StagingBuffersAreReusedByBestFit) {
    const int a = vk_renderer_test_staging_roundtrip(1000, 1);
    const int b = vk_renderer_test_staging_roundtrip(4000, 1);
    const int c = vk_renderer_test_staging_roundtrip(2000, 1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_NE(a, b);
    vk_renderer_test_staging_release_kept();
    EXPECT_EQ(vk_renderer_test_staging_roundtrip(1500, 0), c);
    EXPECT_EQ(vk_renderer_test_staging_roundtrip(3000, 0), b);
    EXPECT_EQ(vk_renderer_test_staging_roundtrip(900, 0), a);
    const int before = stats().staging_cached;
    const int d = vk_renderer_test_staging_roundtrip(3u << 20, 0);  // larger than any cached one
    EXPECT_GE(d, 0);
    EXPECT_EQ(stats().staging_cached, before + 1);
}

TEST(VkVramNoCopy, ReadsWithoutACpuCopyGiveZero) {
    const RenderBackendOps* t = vk_backend_get();
    t->init(nullptr);
    EXPECT_EQ(t->vram_read(5, 5), 0);
    uint16_t out[4] = {1, 2, 3, 4};
    t->vram_transfer_out(0, 0, 2, 2, out);
    EXPECT_EQ(out[3], 0);
}

}  // namespace
