// Stand-in until the OpenGL renderer presents: nothing is shown, no wide target or held frame exists.
#include "render/gl_renderer.h"

#define STANDIN __attribute__((weak))

STANDIN void gl_renderer_present_vram(int, int, int, int, int, int) {}
STANDIN int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
STANDIN void gl_renderer_present(const uint32_t*, int, int, int, int, int) {}
STANDIN void gl_renderer_present_blank() {}
STANDIN int gl_renderer_present_hold_last() { return 0; }
STANDIN void gl_renderer_set_display_aspect(int, int) {}
STANDIN void gl_renderer_set_fmv_filter(int) {}
STANDIN void gl_renderer_set_interpolation_suspended(int) {}
