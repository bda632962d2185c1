// The OpenGL renderer's back-end table and the backdrop-stretch switches the software renderer reads.
#pragma once

#include "gpu/gpu_render.h"

const RenderBackendOps* gl_backend_get();

// Backdrop stretch of wide-target draws: switch (initially 1) and percentage (initially 0 = automatic).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
