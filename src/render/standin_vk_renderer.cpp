// Stand-in until the Vulkan renderer lands: no table, so a request for it falls back to software.
#include "render/vk_renderer.h"

__attribute__((weak)) const RenderBackendOps* vk_backend_get() { return nullptr; }
