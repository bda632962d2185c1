#version 450
// Textured primitives. Texture page, CLUT, depth and clamp rectangle travel as flat integers; u, v go
// both linearly and perspective-corrected so that the fragment stage can pick per triangle. A triangle at
// integer positions also hands its three corners (sorted by y, in target pixels) with their coordinates,
// 5-bit colours and perspective weights to the fragment stage, which walks it as the software rasteriser
// does.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_clamp;
layout(location = 8) in float in_weight;

layout(location = 0) noperspective out vec2 v_uv_linear;
layout(location = 1) smooth out vec2 v_uv_persp;
layout(location = 2) noperspective out vec4 v_color;
layout(location = 3) flat out int v_persp;
layout(location = 4) flat out ivec2 v_page;
layout(location = 5) flat out ivec2 v_clut;
layout(location = 6) flat out int v_depth;
layout(location = 7) flat out int v_raw;
layout(location = 8) flat out ivec4 v_clamp;
layout(location = 9) flat out int v_walk;
layout(location = 10) flat out ivec2 v_top;
layout(location = 11) flat out ivec2 v_mid;
layout(location = 12) flat out ivec2 v_bottom;
// Per corner: (u, v, r, g) and (b, q, u q, v q).
layout(location = 13) flat out vec4 v_a_top[2];
layout(location = 15) flat out vec4 v_a_mid[2];
layout(location = 17) flat out vec4 v_a_bottom[2];

layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_offset;
    layout(offset = 8) float half_width;
    layout(offset = 12) int pass;
    layout(offset = 16) int mask_set;
    layout(offset = 20) int filter_on;
    layout(offset = 24) int scale;
    layout(offset = 32) ivec4 window;
} pc;

// The vertex buffer itself, nineteen floats a vertex (position, u, v, colour, walk flags, page, CLUT,
// depth, raw, clamp rectangle, weight).
layout(std430, set = 0, binding = 1) readonly buffer Vertices { float f[]; } vb;

void main() {
    float cx = (in_pos.x + pc.bias + pc.x_offset) / pc.half_width - 1.0;
    float cy = (in_pos.y + pc.bias) / 256.0 - 1.0;
    float k = in_weight > 0.0 ? 1.0 / in_weight : 1.0;
    gl_Position = vec4(cx * k, cy * k, 0.0, k);
    v_uv_linear = in_uv;
    v_uv_persp = in_uv;
    // Modulation works on the top five bits of each 8-bit vertex colour, as the GPU's does.
    v_color = vec4(floor(floor(in_color.rgb * 255.0 + 0.5) / 8.0), 1.0);
    v_persp = in_weight > 0.0 ? 1 : 0;
    v_page = ivec2(in_page + 0.5);
    v_clut = ivec2(in_clut + 0.5);
    v_depth = int(in_depth + 0.5);
    v_raw = int(in_raw + 0.5);
    v_clamp = ivec4(floor(in_clamp + 0.5));

    const int flags = int(in_color.a + 0.5);
    v_walk = flags & 1;
    v_top = v_mid = v_bottom = ivec2(0);
    v_a_top[0] = v_a_top[1] = v_a_mid[0] = v_a_mid[1] = v_a_bottom[0] = v_a_bottom[1] = vec4(0.0);
    if (v_walk == 0) return;
    // Triangles are whole triples from the start of the buffer.
    const int first = (gl_VertexIndex / 3) * 3;
    const float du = (flags & 2) != 0 ? 1.0 : 0.0, dv = (flags & 4) != 0 ? 1.0 : 0.0;
    ivec2 p[3];
    vec4 a0[3], a1[3];
    for (int i = 0; i < 3; ++i) {
        const int o = (first + i) * 19;
        p[i] = ivec2(round(vec2((vb.f[o] + pc.x_offset) * float(pc.scale), vb.f[o + 1] * float(pc.scale))));
        const float u = vb.f[o + 2] - du, v = vb.f[o + 3] - dv;
        const vec3 c = floor(floor(vec3(vb.f[o + 4], vb.f[o + 5], vb.f[o + 6]) * 255.0 + 0.5) / 8.0);
        const float q = vb.f[o + 18];
        a0[i] = vec4(u, v, c.r, c.g);
        a1[i] = vec4(c.b, q, u * q, v * q);
    }
    // The software rasteriser's stable sort by y.
    int a = 0, b = 1, d = 2, t;
    if (p[b].y < p[a].y) { t = a; a = b; b = t; }
    if (p[d].y < p[b].y) { t = b; b = d; d = t; }
    if (p[b].y < p[a].y) { t = a; a = b; b = t; }
    v_top = p[a];
    v_mid = p[b];
    v_bottom = p[d];
    v_a_top[0] = a0[a];
    v_a_top[1] = a1[a];
    v_a_mid[0] = a0[b];
    v_a_mid[1] = a1[b];
    v_a_bottom[0] = a0[d];
    v_a_bottom[1] = a1[d];
}
