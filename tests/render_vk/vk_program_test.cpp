// The program as a player starts it with --renderer vulkan under the X display: the scene disc in a
// 640 x 480 window on lavapipe with the validation layer on, a scripted picture and quit, compared with the
// same run on the software renderer.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/png_picture.h"
#include "common/test_util.h"
#include "vk_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kReadyLine = "Tessaly: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n";

using tessaly_test::load_png;
using tessaly_test::Picture;

class VkProgram : public vk_test::VkFixture {};

TEST_F(VkProgram, PlaysTheSceneDiscInAWindowLikeTheSoftwareRenderer) {
    const fs::path cue = tessaly_test::binary_dir() / "guest" / "e2e" / "discs" / "SCENE.cue";
    if (!fs::exists(cue)) GTEST_SKIP() << "no end-to-end disc image in this build";
    const fs::path exe = dir_->path() / "tessaly";
    std::error_code ec;
    fs::create_hard_link(tessaly_test::binary_dir() / "tessaly", exe, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directories(dir_->path() / "bios");
    fs::create_symlink(tessaly_test::binary_dir() / "bios" / "openbios.bin", dir_->path() / "bios" / "openbios.bin", ec);
    ASSERT_FALSE(ec) << ec.message();
    // Scale 1, a 640 x 480 window and nearest scaling: each display pixel is a 2 x 2 block of the window.
    tessaly_test::write_text(dir_->path() / "settings.toml", "[video]\nwindow_width = 640\nantialiasing = false\n");
    // The script's picture is what the window shows when the step runs, before that vblank's present: the
    // Vulkan picture of vblank 300 is guest frame 299, which the software picture of vblank 299 shows.
    auto run = [&](const char* renderer, int png_vblank, const char* png) {
        // No dialog program on the path: a warning goes to standard error, nothing waits for a click.
        return tessaly_test::run_program(
            exe, dir_->path(),
            {"--no-launcher", "--renderer", renderer, "--memcard-dir", std::string("cards-") + renderer, "--disc",
             cue.string()},
            {{"TESSALY_SCRIPT", std::to_string(png_vblank) + " png " + png + "; 300 quit"},
             {"SDL_AUDIODRIVER", "dummy"},
             {"PATH", "/nonexistent"}});
    };
    const tessaly_test::ProgramRun vk = run("vulkan", 300, "vulkan.png");
    EXPECT_EQ(vk.status, 0) << vk.output;
    EXPECT_NE(vk.output.find("tessaly: renderer backend requested: vulkan\n"), std::string::npos) << vk.output;
    EXPECT_NE(vk.output.find(kReadyLine), std::string::npos) << vk.output;
    // No failure line of the renderer, so no fall-back to software.
    size_t lines = 0;
    for (size_t p = vk.output.find("Tessaly: vulkan: "); p != std::string::npos; p = vk.output.find("Tessaly: vulkan: ", p + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << vk.output;  // the device line and the ready line
    EXPECT_TRUE(fs::exists(log_)) << "the program ran with the validation layer loaded";
    const tessaly_test::ProgramRun sw = run("software", 299, "software.png");
    ASSERT_EQ(sw.status, 0) << sw.output;

    const Picture shown = load_png(dir_->path() / "vulkan.png"), reference = load_png(dir_->path() / "software.png");
    ASSERT_EQ(shown.w, 640);
    ASSERT_EQ(shown.h, 480);
    ASSERT_EQ(reference.w, 320);
    ASSERT_EQ(reference.h, 240);
    // Both pictures hold 5-bit values times 8 and the shaded triangle's colours are walked alike; pixels on
    // primitive edges fall on either side of them. The rule of the end-to-end runs: 99% of the pixels within
    // 8 per channel, with a mean difference of at most 2.
    size_t close = 0;
    uint64_t sum = 0;
    for (int y = 0; y < shown.h; ++y)
        for (int x = 0; x < shown.w; ++x) {
            const uint8_t *a = shown.at(x, y), *b = reference.at(x / 2, y / 2);
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(a[c]) - int(b[c]));
                worst = std::max(worst, d);
                sum += uint64_t(d);
            }
            close += worst <= 8;
        }
    const size_t total = size_t(shown.w) * shown.h;
    std::printf("within 8: %.3f%%, mean %.3f\n", 100.0 * double(close) / double(total), double(sum) / double(total * 3));
    EXPECT_GE(double(close), 0.99 * double(total)) << close << " of " << total;
    EXPECT_LE(double(sum) / double(total * 3), 2.0);
    size_t lit = 0;
    for (int y = 0; y < reference.h; ++y)
        for (int x = 0; x < reference.w; ++x) lit += reference.at(x, y)[0] + reference.at(x, y)[1] + reference.at(x, y)[2] > 0;
    EXPECT_GT(lit, size_t(reference.w) * reference.h / 2) << "the scene was drawn";
}

}  // namespace
