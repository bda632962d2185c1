// Netplay local viewport: in a vertical split screen each machine shows only its own player's half, widened
// to the display aspect.
#include <algorithm>

#include "gpu/gpu.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_internal.h"
#include "gpu/widescreen_internal.h"

namespace ws {
namespace {

constexpr uint8_t kSplitRecentFrames = 8;

struct ViewportOption {
    int cfg = 0;
    int slot = 0;  // 0 left half, 1 right half
};
ViewportOption s_lv;

// Both halves must have a small enough age: 8 and 3 count as a split, 9 and 0 do not.
bool split_recent() {
    uint8_t left, right;
    split_trace_ages(&left, &right);
    return left <= kSplitRecentFrames && right <= kSplitRecentFrames;
}

}  // namespace

// Tells whether the option is set, not whether the viewport is in effect; local_viewport decides
// that.
bool local_viewport_option() { return s_lv.cfg != 0; }

// Computes the layout afresh on each call and writes out only when it returns true. A null out
// just asks whether the viewport applies.
bool local_viewport(LocalViewport* out) {
    if (!s_lv.cfg || ws_mode != WS_NATIVE_WIDE || !wider_than_43() || !split_recent()) return false;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.depth24) return false;
    const int D = int(d.width), H = int(d.height);
    // An odd width has no two equal halves, and an empty display has nothing to widen.
    if (D <= 1 || (D & 1) || H == 0) return false;
    const int half = D / 2;
    const int64_t num = s_cfg.cfg_num, den = s_cfg.cfg_den;
    // The width that fills the aspect at this height, rounded to nearest: 16:9 at 240 lines gives
    // (3840 + 4) / 9 = 427. The 64-bit operands keep the product from overflowing.
    const int a = int((num * H + den / 2) / den);
    const int extra = std::max(a, half) - half;
    // Both sides get the same whole margin, so an odd column is dropped: for a 320 wide display,
    // extra is 427 - 160 = 267, margin 133 and target 426.
    const int margin = extra / 2;
    const int target = half + 2 * margin;
    if (extra <= 1 || half >= target) return false;
    if (out) *out = {int(d.display_x) + (s_lv.slot == 1 ? half : 0), half, target, margin};
    return true;
}

// Without a local viewport the span starts at 0, not at display_x, and a zero display width reads
// as 320.
void picture_span(int* left, int* width) {
    LocalViewport lv;
    if (local_viewport(&lv)) {
        *left = lv.base_x;
        *width = lv.half_w;
        return;
    }
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    *left = 0;
    *width = d.width ? int(d.width) : 320;
}

}  // namespace ws

using namespace ws;

void gpu_ws_set_netplay_local_viewport(int flag, int slot) {
    s_lv.cfg = flag != 0;
    s_lv.slot = slot == 1 ? 1 : 0;
    // Called last, so that the new option and slot are already stored when it runs.
    ws_nw_sync_target();
}

int ws_local_viewport_layout(int* base_x, int* half_w, int* target_w, int* margin) {
    LocalViewport lv;
    if (!local_viewport(&lv)) return 0;
    if (base_x) *base_x = lv.base_x;
    if (half_w) *half_w = lv.half_w;
    if (target_w) *target_w = lv.target_w;
    if (margin) *margin = lv.margin;
    return 1;
}

int gpu_ws_netplay_local_viewport_width() {
    LocalViewport lv;
    return local_viewport(&lv) ? lv.target_w : 0;
}

int gpu_ws_netplay_local_viewport_base_x() {
    LocalViewport lv;
    return local_viewport(&lv) ? lv.base_x : 0;
}

int ws_local_viewport_draw_target(int* out_x) {
    LocalViewport lv;
    if (!local_viewport(&lv)) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int top = int(d.display_y), t = int(d.height);
    const gpu::GpuState& s = gpu::s_gpu;
    // The draw area's right and bottom edges count as inside it: for a half at 160 to 319, an area
    // ending at 159 misses it and one ending at 160 touches it.
    const bool horizontal = int(s.draw_area_right) >= lv.base_x && int(s.draw_area_left) < lv.base_x + lv.half_w;
    const bool vertical = int(s.draw_area_bottom) >= top && int(s.draw_area_top) < top + t;
    if (!horizontal || !vertical) return 0;
    if (out_x) *out_x = lv.base_x;
    return 1;
}

int gpu_last_frame_vertical_split_screen() { return split_recent() ? 1 : 0; }

void gpu_vertical_split_debug(int* split, int* left_age, int* right_age) {
    uint8_t left, right;
    split_trace_ages(&left, &right);
    // Below 9 is the same limit as kSplitRecentFrames; the two must change together.
    if (split) *split = left < 9 && right < 9;
    if (left_age) *left_age = left;
    if (right_age) *right_age = right;
}
