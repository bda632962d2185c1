/*
 * Prepares headless machine runs for the end-to-end tests and reads back what a run left behind.
 * play_scene takes its configuration from machine_config, adds the renderer and the pad script,
 * runs the machine and copies out VRAM. read_result_block and scene_comparison take no run as an
 * argument: they read the guest RAM and the GPU's display state as they stand, so they belong
 * after the run they are about and before the next one.
 */
#include "e2e_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace e2e {

namespace {

constexpr uint32_t kSceneVblanks = 300;
constexpr uint16_t kPadRight = 0x0020;
constexpr uint32_t kRightFrom = 100, kRightUntil = 140;

// Pad bits are active low: 0xFFFF is nothing pressed, and frames 100 to 139 give 0xFFDF, with only
// the right bit cleared.
uint16_t scene_pad_script(uint32_t frame) {
    return frame >= kRightFrom && frame < kRightUntil ? uint16_t(~kPadRight) : 0xFFFF;
}

}  // namespace

ResultBlock read_result_block() {
    ResultBlock r;
    if (headless::guest_word(kResultAddr) != kResultMagic) return r;
    const uint32_t n = headless::guest_word(kResultAddr + 4);
    // The end word follows the values, so its place depends on n: with 3 values it is at offset
    // 20. The limit of 256 is tested first, so a garbage count can't send the read far away. Any
    // mismatch returns an invalid block without values.
    if (n > 256 || headless::guest_word(kResultAddr + 8 + 4 * n) != kResultDone) return r;
    r.valid = true;
    for (uint32_t i = 0; i < n; ++i) r.values.push_back(headless::guest_word(kResultAddr + 8 + 4 * i));
    return r;
}

headless::MachineConfig machine_config(const std::string& disc, const std::string& card_dir) {
    headless::MachineConfig c;
    c.bios_path = E2E_BIOS_ROM;
    c.disc_path = disc;
    c.card_dir = card_dir;
    const char* force = std::getenv("PSX_FORCE_INTERP");
    // Only the first character counts; an unset or empty variable leaves the program translated.
    c.interpret_game = force && force[0] == '1';
    return c;
}

uint64_t fnv64(const uint8_t* p, size_t n) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

std::vector<uint16_t> play_scene(const std::string& disc, int renderer,
                                 const std::function<void(uint32_t frame)>& on_vblank) {
    tessaly_test::TempDir cards;
    headless::MachineConfig config = machine_config(disc, cards.path().string());
    config.renderer = renderer;
    headless::RunOptions options;
    options.vblanks = kSceneVblanks;
    options.pad1 = scene_pad_script;
    options.on_vblank = on_vblank;
    const headless::RunResult r = headless::run_machine(config, options);
    // An ASSERT would not compile in a function that returns a value, so after a failed run the
    // VRAM is still read and returned.
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<uint16_t> vram(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
    return vram;
}

render_compare::Scene scene_comparison() {
    GpuDisplayInfo info{};
    // The right button is held for 40 frames, which puts the expected quad at x = 140 + 2 * 40 =
    // 220.
    gpu_get_display_info(&info);
    return render_compare::scene_program(int(info.display_x), int(info.display_y), int(info.width),
                                         int(info.height), 140 + 2 * (kRightUntil - kRightFrom), 100);
}

}  // namespace e2e
