/*
 * Settles each choice that depends on the driver by scanning what was reported and giving a fixed
 * answer when nothing preferred is there. The functions keep no state and make no Vulkan calls.
 */
#include "render/vk_choice.h"

#include <algorithm>

int vk_choice_device(const VkChoiceDevice* devices, int count, uint32_t* family) {
    int best = -1, best_score = 0;
    uint32_t best_family = 0;
    for (int i = 0; i < count; ++i) {
        const VkChoiceDevice& d = devices[i];
        const int families = std::min(d.family_count, kVkChoiceMaxFamilies);
        int fam = -1;
        for (int f = 0; f < families && fam < 0; ++f)
            if (d.graphics[f] && d.present[f]) fam = f;
        if (fam < 0) continue;
        const int score = d.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        // Strictly greater, so the first of equals wins: integrated, discrete, discrete scores 1,
        // 2, 2 and picks index 1.
        if (score > best_score) {
            best = i;
            best_score = score;
            best_family = uint32_t(fam);
        }
    }
    // With no usable device *family keeps the caller's value.
    if (best >= 0 && family) *family = best_family;
    return best;
}

int vk_choice_surface_format(const VkSurfaceFormatKHR* formats, int count) {
    for (int i = 0; i < count; ++i)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return i;
    return 0;
}

VkPresentModeKHR vk_choice_present_mode(int request, const VkPresentModeKHR* modes, int count) {
    const VkPresentModeKHR want = request != 0 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    for (int i = 0; i < std::min(count, 8); ++i)
        if (modes[i] == want) return want;
    // FIFO is the one mode every presentable surface must support, so it needs no search.
    return VK_PRESENT_MODE_FIFO_KHR;
}

uint32_t vk_choice_image_count(uint32_t min_count, uint32_t max_count) {
    uint32_t n = min_count + 1;
    // A maximum of 0 means no limit: (2, 0) gives 3, while (3, 3) stays at 3.
    if (max_count != 0 && n > max_count) n = max_count;
    return n;
}

VkFormat vk_choice_depth_format(bool d24s8_attachment, bool d32s8_attachment) {
    if (d24s8_attachment) return VK_FORMAT_D24_UNORM_S8_UINT;
    if (d32s8_attachment) return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_D24_UNORM_S8_UINT;
}
