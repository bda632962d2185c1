// Stand-in until the OpenGL renderer's native-wide targets land: the fast-path switch is not kept.
#include "render/gl_renderer.h"

__attribute__((weak)) void gl_renderer_set_wide_fast(int) {}
