#version 450
// Untextured primitives: positions in VRAM units, colour with the mask bit in alpha. A Gouraud triangle at
// integer positions also hands its three corners (sorted by y, in target pixels) and their 5-bit colours
// to the fragment stage, which walks its edges and spans as the software rasteriser does.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_color;
layout(location = 0) noperspective out vec4 v_color;
layout(location = 1) flat out int v_walk;
layout(location = 2) flat out ivec2 v_top;
layout(location = 3) flat out ivec2 v_mid;
layout(location = 4) flat out ivec2 v_bottom;
layout(location = 5) flat out ivec3 v_c_top;
layout(location = 6) flat out ivec3 v_c_mid;
layout(location = 7) flat out ivec3 v_c_bottom;

layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_offset;
    layout(offset = 8) float half_width;
    layout(offset = 12) int scale;
} pc;

// The vertex buffer itself, six floats a vertex: x, y, r, g, b, flags.
layout(std430, set = 0, binding = 0) readonly buffer Vertices { float f[]; } vb;

void main() {
    gl_Position = vec4((in_pos.x + pc.bias + pc.x_offset) / pc.half_width - 1.0,
                       (in_pos.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
    const int flags = int(in_color.a + 0.5);
    v_color = vec4(in_color.rgb, float(flags & 1));
    v_walk = (flags >> 1) & 1;
    v_top = v_mid = v_bottom = ivec2(0);
    v_c_top = v_c_mid = v_c_bottom = ivec3(0);
    if (v_walk == 0) return;
    // Triangles are whole triples from the start of the buffer.
    const int first = (gl_VertexIndex / 3) * 3;
    ivec2 p[3];
    ivec3 c[3];
    for (int i = 0; i < 3; ++i) {
        const int o = (first + i) * 6;
        p[i] = ivec2(round(vec2((vb.f[o] + pc.x_offset) * float(pc.scale), vb.f[o + 1] * float(pc.scale))));
        c[i] = ivec3(round(vec3(vb.f[o + 2], vb.f[o + 3], vb.f[o + 4]) * (255.0 / 8.0)));
    }
    // The software rasteriser's stable sort by y.
    int a = 0, b = 1, d = 2, t;
    if (p[b].y < p[a].y) { t = a; a = b; b = t; }
    if (p[d].y < p[b].y) { t = b; b = d; d = t; }
    if (p[b].y < p[a].y) { t = a; a = b; b = t; }
    v_top = p[a];
    v_mid = p[b];
    v_bottom = p[d];
    v_c_top = c[a];
    v_c_mid = c[b];
    v_c_bottom = c[d];
}
