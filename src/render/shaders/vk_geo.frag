#version 450
#extension GL_GOOGLE_include_directive : require
// The colour is cut to the 5 bits per channel that VRAM keeps: blends, the pack and the presented picture
// then all see the same VRAM values. A Gouraud triangle takes its colour as the software rasteriser
// computes it: truncated along the edges to the row, then along the row's span; everything else is cut to
// the nearest step. Alpha carries the mask bit.
layout(location = 0) noperspective in vec4 v_color;
layout(location = 1) flat in int v_walk;
layout(location = 2) flat in ivec2 v_top;
layout(location = 3) flat in ivec2 v_mid;
layout(location = 4) flat in ivec2 v_bottom;
layout(location = 5) flat in ivec3 v_c_top;
layout(location = 6) flat in ivec3 v_c_mid;
layout(location = 7) flat in ivec3 v_c_bottom;
layout(location = 0) out vec4 out_color;

#include "vk_walk.glsl"

ivec3 walked_colour() {
    const Walk w = walk_at(v_top, v_mid, v_bottom, int(gl_FragCoord.x), int(gl_FragCoord.y));
    const ivec3 s0 = w.upper ? v_c_top : v_c_mid, s1 = w.upper ? v_c_mid : v_c_bottom;
    const ivec3 cl = v_c_top + ivec3(vec3(v_c_bottom - v_c_top) * w.tl);
    const ivec3 cs = s0 + ivec3(vec3(s1 - s0) * w.ts);
    const ivec3 lc = w.long_left ? cl : cs, rc = w.long_left ? cs : cl;
    return clamp(lc + ivec3(vec3(rc - lc) * w.f), ivec3(0), ivec3(31));
}

void main() {
    vec3 c5;
    if (v_walk != 0 && v_bottom.y > v_top.y) c5 = vec3(walked_colour());
    else c5 = min(floor(v_color.rgb * (255.0 / 8.0) + 0.5), vec3(31.0));
    out_color = vec4(c5 * (8.0 / 255.0), v_color.a);
}
