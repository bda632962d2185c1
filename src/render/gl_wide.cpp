// OpenGL wide targets: not built yet, so no wide target ever becomes current and the seven wide slots
// do nothing.
#include "render/gl_wide.h"

namespace gl {

int backdrop_gate(const float*, int, bool) { return 0; }
void wide_duplicate_flat(const FlatVertex*, int) {}
void wide_duplicate_textured() {}
void wide_duplicate_line(const FlatVertex*, int) {}
bool wide_full_width_rect(int, int) { return false; }
void wide_full_width_quad(int, int, uint16_t) {}

}  // namespace gl

void glb_wide_configure(int, int) {}
uint16_t* glb_wide_set_target(int) { return nullptr; }
void glb_wide_disable_target() {}
void glb_wide_clear(int, int, int, uint16_t) {}
void glb_wide_clear_margins(int, int, int, uint16_t, int) {}
int glb_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
int glb_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
