// The OpenGL renderer's wide targets as its drawing code reaches them: the backdrop gate of a primitive,
// the duplicate draws into the current wide target and the full-width flat rectangle.
#pragma once

#include "render/gl_internal.h"

namespace gl {

// 0 not backdrop, 1 backdrop, 2 textured-edge polygon; 0 while wide targets are off.
int backdrop_gate(const float* xs, int n, bool textured);
// The batch or line just drawn into the hi-res target, drawn again into the current wide target.
void wide_duplicate_flat(const FlatVertex* v, int n);
void wide_duplicate_textured();
void wide_duplicate_line(const FlatVertex v[2], int gate);
// A flat rectangle spanning the framebuffer's whole 4:3 width fills the wide target's whole width
// instead of being duplicated.
bool wide_full_width_rect(int x, int w);
void wide_full_width_quad(int y, int h, uint16_t color);
// Copies the framebuffer's 4:3 columns of the hi-res target into every wide target (the fast path keeps
// geometry inside them out of the duplicates).
void wide_centre_blit();
GLuint wide_target_of(int base);
GLuint wide_texture_of(int base);
// End of a frame for the backdrop-gate counters the debug server reads.
void publish_gate_snapshot();

}  // namespace gl
