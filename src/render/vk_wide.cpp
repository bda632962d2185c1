// Vulkan renderer: native-wide images, one per framebuffer base.
#include "render/vk_internal.h"

namespace vkr {

int wide_surf_for(int) { return -1; }
void wide_pass_begin(VkCommandBuffer) {}
void wide_free_all() {}

}  // namespace vkr
