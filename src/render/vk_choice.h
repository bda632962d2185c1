// The Vulkan renderer's choice rules (device and queue family, surface format, present mode, image count,
// depth-stencil format) as pure functions over what the driver reported, so that they can be checked
// without the hardware they are about.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

constexpr int kVkChoiceMaxFamilies = 16;

// What the choice reads of one physical device.
struct VkChoiceDevice {
    VkPhysicalDeviceType type;
    int family_count;                       // families reported (only the first 16 are looked at)
    bool graphics[kVkChoiceMaxFamilies];    // the family has the graphics flag
    bool present[kVkChoiceMaxFamilies];     // the family can present to the window's surface
};

// The device to use: the first discrete GPU with a graphics family that presents, else the first device
// with such a family; -1 when none has one. *family receives that family.
int vk_choice_device(const VkChoiceDevice* devices, int count, uint32_t* family);
// B8G8R8A8_UNORM with sRGB non-linear colour space when offered, else the first entry.
int vk_choice_surface_format(const VkSurfaceFormatKHR* formats, int count);
// MAILBOX for a nonzero request and IMMEDIATE for 0, when among the first 8 modes offered; else FIFO.
VkPresentModeKHR vk_choice_present_mode(int request, const VkPresentModeKHR* modes, int count);
// One more than the minimum, lowered to a nonzero maximum.
uint32_t vk_choice_image_count(uint32_t min_count, uint32_t max_count);
// D24S8 when it can be a depth-stencil attachment, else D32S8 when that can, else D24S8.
VkFormat vk_choice_depth_format(bool d24s8_attachment, bool d32s8_attachment);
