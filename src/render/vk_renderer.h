// The Vulkan renderer's back-end table.
#pragma once

#include "gpu/gpu_render.h"

const RenderBackendOps* vk_backend_get();
