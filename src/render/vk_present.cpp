// Vulkan renderer: presentation to the swapchain and the per-present counter ring.
#include "render/vk_internal.h"
#include "render/vk_renderer.h"

namespace vkr {

void present_free_all() {}

}  // namespace vkr

int vk_renderer_present_vram(int, int, int, int, int) { return 0; }
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_present_cpu(const uint32_t*, int, int, int) {}
void vk_renderer_present_blank() {}
int vk_perf_json(char* buffer, size_t size, int) {
    if (size >= 3) std::snprintf(buffer, size, "[]");
    return size >= 3 ? 2 : 0;
}
void vk_renderer_set_capture(int on) { vkr::s_vk.capture = on != 0; }
const uint32_t* vk_renderer_captured_frame(int* w, int* h) {
    *w = vkr::s_vk.cap_w;
    *h = vkr::s_vk.cap_h;
    return vkr::s_vk.cap_pixels;
}
