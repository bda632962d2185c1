// Stand-in until the OpenGL renderer lands: no table, so a request for it falls back to software.
#include "render/gl_renderer.h"

__attribute__((weak)) int g_ws_bd_stretch_on = 1;
__attribute__((weak)) int g_ws_bd_stretch_pct = 0;

__attribute__((weak)) const RenderBackendOps* gl_backend_get() { return nullptr; }
