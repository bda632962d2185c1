// Shared pieces of the end-to-end tests: the built BIOS and discs, a fresh card directory per test, the
// result block the guest programs leave in RAM, and the scene disc's play for the renderers' comparisons.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/render_compare.h"
#include "common/test_util.h"
#include "frontend/headless_machine.h"

namespace e2e {

inline constexpr uint32_t kResultAddr = 0x80180000u;
inline constexpr uint32_t kResultMagic = 0x544C5352u;
inline constexpr uint32_t kResultDone = 0x454E4F44u;
inline constexpr uint32_t kBootReportAddr = 0x80000200u;

struct ResultBlock {
    bool valid = false;
    std::vector<uint32_t> values;
};

// The result block as the last run left it.
ResultBlock read_result_block();

// A machine configuration for the disc at path, with the memory cards in dir. With PSX_FORCE_INTERP=1
// the program is interpreted.
headless::MachineConfig machine_config(const std::string& disc, const std::string& card_dir);

// FNV-1a 64-bit over a byte range.
uint64_t fnv64(const uint8_t* p, size_t n);

// Plays the scene disc at `disc` with the renderer for 300 vblanks, right held from frame 100 to 139, with
// on_vblank called at every present; returns VRAM as the active back end reads it back then (1024 x 512).
std::vector<uint16_t> play_scene(const std::string& disc, int renderer,
                                 const std::function<void(uint32_t frame)>& on_vblank = {});
// The comparison of the scene disc's picture after play_scene: the display area the GPU shows and the
// textured quad where the pad left it (x 140 + 2 per frame of right held, y 100).
render_compare::Scene scene_comparison();

}  // namespace e2e
